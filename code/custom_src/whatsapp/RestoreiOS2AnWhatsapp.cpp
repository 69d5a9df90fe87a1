#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/OpenConnectionRegistry.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "custom_src/whatsapp/ConversionDriverSteps.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace WhatsappiOS2An {

namespace {

// Where the time of a conversion goes, as shares of 100 (300,000 messages over
// 2,000 chats, 2.9 s): the set-up 1 to 3 and the chats (chats, groups,
// summaries, labels) 3 to 6, a few hundredths of a second each; the batches of
// messages, three quarters of the time (each read in about a third of the time
// it takes to write); the steps after the last batch (quotes, groups, chats,
// labels, the media list); the indexes built once the rows are in, by the rows
// of their tables, a fifth; closing and naming the store give the 100.
constexpr ProgressSpan kChats{3, 6};
constexpr double kBatchesFrom = kChats.to;
constexpr double kBatchesTo = 80;
constexpr double kReadPartOfBatch = 1.0 / 3;
constexpr double kClosingStepsTo = 82;
constexpr double kIndexesTo = 99;

// Messages are read and written in batches small enough for their records to
// stay in the processor's cache between the reading and the writing (a batch
// of 100000 records, over 100 MB, went out to memory and back on every pass
// over it), all in one transaction, so that small batches do not write the
// store's pages out once each. The batch divides the data manager's own, and
// the media list keeps the order that one gives it.
constexpr int32_t kCachedBatch = 4000;

// Where a chat's messages are marked as copies of a broadcast list's depends
// on which messages share a batch: with a broadcast list among the chats, the
// batches keep their full size.
bool HasBroadcastChat(const WhatsappDataManager& dm) {
    for (const auto& entry : dm.chats)
        if (entry.second && entry.second->isBroadcast) return true;
    return false;
}


}  // namespace

const std::vector<RestoreiOS2AnWhatsapp::ThumbConfigFile>& RestoreiOS2AnWhatsapp::ThumbConfigFiles() {
    static const std::vector<ThumbConfigFile> files = {
        {"broadcast_info", "broadcast"},
        {"multcard_info", "multcard"},
        {"system_message_info", "system"},
        {"undownload_info", "undownload"},
        {"media_new_info", "media_new"},
    };
    return files;
}

RestoreiOS2AnWhatsapp::RestoreiOS2AnWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                                             const std::string& resourceFolder, ProgressHandle progress)
    : RestoreiOS2AnWhatsapp(sourceFolder, outputFolder, resourceFolder, progress,
                            Flavour{false, kWhatsappChatStorageFileId, kAndroidWhatsappRoot,
                                    &WhatsappAndroidSchema::Statements(), "WhatsappiOS2An::RestoreiOS2AnWhatsapp"}) {}

RestoreiOS2AnWhatsapp::RestoreiOS2AnWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                                             const std::string& resourceFolder, ProgressHandle progress,
                                             const Flavour& flavour)
    : ConversionDriver(sourceFolder, outputFolder, progress, flavour, true), resource_folder_(resourceFolder) {
    an_manager_.converter.data_manager = &data_manager_;
    an_manager_.converter.media_root = flavour.mediaRoot;
    ios_manager_.parser_progress = kChats;
}

uint32_t RestoreiOS2AnWhatsapp::_InitObjectResource() {
    const std::string name = _Name("_InitObjectResource");
    if (data_manager_.sourceFolder.empty() || data_manager_.destinationFolder.empty() || resource_folder_.empty())
        return ResultCode::kArgumentMissing;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    using ConversionDriverSteps::SetUpStep;
    uint32_t rc = SetUpStep(flavour_.logName, name, [this] { return _InitThumbConfig(); }, "Initialize thumbnails failed.",
                            progress_, 1);
    if (rc == ResultCode::kSuccess)
        rc = SetUpStep(flavour_.logName, name, [this] { return _InitSrcDatabase(); }, "Initialize Src failed.",
                       progress_, 2);
    if (rc == ResultCode::kSuccess)
        rc = SetUpStep(flavour_.logName, name, [this] { return _InitDstDatabase(); }, "Initialize Dst failed.",
                       progress_, 3);
    if (rc != ResultCode::kSuccess) {
        _ReportOutputFolder("_InitObjectResource", rc);
        return rc;
    }
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_InitThumbConfig() {
    // The templates are outside input: read whole, checked for length by the
    // writer where it takes fixed ranges of them. A missing file is an empty one.
    for (const ThumbConfigFile& entry : ThumbConfigFiles()) {
        const std::string path = JoinPath(resource_folder_, entry.file);
        std::vector<char> bytes = path.empty() ? std::vector<char>() : ReadFileToBytes(path);
        data_manager_.thumbnailConfig.emplace(entry.key, std::move(bytes));
    }
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_InitSrcDatabase() {
    const std::string name = _Name("_InitSrcDatabase");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    WhatsappDataManager& dm = data_manager_;
    if (!IsPathExist(dm.destinationFolder)) {
        FW_LOG_AS(name.c_str(), LogLevel::kError, "output_folder %s not exists", dm.destinationFolder.c_str());
        return ResultCode::kNotFound;
    }
    // A backup kept under "Snapshot" keeps its stored copies there, so the
    // media files are looked up there too, with that folder's layout.
    const IosBackupLayout::Store store = IosBackupLayout::FindStore(dm.sourceFolder, flavour_.storeFileId);
    if (!store.unreadable.empty()) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "%s", store.unreadable.c_str());
        return ResultCode::kNotFound;
    }
    if (!store.Found()) return ResultCode::kNotFound;
    std::string manifest = IosBackupLayout::ManifestPath(store.folder, dm.sourceFolder);
    if (manifest.empty()) manifest = JoinPath(dm.sourceFolder, kManifestDbName);
    dm.backupFolder = dm.sourceFolder;
    dm.sourceFolder = store.folder;
    dm.backupLayout = store.layout;

    uint32_t rc = _OpenSourceStore(store.path);
    if (rc != ResultCode::kSuccess) return rc;
    rc = _OpenManifest(manifest);
    if (rc != ResultCode::kSuccess) return rc;
    // A count that fails would leave the total at 0 and the conversion would end
    // as a success without a single message: it fails the request instead.
    rc = _GetNeedDealMessageCount();
    if (rc != ResultCode::kSuccess) return rc;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_OpenSourceStore(const std::string& path) {
    // Checked whole before it is trusted (a store cut short in copying would
    // otherwise read as empty or fail halfway through the messages), read from
    // a private copy when a log lies beside it.
    const std::string name = _Name("_InitSrcDatabase");
    if (const uint32_t rc = OpenCheckedSourceStore(path, source_copy_, data_manager_.sourceDb, name.c_str())) return rc;
    // Another app's store under the file id fails here, by name, not on the
    // first table it lacks.
    if (!WhatsAppStoreKind::IsIosStore(data_manager_.sourceDb, path, name.c_str())) return ResultCode::kPrepareFailed;
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_OpenManifest(const std::string& path) {
    const std::string name = _Name("_InitSrcDatabase");
    SQLite3Wrapper& db = data_manager_.manifestDb;
    std::string cause;
    if (!CheckPathAccess(path)) {
        FW_LOG_AS(name.c_str(), LogLevel::kWarning, "No %s in the backup: its media files cannot be listed",
                  path.c_str());
        db.Close();
        db.path = ":memory:";
        if (SqlOk(db.Open())) return ResultCode::kSuccess;
        cause = db.GetErrorMessage();
    } else {
        SourceStoreOpen headerOnly;
        headerOnly.headerOnly = true;
        if (OpenCheckedSourceStore(path, manifest_copy_, db, name.c_str(), headerOnly, &cause) == ResultCode::kSuccess)
            return ResultCode::kSuccess;
    }
    FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                   cause.c_str(), path.c_str());
    db.Close();
    return ResultCode::kStoreOpenFailed;
}

uint32_t RestoreiOS2AnWhatsapp::_GetNeedDealMessageCount() {
    const std::string name = _Name("_GetNeedDealMessageCount");
    SQLite3Wrapper& db = data_manager_.sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, "SELECT COUNT(*) AS count FROM ZWAMESSAGE", name, statement))
        return ResultCode::kPrepareFailed;
    const StepOutcome step = statement.Next();
    if (step == StepOutcome::kFailed) return LogQueryFailed(name.c_str(), db);
    if (step == StepOutcome::kRow)
        data_manager_.messageTotal = static_cast<int32_t>(statement.GetRow().GetInt64("count"));
    ++data_manager_.convertedCount;
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_InitDstDatabase() {
    const std::string name = _Name("_InitDstDatabase");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    const std::string path = JoinPath(data_manager_.destinationFolder, kMsgstoreDbName);
    // The statement list makes a new store, under a working name: a msgstore.db
    // an earlier run left in the output folder gives way to it only once it is
    // whole, and a store cut short by a stop or a full disk never bears the name.
    const std::string working = path.empty() ? path : data_manager_.outputs.Stage(path);
    SQLite3Wrapper& db = data_manager_.targetDb;
    if (const uint32_t created = TargetStoreLoad::Create(db, working, *flavour_.statements, name)) return created;
    // The writer fills the message table chat by chat, so its keys arrive out
    // of order: the page cache BeginRows sets keeps a batch's transaction from
    // writing pages out and reading them back.
    TargetStoreLoad::BeginRows(db, name);
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_RunRestore(char** outData, int32_t* outLength) {
    const std::string name = _Name("_RunRestore");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    if (_StopRequested("_RunRestore")) return ResultCode::kStopped;
    uint32_t rc = ios_manager_.Parser();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Parser failed.");
        return rc;
    }
    rc = _ConvertBatches(name);
    if (rc == ResultCode::kSuccess) {
        // No batch follows: the records kept for the next one go, and so do
        // the keys of the messages filed (nothing is filed after the batches).
        data_manager_.DropMessageRecords();
        data_manager_.ForgetSeenMessages();
        rc = _FinishRestore(
            name, [this, &name] { return _WriteClosingSteps(name); }, outData, outLength,
            [this, &name] { return _MakeOutputsFinal(name); });
    }
    _ReportOutputFolder("_RunRestore", rc);
    return rc;
}

uint32_t RestoreiOS2AnWhatsapp::_ConvertBatches(const std::string& name) {
    WhatsappDataManager& dm = data_manager_;
    const int32_t listBatch = dm.batchSize;
    if (listBatch > kCachedBatch && listBatch % kCachedBatch == 0 && !HasBroadcastChat(dm))
        dm.batchSize = kCachedBatch;
    SQLite3Transaction rows(dm.targetDb);
    if (!SqlOk(rows.BeginResult())) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! BEGIN failed",
                       dm.targetDb.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    WhatsappAnConvertAlgorithm& converter = an_manager_.converter;
    size_t listed = 0;
    const uint32_t rc = ConversionDriverSteps::RunBatches(
        flavour_.logName, name, dm,
        [this] {
            const uint32_t code = ios_manager_.ParserProtected();
            if (code == ResultCode::kSuccess) _ReportBatch(kReadPartOfBatch);
            return code;
        },
        [this] { return an_manager_.ConvertProtected(); },
        [this, &dm, &converter, &listed, listBatch] {
            _ReportBatch(1);
            if (listBatch <= 0 || dm.readOffset % listBatch == 0 ||
                static_cast<uint32_t>(dm.readOffset) >= static_cast<uint32_t>(dm.messageTotal)) {
                converter.OrderMediaRestoreSince(listed);
                listed = converter.MediaRestoreCount();
            }
        });
    if (rc != ResultCode::kSuccess) return rc;
    if (!SqlOk(rows.Commit())) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed",
                       dm.targetDb.GetErrorMessage().c_str());
        return RunState::StopRequested() ? ResultCode::kStopped : ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t RestoreiOS2AnWhatsapp::_WriteClosingSteps(const std::string& name) {
    const uint32_t code = an_manager_.Convert();
    if (code != ResultCode::kSuccess) return code;
    ProgressReport::Update(progress_, 100, kClosingStepsTo);
    return TargetStoreLoad::CreateIndexes(data_manager_.targetDb,
                                          WhatsappAndroidSchema::IndexesAfterRowsFor(flavour_.business), name,
                                          progress_, kClosingStepsTo, kIndexesTo);
}

void RestoreiOS2AnWhatsapp::_ReportBatch(double part) const {
    const WhatsappDataManager& dm = data_manager_;
    const double total = static_cast<uint32_t>(dm.messageTotal);
    if (total <= 0) return;
    // The offset has moved past the batch in hand when it was read.
    const double end = std::min<double>(static_cast<uint32_t>(dm.readOffset), total);
    const double begin = std::max(0.0, end - std::max<int64_t>(dm.batchSize, 0));
    const double done = (begin + part * (end - begin)) / total;
    ProgressReport::Update(progress_, 100, kBatchesFrom + (kBatchesTo - kBatchesFrom) * done);
}

}  // namespace WhatsappiOS2An
