#include "custom_src/line/RestoreLineJsonToIos.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/LineConstants.h"
#include "common/OutputStage.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "common/PrivateSourceCopy.h"
#include "custom_src/RunState.h"
#include "custom_src/line/LineProgress.h"

namespace {

constexpr const char* kFunction = "RestoreLineJsonToIos";
// The account's message store below its per-account folder.
constexpr const char* kLineStoreSuffix = "/Messages/Line.sqlite";

using AccountMap = std::map<std::string, std::string>;

// The text of a member, "" when it is missing or no text.
std::string TextMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return std::string();
    const Json::Value& member = object[key];
    return member.isString() ? member.asString() : std::string();
}

// The elements of a member that is a list (an object's values count too);
// nothing for anything else.
const Json::Value& ListMember(const Json::Value& object, const char* key) {
    static const Json::Value kNone(Json::arrayValue);
    if (!object.isObject() || !object.isMember(key)) return kNone;
    const Json::Value& member = object[key];
    return member.isArray() || member.isObject() ? member : kNone;
}

// The per-account folder of a manifest row naming an account's Line.sqlite
// itself; "" (row skipped) for its "-wal", "-shm" and every other file whose
// name only begins the same way.
std::string LineStoreFolderName(const std::string& relativePath) {
    const size_t suffix = std::char_traits<char>::length(kLineStoreSuffix);
    if (relativePath.size() < suffix || relativePath.compare(relativePath.size() - suffix, suffix, kLineStoreSuffix) != 0)
        return std::string();
    return GetPrivateStoreFolderName(relativePath);
}

uint32_t BuildAccountMap(SQLite3Wrapper& manifest, const std::string& folder, int32_t* layout, AccountMap* map) {
    return QueryManifestFilesLike(manifest, kLineStoreSuffix, folder, layout, LineStoreFolderName, map);
}

// Text after the last separator of either kind ("" when there is none or it
// is the last character).
std::string LastComponent(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos || separator + 1 >= path.size()) return std::string();
    return path.substr(separator + 1);
}

// A path the request names is handed back to the host as a file to write into
// the device only when it is the stored copy of a backup file in the source
// backup: its name a file id, and the file the same as that id's stored copy
// there. The path the list carries is then the one built from the backup
// folder, not the request's text.
std::string StoredCopyInBackup(const std::string& path, const std::vector<std::string>& folders) {
    const std::string id = LastComponent(path);
    if (IsBackupFileId(id)) {
        std::filesystem::path given;
        if (TryMakeFsPath(path, given)) {
            for (const std::string& folder : folders) {
                for (int32_t layout : {BackupLayout::Nested, BackupLayout::Flat}) {
                    const std::string candidate = MakeBackupFilePath(folder, id, layout);
                    std::filesystem::path stored;
                    std::error_code ec;
                    if (TryMakeFsPath(candidate, stored) && std::filesystem::equivalent(given, stored, ec))
                        return candidate;
                }
            }
        }
    }
    FW_LOG_AS(kFunction, LogLevel::kWarning, "Skip {%s}: not a stored file of the source backup", path.c_str());
    return std::string();
}

// Whether a manifest is one: a store of something else under that name is
// named as such (with a line), not by the lookup that fails on it.
bool IsManifest(SQLite3Wrapper& manifest, const std::string& path) {
    if (CheckIsTableExist(manifest, "Files")) return true;
    FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "{%s} is no backup manifest: it has no Files table", path.c_str());
    return false;
}

// An empty log that cannot be made: the line the host has always seen, then
// what a person can act on (a read-only or full temp_folder, a folder in the way).
uint32_t WalFailure(const std::string& wal) {
    FW_LOG_RAW(LogLevel::kError, "Fail to generate wal and shm file");
    LogOutputFileProblem(kFunction, wal);
    return ResultCode::kWalCreateFailed;
}

}  // namespace

uint32_t CollectMessageFiles(const Json::Value& messages, std::vector<std::string>* files) {
    for (const Json::Value& message : messages) {
        if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
        files->push_back(TextMember(message, "backup_media"));
        files->push_back(TextMember(message, "backup_thumb"));
    }
    return ResultCode::kSuccess;
}

uint32_t CollectChatFiles(const Json::Value& chats, std::vector<std::string>* files) {
    for (const Json::Value& chat : chats) {
        if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
        if (uint32_t stopped = CollectMessageFiles(ListMember(chat, "messages"), files)) return stopped;
    }
    return ResultCode::kSuccess;
}

namespace {

// One request's state, from the manifests found to the list handed back: each
// step below works on what the steps before it left here. Declared in this
// order, the members end in the reverse one: the staged logs go first, then
// each manifest's connection before its private copy.
struct LineJsonRun {
    LineJsonRun(const std::string& in_folder, const std::string& out_folder, const std::string& temp_folder,
                const std::string& request_text, char** out_data, int32_t* out_len, ProgressHandle progress)
        : in_folder(in_folder), out_folder(out_folder), temp_folder(temp_folder), request_text(request_text),
          out_data(out_data), out_len(out_len), progress(progress) {}
    const std::string& in_folder;
    const std::string& out_folder;
    const std::string& temp_folder;
    const std::string& request_text;
    char** out_data;
    int32_t* out_len;
    ProgressHandle progress;
    // Both backups' manifests: the target's is read for its accounts only, the
    // source's for its accounts and the files the list names.
    std::string source_folder;
    std::string target_folder;
    int32_t source_layout = BackupLayout::NotFound;
    int32_t target_layout = BackupLayout::NotFound;
    std::string target_manifest_path;
    std::string source_manifest_path;
    PrivateSourceCopy target_copy;
    PrivateSourceCopy source_copy;
    SQLite3Wrapper target_manifest;
    SQLite3Wrapper source_manifest;
    AccountMap target_accounts;
    AccountMap source_accounts;
    // What the selection names, what of it the source backup holds, and the list.
    std::vector<std::string> stores;  // every selected account the source backup has
    std::vector<std::string> files;   // media, thumbnails and the stores of accounts both backups have
    std::vector<BackupFileItem> items;
    OutputStage outputs;
    std::set<std::string> staged;  // an account selected twice has one log
};

// The manifest of each backup (flat, nested or in its "Snapshot" folder).
uint32_t FindManifests(LineJsonRun& run) {
    if (run.request_text.empty()) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Arguments is empty, the request text is empty");
        return ResultCode::kArgumentMissing;
    }
    const std::string &in_folder = run.in_folder, &out_folder = run.out_folder;
    std::string &source_folder = run.source_folder, &target_folder = run.target_folder;
    int32_t &source_layout = run.source_layout, &target_layout = run.target_layout;
    ResolveBackupDbPaths(in_folder, out_folder, kManifestDbName, &source_folder, &target_folder, &source_layout,
                         &target_layout);
    if (source_layout == BackupLayout::NotFound || target_layout == BackupLayout::NotFound) {
        FW_LOG_RAW(LogLevel::kError, "Fail to get manifest info\n");
        const bool source_missing = source_layout == BackupLayout::NotFound;
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "%s {%s} holds no Manifest.db, nor its \"Snapshot\" folder",
                       source_missing ? "in_folder" : "out_folder",
                       source_missing ? in_folder.c_str() : out_folder.c_str());
        return ResultCode::kPrepareFailed;
    }
    run.target_manifest_path = JoinPath(target_folder, kManifestDbName);
    run.source_manifest_path = JoinPath(source_folder, kManifestDbName);
    return ResultCode::kSuccess;
}

// Both manifests opened and each one a manifest. Both are only read, and read
// so that neither backup gains a file: no journal mode is changed, and a
// manifest with its log beside it is read from a private copy.
uint32_t OpenAndCheck(LineJsonRun& run) {
    SourceStoreOpen header_only;
    header_only.headerOnly = true;
    if (OpenCheckedSourceStore(run.target_manifest_path, run.target_copy, run.target_manifest, kFunction,
                               header_only) != ResultCode::kSuccess ||
        OpenCheckedSourceStore(run.source_manifest_path, run.source_copy, run.source_manifest, kFunction,
                               header_only) != ResultCode::kSuccess) {
        FW_LOG_RAW(LogLevel::kError, "Fail to open %s or \n", run.target_manifest_path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    if (!IsManifest(run.target_manifest, run.target_manifest_path) ||
        !IsManifest(run.source_manifest, run.source_manifest_path))
        return ResultCode::kPrepareFailed;
    return ResultCode::kSuccess;
}

// The accounts each backup holds, by their per-account folders.
uint32_t ReadAccounts(LineJsonRun& run) {
    uint32_t result = BuildAccountMap(run.target_manifest, run.target_folder, &run.target_layout, &run.target_accounts);
    if (result == ResultCode::kSuccess)
        result = BuildAccountMap(run.source_manifest, run.source_folder, &run.source_layout, &run.source_accounts);
    run.target_manifest.Close();
    if (result != ResultCode::kSuccess) return result;
    ProgressReport::Update(run.progress, 100, 2);
    return ResultCode::kSuccess;
}

// The request text: the selected accounts the source backup has, and the files
// of those both backups have.
uint32_t ReadSelection(LineJsonRun& run) {
    Json::Value root;
    // A long request text is read a part at a time, from 2 to 8, and a stop
    // meanwhile ends the request at once.
    const uint32_t result = ParseJsonStringStoppable(run.request_text, &root, [&](size_t read) {
        if (read > 0) ProgressReport::Update(run.progress, 100, 2 + 6.0 * read / run.request_text.size());
        return RunState::ShouldStop(kFunction);
    });
    if (result != ResultCode::kSuccess) return result;
    // Without the accounts it is another request's text (or none), not a choice
    // of no accounts; the accounts' own parts of the wrong kind are skipped.
    const char* problem = nullptr;
    if (!root.isObject())
        problem = "the request is not a JSON object";
    else if (!root.isMember("line_accounts"))
        problem = "it has no \"line_accounts\", the list of accounts to write back";
    else if (!root["line_accounts"].isArray() && !root["line_accounts"].isObject() && !root["line_accounts"].isNull())
        problem = "\"line_accounts\" is not a list";
    if (problem) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Bad request text: %s", problem);
        return ResultCode::kJsonParseFailed;
    }
    ProgressReport::Update(run.progress, 100, 8);

    for (const Json::Value& account : ListMember(root, "line_accounts")) {
        const std::string account_id = TextMember(account, "account_id");
        // A stop ends the request: a list of part of the selection must not be
        // taken for the whole.
        if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
        auto source = run.source_accounts.find(account_id);
        if (source == run.source_accounts.end()) continue;
        run.stores.push_back(source->second);
        if (run.target_accounts.find(account_id) == run.target_accounts.end()) continue;
        if (uint32_t stopped = CollectChatFiles(ListMember(account, "line_chat_sessions"), &run.files)) return stopped;
        run.files.push_back(source->second);
    }

    // The request's tree is no longer needed: released now, a stop in the long
    // steps that follow does not wait for it.
    root = Json::Value();
    ProgressReport::Update(run.progress, 100, 10);
    return ResultCode::kSuccess;
}

// The selected files that are stored copies of the source backup's files, as
// its manifest lists them.
uint32_t CheckFiles(LineJsonRun& run) {
    std::vector<std::string> kept;
    const std::vector<std::string> backup_folders = {run.source_folder, run.in_folder};
    // Each path costs several system calls and a manifest lookup: the three
    // walks report as they go (10 to 45, 45 to 73 and 73 to 95, their shares
    // of the time) and notice a stop within a moment (the walk ends then, and
    // the request with 1315).
    const auto tick = [&](double from, double to, size_t count) {
        return [&, from, to, count](size_t done) {
            if (RunState::ShouldStop(kFunction)) return false;
            ProgressReport::Update(run.progress, 100, from + (to - from) * static_cast<double>(done) / count);
            return true;
        };
    };
    // Only files inside the source backup (its "Snapshot" folder included) are
    // looked at further.
    const std::vector<std::string> existing =
        FilterExistingBackupFiles(run.files, run.in_folder, run.source_layout, tick(10, 45, run.files.size()));
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    LineProgressRange checked(run.progress, 45, 73, static_cast<int64_t>(existing.size()));
    for (size_t i = 0; i < existing.size(); ++i) {
        if (i % kBackupTickEvery == 0 && RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
        std::string stored = StoredCopyInBackup(existing[i], backup_folders);
        if (!stored.empty()) kept.push_back(stored);
        checked.Step(static_cast<int64_t>(i + 1));
    }
    const uint32_t result = QueryManifestFilesByFileId(run.source_manifest, kept, run.source_folder,
                                                       run.source_layout, &run.items, tick(73, 95, kept.size()));
    if (result != ResultCode::kSuccess) {
        FW_LOG_RAW(LogLevel::kError, "Fail to get manifest info\n");
        if (!RunState::StopRequested())
            LogQueryFailed(kFunction, run.source_manifest,
                           ("The lookup in " + run.source_manifest_path + " failed").c_str());
        return result;
    }
    ProgressReport::Update(run.progress, 100, 95);
    return ResultCode::kSuccess;
}

// The empty logs, and the folders made for them, staged in temp_folder: a
// request that does not succeed leaves it as it was (an earlier run's logs
// included); they take their names with the list.
uint32_t StageLogs(LineJsonRun& run) {
    LineProgressRange logs(run.progress, 95, 99, static_cast<int64_t>(run.stores.size()));
    int64_t done = 0;
    for (const std::string& store : run.stores) {
        if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
        // The stores come from the manifest's rows with file ids only.
        const std::string file_id = LastComponent(store);
        std::string relative_path;
        if (!file_id.empty()) {
            const uint32_t result = GetRelativePathByFileId(run.source_manifest, file_id, &relative_path);
            if (result != ResultCode::kSuccess) {
                if (!RunState::StopRequested())
                    LogQueryFailed(kFunction, run.source_manifest,
                                   ("The lookup in " + run.source_manifest_path + " failed").c_str());
                return result;
            }
        }
        if (!IsBackupFileId(file_id) || !IsSafeRelativePath(relative_path)) {
            FW_LOG_AS(kFunction, LogLevel::kWarning, "Skip the log of {%s}: no safe place on the device",
                      store.c_str());
            continue;
        }
        std::string work_folder = run.temp_folder;
        if (run.source_layout == BackupLayout::Nested) {
            work_folder = JoinPath(run.temp_folder, file_id.substr(0, 2));
            // One that cannot be made shows as the log that cannot be; one that
            // is a symbolic link is refused: nothing is written through it.
            std::error_code ignored;
            if (run.outputs.MakeFolder(kFunction, run.temp_folder, file_id.substr(0, 2), ignored) ==
                FolderPath::kLinked)
                return ResultCode::kFolderCreateFailed;
        }
        const std::string wal_path = JoinPath(work_folder, file_id) + "-wal";
        if (run.staged.insert(wal_path).second && !WriteOutputFile(run.outputs.Stage(wal_path), nullptr, 0))
            return WalFailure(wal_path);
        run.items.push_back({wal_path, relative_path + "-wal", kLineAppGroupDomain, 1});
        logs.Step(++done);
    }
    return ResultCode::kSuccess;
}

// The list handed out and the logs under their names: both whole or neither.
uint32_t Publish(LineJsonRun& run) {
    if (!JsonValueToBuffer(BuildUpdateItemJson(run.items), run.out_data, run.out_len)) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Cannot hand back the write-back list");
        return ResultCode::kJsonParseFailed;
    }
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    if (!run.outputs.Commit()) return WalFailure(run.staged.empty() ? run.temp_folder : *run.staged.begin());
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t RestoreLineJsonToIos(const std::string& in_folder, const std::string& out_folder,
                              const std::string& temp_folder, const std::string& request_text, char** out_data,
                              int32_t* out_len, ProgressHandle progress) {
    LineJsonRun run(in_folder, out_folder, temp_folder, request_text, out_data, out_len, progress);
    using Step = uint32_t (*)(LineJsonRun&);
    // The first step that does not succeed ends the request with its code.
    const Step steps[] = {FindManifests, OpenAndCheck, ReadAccounts, ReadSelection, CheckFiles, StageLogs, Publish};
    for (const Step step : steps)
        if (const uint32_t code = step(run)) return code;
    return ResultCode::kSuccess;
}
