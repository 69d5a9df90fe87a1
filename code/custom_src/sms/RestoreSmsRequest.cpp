#include "custom_src/sms/RestoreSmsRequest.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/JsonHelpers.h"
#include "common/OutputStage.h"
#include "common/Logging.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"
#include "custom_src/sms/SmsImport.h"

namespace {

constexpr const char* kSmsDomain = "HomeDomain";

// The folder below temp_folder that receives the working copy (`relative`, the
// two-character folder of a nested backup; none for a flat one); made when it
// is missing, and then taken away again by `stage` unless the request
// succeeds. One that is a symbolic link is refused: nothing is written through it.
uint32_t PrepareWorkFolder(const std::string& temp_folder, const std::string& relative, OutputStage& stage) {
    std::error_code ec;
    switch (stage.MakeFolder("RestoreSms", temp_folder, relative, ec)) {
        case FolderPath::kReady:
            return ResultCode::kSuccess;
        case FolderPath::kLinked:
            return ResultCode::kFolderCreateFailed;
        case FolderPath::kFailed:
            break;
    }
    FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Fail to create dir {%s}, error message: %s",
                   JoinPath(temp_folder, relative).c_str(), ec.message().c_str());
    return ResultCode::kFolderCreateFailed;
}

// The store itself reached through the working folder (temp_folder naming the
// backup copy) would be replaced by the working copy: refused. A link planted at
// the working copy's place is no such case: it is replaced, whatever it names.
bool IsTheSourceItself(const std::string& source, const std::string& working) {
    std::error_code ec;
    std::filesystem::path from = MakeFsPath(source), to = MakeFsPath(working);
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(to, ec));
    return !link && std::filesystem::exists(to, ec) && std::filesystem::equivalent(from, to, ec);
}

// A write into the working folder failed: the log names the cause a person can
// act on (a full or read-only temp_folder) beside the failing step's own line.
void ExplainWriteFailure(const std::string& folder) { LogFolderWriteProblem("RestoreSms", "temp_folder", folder); }

// The share of the progress bar each step takes, in the units of the request's
// messages (measured at 300,000 messages: the rows 3.0 s, the commit 0.2 s, the
// check of the written copy 0.3 s, the rest a few milliseconds).
constexpr double kRowsShare = 0.86;
constexpr double kCommittedShare = 0.92;
constexpr double kCheckedShare = 0.99;
// The quick check's steps (SQLite's progress calls) for each message the import
// adds, with its join row: 2,101 for 300,000 messages of the iOS 11 schema.
constexpr double kCheckStepsPerMessage = 0.007;

// Back to write-ahead logging, as the phone keeps its store (the host writes an
// empty "-wal" beside it). False, with a failure line, when the store cannot be
// switched (a full disk).
bool SwitchToWriteAheadLog(SQLite3Wrapper& store, const std::string& path) {
    std::string mode;
    {
        SQLite3Statement statement = store.CreateStatement("PRAGMA journal_mode=wal;");
        if (SqlOk(statement.Code()) && statement.Next() == StepOutcome::kRow) mode = statement.GetColumnString(0);
    }
    if (mode == "wal") return true;
    FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The SMS store {%s} cannot be switched to write-ahead logging: %s",
                   path.c_str(), store.GetErrorMessage().c_str());
    return false;
}

// The attachment files named by the request text are relative paths inside the
// backup copy; an absolute path or one that climbs out of it is never handed back.
std::vector<std::string> AttachmentFiles(const std::vector<std::string>& relative, const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& name : relative) {
        if (name.empty()) continue;
        std::string path;
        if (!SafeJoinPath(folder, name, path)) {
            FW_LOG_AS("RestoreSms", LogLevel::kWarning, "Attachment path {%s} refused: not inside the backup",
                      name.c_str());
            continue;
        }
        paths.push_back(path);
    }
    return paths;
}

// One request's state, from the stores found to the list handed back: each
// step below works on what the steps before it left here. Declared in this
// order, the members end in the reverse one: the connections close before the
// stage takes away the files a request that did not succeed made, and the
// manifest's connection before its private copy goes.
struct SmsRun {
    SmsRun(RestoreParam& request, ProgressHandle progress) : request(request), progress(progress) {}
    RestoreParam& request;
    ProgressHandle progress;
    const std::string id = kSmsDbFileId;
    // The stores of both backups and the source backup's manifest.
    std::string in_folder, out_folder;
    int32_t in_layout = BackupLayout::NotFound, out_layout = BackupLayout::NotFound;
    std::string manifest_path;
    bool has_manifest = false;
    // The backup's store, and the working copy built from it in temp_folder.
    std::string source, work_folder, working, wal_path, staged_wal, staged;
    OutputStage stage;
    SQLite3Wrapper store;
    PrivateSourceCopy manifest_copy;
    SQLite3Wrapper manifest;
    // What the steps learn for the ones after them.
    int64_t source_check_steps = 0;
    std::vector<std::string> media_backup_paths;
    size_t message_count = 0;
};

// The SMS store of each backup and the manifest of the one the request names the files by.
uint32_t FindStores(SmsRun& run) {
    const RestoreParam& request = run.request;
    const std::string& id = run.id;
    std::string &in_folder = run.in_folder, &out_folder = run.out_folder;
    int32_t &in_layout = run.in_layout, &out_layout = run.out_layout;
    ResolveBackupDbPaths(request.in_folder, request.out_folder, id, &in_folder, &out_folder, &in_layout,
                         &out_layout);
    // Nothing to import into is a failure the host must hear of: a success here
    // would tell it the messages were added.
    if (in_layout == BackupLayout::NotFound || out_layout == BackupLayout::NotFound) {
        const bool inMissing = in_layout == BackupLayout::NotFound;
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "%s %s holds no SMS store (sms.db, backup file %s)",
                       inMissing ? "in_folder" : "out_folder", inMissing ? request.in_folder : request.out_folder,
                       id.c_str());
        return ResultCode::kNotFound;
    }
    run.manifest_path = IosBackupLayout::ManifestPath(in_folder, run.request.in_folder);
    run.has_manifest = !run.manifest_path.empty();
    return ResultCode::kSuccess;
}

// Every request starts again from the backup's store, and the working copy is
// built under a working name: a stopped or failed request leaves temp_folder
// as it found it (an earlier working copy included), and only a finished,
// checked one takes the working copy's name, with an empty log beside it.
uint32_t StageWorkingCopy(SmsRun& run) {
    const std::string temp_folder = run.request.temp_folder;
    run.source = MakeBackupFilePath(run.out_folder, run.id, run.out_layout);
    const std::string work_subfolder = run.out_layout == BackupLayout::Nested ? run.id.substr(0, 2) : std::string();
    run.work_folder = work_subfolder.empty() ? temp_folder : JoinPath(temp_folder, work_subfolder);
    run.working = JoinPath(run.work_folder, run.id);
    run.wal_path = run.working + "-wal";
    if (uint32_t failed = PrepareWorkFolder(temp_folder, work_subfolder, run.stage)) {
        ExplainWriteFailure(temp_folder);
        return failed;
    }
    if (IsTheSourceItself(run.source, run.working)) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The working copy {%s} would be the backup's own store",
                       run.working.c_str());
        return ResultCode::kArgumentMissing;
    }
    // The log first: the new store never lies beside the replaced copy's log.
    run.staged_wal = run.stage.Stage(run.wal_path);
    run.staged = run.stage.Stage(run.working);
    if (!CopyToOutputFile(run.source, run.staged)) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Fail to copy {%s} to {%s}", run.source.c_str(),
                       run.staged.c_str());
        ExplainWriteFailure(run.work_folder);
        return ResultCode::kFileOpenFailed;
    }
    if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
    return ResultCode::kSuccess;
}

// The working copy opened, whole and an SMS store, and the manifest opened.
uint32_t OpenAndCheck(SmsRun& run) {
    SQLite3Wrapper& store = run.store;
    store.path = run.staged;
    if (!IsSqliteFile(run.staged) || !SqlOk(store.OpenOutput())) {
        FW_LOG_RAW(LogLevel::kError, "Fail to open %s\n", run.staged.c_str());
        const std::string why = IsSqliteFile(run.staged) ? "cannot be opened: " + store.GetErrorMessage()
                                                         : std::string("is no SQLite store");
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The backup's sms.db {%s} %s", run.source.c_str(), why.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // A store with damaged pages is not written into: rows added over them may
    // be lost, and the host would write the store back as if it were whole. The
    // check's steps tell how long the check of the written copy will take.
    const std::string damage = QuickCheckStore(store, [&](int64_t steps) { run.source_check_steps = steps; });
    if (damage != "ok") {
        if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The SMS store {%s} is damaged: %s", run.source.c_str(),
                       damage.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // Another app's store in the SMS store's place is named as such, before the
    // request text is read.
    SmsStoreShape shape;
    if (uint32_t failed = ProbeSmsStore(store, shape)) {
        if (failed == ResultCode::kQueryFailed)
            FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The backup's sms.db {%s} is no SMS store; nothing imported",
                           run.source.c_str());
        return failed;
    }
    // The manifest belongs to the source backup: it is only ever read, with its
    // log beside it from a private copy, which goes after the connection.
    SourceStoreOpen header_only;
    header_only.headerOnly = true;
    if (run.has_manifest && OpenCheckedSourceStore(run.manifest_path, run.manifest_copy, run.manifest, "RestoreSms",
                                                   header_only) != ResultCode::kSuccess) {
        FW_LOG_RAW(LogLevel::kError, "Fail to open %s\n", run.manifest_path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

// The request's conversations written into the working copy.
uint32_t Import(SmsRun& run) {
    // The import writes into the store itself, with a rollback journal: in
    // write-ahead logging all of it would be written twice, the second time in
    // one checkpoint at the end that neither reports nor stops. The store goes
    // back to write-ahead logging, as the phone keeps it, once it is committed.
    run.store.Exec("PRAGMA journal_mode=delete;");
    SmsImportShares shares;
    shares.rows = kRowsShare;
    shares.committed = kCommittedShare;
    uint32_t result = restoresms_sqliteEx(run.store, run.request.data, static_cast<uint32_t>(run.request.data_len),
                                          run.media_backup_paths, run.progress, run.has_manifest, shares,
                                          &run.message_count);
    if (result == ResultCode::kSuccess && RunState::ShouldStop("RestoreSms")) result = ResultCode::kStopped;
    if (result == ResultCode::kSuccess && !SwitchToWriteAheadLog(run.store, run.staged)) {
        ExplainWriteFailure(run.work_folder);
        result = ResultCode::kInsertFailed;
    }
    return result;
}

// The working copy closed, its log folded in, and checked again as it now
// lies on the disk.
uint32_t FoldAndCheck(SmsRun& run) {
    const int32_t closed = run.store.Close();
    // A log the close could not fold in (a full disk) holds part of the store:
    // the store without it is not the one to hand back, and it would not go with it.
    std::error_code ec;
    const std::filesystem::path staged_log = MakeFsPath(run.staged + "-wal");
    if (!SqlOk(closed) ||
        (std::filesystem::exists(staged_log, ec) && std::filesystem::file_size(staged_log, ec) != 0)) {
        FW_LOG_RAW(LogLevel::kError, "sqlite close error, error meesage:{%s}", run.store.GetErrorMessage().c_str());
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The import could not be folded into {%s}", run.staged.c_str());
        ExplainWriteFailure(run.work_folder);
        return ResultCode::kCloseFailed;
    }
    if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
    // What goes back to the phone must read whole: checked on a connection of
    // its own. The check reports as it goes, against the steps the check of the
    // copy took and those of the rows added.
    const double total = static_cast<double>(run.message_count);
    const double expected_steps =
        static_cast<double>(run.source_check_steps) + total * kCheckStepsPerMessage + 1;
    const auto report = [&](int64_t steps) {
        const double done = std::min(1.0, static_cast<double>(steps) / expected_steps);
        ProgressReport::Update(run.progress, total,
                               total * (kCommittedShare + (kCheckedShare - kCommittedShare) * done));
    };
    {
        SQLite3Wrapper written(run.staged);
        const std::string problem =
            SqlOk(written.OpenReadOnly()) ? QuickCheckStore(written, report) : std::string("it cannot be opened");
        if (problem != "ok") {
            if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
            FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The written SMS store {%s} is damaged: %s",
                           run.staged.c_str(), problem.c_str());
            return ResultCode::kInsertFailed;
        }
    }
    if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
    ProgressReport::Update(run.progress, total, total * kCheckedShare);
    return ResultCode::kSuccess;
}

// The write-back list: the attachments and the store by the manifest's rows
// where it has them, by the store's fixed place where not, and the store's
// empty log; each by the name it has once the request is done.
uint32_t ListWriteBack(SmsRun& run, std::vector<BackupFileItem>& items) {
    std::vector<std::string> files = FilterExistingBackupFiles(AttachmentFiles(run.media_backup_paths, run.out_folder),
                                                               run.out_folder, run.out_layout);
    files.push_back(run.working);
    if (run.has_manifest) {
        if (uint32_t failed = QueryManifestFilesByFileId(run.manifest, files, run.in_folder, run.in_layout, &items)) {
            if (!RunState::StopRequested())
                LogQueryFailed("RestoreSms", run.manifest, ("The lookup in " + run.manifest_path + " failed").c_str());
            return failed;
        }
    }
    bool store_listed = false;
    for (const auto& item : items)
        if (item.local_path == run.working && item.type == 1) store_listed = true;
    if (!store_listed) {
        // No manifest, or one without the store's row: the store's place is fixed.
        items.push_back({"", "Library/SMS", kSmsDomain, 0});
        items.push_back({run.working, "Library/SMS/sms.db", kSmsDomain, 1});
    }
    items.push_back({run.wal_path, "Library/SMS/sms.db-wal", kSmsDomain, 1});
    return ResultCode::kSuccess;
}

// The empty log beside the new store, the list handed out, and the working
// files under their names.
uint32_t Publish(SmsRun& run) {
    // The backup gets an empty log beside the new store, so that no log the phone
    // had can replay over it.
    if (!WriteOutputFile(run.staged_wal, "", 0)) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Fail to create {%s}", run.wal_path.c_str());
        ExplainWriteFailure(run.work_folder);
        return ResultCode::kWalCreateFailed;
    }
    std::vector<BackupFileItem> items;
    if (uint32_t failed = ListWriteBack(run, items)) return failed;
    if (!JsonValueToBuffer(BuildUpdateItemJson(items), &run.request.out_data, &run.request.out_len)) {
        // Out of memory: the host gets no list, so the store is not written back.
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "Cannot hand back the write-back list");
        return ResultCode::kFileOpenFailed;
    }
    // The last point a stop still takes back everything: the request's list is
    // released and the working files go.
    if (RunState::ShouldStop("RestoreSms")) return ResultCode::kStopped;
    if (!run.stage.Commit()) {
        FW_LOG_FAIL_AS("RestoreSms", LogLevel::kError, "The working copy could not take its name {%s}",
                       run.working.c_str());
        return ResultCode::kFileOpenFailed;
    }
    // What the replaced copy's connections left beside it belongs to no store now.
    std::error_code ec;
    for (const char* suffix : {"-shm", "-journal"}) std::filesystem::remove(MakeFsPath(run.working + suffix), ec);
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t RunRestoreSms(RestoreParam& request, ProgressHandle progress) {
    SmsRun run(request, progress);
    using Step = uint32_t (*)(SmsRun&);
    // The first step that does not succeed ends the request with its code; both
    // connections are closed on every way out, at the latest as `run` ends.
    const Step steps[] = {FindStores, StageWorkingCopy, OpenAndCheck, Import, FoldAndCheck, Publish};
    for (const Step step : steps)
        if (const uint32_t code = step(run)) return code;
    return ResultCode::kSuccess;
}
