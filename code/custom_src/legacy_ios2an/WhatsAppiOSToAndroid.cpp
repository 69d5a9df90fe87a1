#include "custom_src/legacy_ios2an/WhatsAppiOSToAndroid.h"

#include <json/json.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "common/OutputStage.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"
#include "custom_src/legacy_ios2an/ChatSessions.h"
#include "custom_src/legacy_ios2an/GroupParticipants.h"
#include "custom_src/legacy_ios2an/LabelsConversion.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"
#include "custom_src/legacy_ios2an/MessageLoop.h"
#include "custom_src/legacy_ios2an/MessageRows.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"

namespace LegacyIos2An {

namespace {

// The progress target of the conversion that is running.
ProgressHandle g_progress = nullptr;

struct Flavour {
    const char* name;         // the log lines' function name
    const char* storeFileId;  // ChatStorage.sqlite in the backup
    bool business;
};

void LoadThumbnailConfig(ThumbnailConfig& config, const std::string& resourceFolder) {
    for (const auto& file : WhatsappiOS2An::RestoreiOS2AnWhatsapp::ThumbConfigFiles())
        config.emplace(file.key, ReadFileToBytes(JoinPath(resourceFolder, file.file)));
}

uint32_t DeleteBroadcastChatList(SQLite3Wrapper& android) {
    static const char* const kSql =
        "delete from chat_list where key_remote_jid like '%@broadcast%' and message_table_id = 0;";
    if (SqlOk(android.ExecList({kSql}))) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS("DeleteBroadcastChatList", LogLevel::kError,
                   "Delete failed! sql:{%s}, Sqlite3(android_whatsapp_db) error message:{%s}", kSql,
                   android.GetErrorMessage().c_str());
    return ResultCode::kStepFailed;
}

bool BuildMediaRestoreJson(const MediaRestoreList& list, char** outData, int32_t* outLen) {
    return JsonValueToBuffer(AnMediaRestore::Document(list), outData, outLen);
}

// Manifest.db of the folder the store lies in, else of the backup folder; a
// backup without one is converted without its media files. Opened read-only,
// never created, and with its log beside it from a private copy of both.
// 0 or 1300.
uint32_t OpenManifest(const char* name, const std::string& backupFolder, const std::string& storeFolder,
                      PrivateSourceCopy& copy, SQLite3Wrapper& manifest, BackupFiles& files) {
    const std::string path = IosBackupLayout::ManifestPath(storeFolder, backupFolder);
    if (path.empty()) {
        FW_LOG_AS(name, LogLevel::kWarning, "No %s in the backup: its media files are not listed", kManifestDbName);
        return ResultCode::kSuccess;
    }
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    std::string cause;
    if (OpenCheckedSourceStore(path, copy, manifest, name, headerOnly, &cause) != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "ios manifest db {%s} open failed!! Sqlite3 error message:{%s}",
                       path.c_str(), cause.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    files.manifest = &manifest;
    return ResultCode::kSuccess;
}

class Conversion {
public:
    Conversion(const Flavour& flavour, ProgressHandle progress) : flavour_(flavour), progress_(progress) {}

    uint32_t Run(const std::string& backupFolder, const std::string& outFolder, const std::string& resourceFolder,
                 char** outData, int32_t* outLen);

private:
    // After a step: its code, else a stop, else its progress report.
    uint32_t StepDone(uint32_t code, const char* failure, double progress);
    uint32_t Report(double progress);

    const Flavour& flavour_;
    ProgressHandle progress_;
    // Stores with a log beside them are read from private copies, which go
    // after the connections to them.
    PrivateSourceCopy storeCopy_;
    PrivateSourceCopy manifestCopy_;
    SQLite3Wrapper ios_;
    // The new store is written under its working name, which goes (unless the
    // conversion succeeded) after the connection to it.
    OutputStage stage_;
    SQLite3Wrapper android_;
};

uint32_t Conversion::Report(double progress) {
    if (RunState::ShouldStop(flavour_.name)) return ResultCode::kStopped;
    RestoreProgressingIosToAn(100, progress);
    return RunState::ShouldStop(flavour_.name) ? ResultCode::kStopped : ResultCode::kSuccess;
}

uint32_t Conversion::StepDone(uint32_t code, const char* failure, double progress) {
    if (code == ResultCode::kSuccess) code = Report(progress);
    if (code != ResultCode::kSuccess)
        FW_LOG_FAIL_AS(flavour_.name, LogLevel::kError, "%s, at line %d, ios whatsapp db %s, android whatsapp db %s\n",
                       failure, __LINE__, GetSqliteErrorMessage(ios_).c_str(), GetSqliteErrorMessage(android_).c_str());
    return code;
}

uint32_t Conversion::Run(const std::string& backupFolder, const std::string& outFolder,
                         const std::string& resourceFolder, char** outData, int32_t* outLen) {
    const char* const name = flavour_.name;
    if (backupFolder.empty() || outFolder.empty() || resourceFolder.empty()) return ResultCode::kArgumentMissing;

    // The folder holding the backup's stored copies (the backup or its
    // "Snapshot"), the store's path there and that folder's layout.
    const IosBackupLayout::Store store = IosBackupLayout::FindStore(backupFolder, flavour_.storeFileId);
    if (!store.unreadable.empty())
        FW_LOG_FAIL(LogLevel::kError, "The backup folder cannot be read: %s", store.unreadable.c_str());
    if (!store.Found()) return ResultCode::kNotFound;
    const std::string& storeFolder = store.folder;
    const std::string& storePath = store.path;
    const int32_t layout = store.layout;
    uint32_t rc = ResultCode::kSuccess;
    bool outExists = false;
    try {
        outExists = IsPathExist(outFolder);
    } catch (const std::exception&) {
    }
    if (!outExists) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "output_folder %s not exists", outFolder.c_str());
        return ResultCode::kNotFound;
    }

    // The backup is only read: its stores are opened read-only, never created,
    // and one with a log beside it from a private copy of both.
    std::string cause;
    if (OpenCheckedSourceStore(storePath, storeCopy_, ios_, name, SourceStoreOpen(), &cause) != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "ios whatsapp db {%s} open failed!! Sqlite3 error message:{%s}",
                       storePath.c_str(), cause.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    SQLite3Wrapper manifest;
    BackupFiles backup;
    backup.folder = storeFolder;
    backup.layout = layout;
    if ((rc = OpenManifest(name, backupFolder, storeFolder, manifestCopy_, manifest, backup)) != ResultCode::kSuccess)
        return rc;

    // A msgstore.db already there is another store: it is left as it is.
    const std::string target = JoinPath(outFolder, kMsgstoreDbName);
    if (CheckPathAccess(target)) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "android whatsapp db {%s} init failed!! %s", target.c_str(),
                       "A store is already there");
        return ResultCode::kAndroidStoreInitFailed;
    }
    // Written under its working name, whatever an earlier killed run left
    // there removed first: a stop, a failure or a kill leaves the output
    // folder as it was, and nothing of one run stands in the next one's way.
    const std::string msgstore = stage_.Stage(target);
    android_.path = msgstore;
    if (!SqlOk(android_.OpenOutput())) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "android whatsapp db {%s} open failed!! Sqlite3 error message:{%s}",
                       msgstore.c_str(), GetSqliteErrorMessage(android_).c_str());
        return ResultCode::kStoreOpenFailed;
    }
    if (!SqlOk(android_.ExecList(AndroidLegacySchema()))) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "android whatsapp db {%s} init failed!! Sqlite3 error message:{%s}",
                       msgstore.c_str(), GetSqliteErrorMessage(android_).c_str());
        return ResultCode::kAndroidStoreInitFailed;
    }
    ThumbnailConfig config;
    LoadThumbnailConfig(config, resourceFolder);
    if ((rc = Report(2)) != ResultCode::kSuccess) return rc;

    MediaRestoreList mediaList;
    {
        // Every row in one transaction: a failure or a stop leaves the store
        // with its tables and the placeholder row only.
        SQLite3Transaction transaction(android_);
        if (!SqlOk(transaction.BeginResult())) {
            FW_LOG_FAIL_AS(name, LogLevel::kError, "BEGIN failed! Sqlite3(android_whatsapp_db) error message:{%s}",
                           GetSqliteErrorMessage(android_).c_str());
            return ResultCode::kInsertFailed;
        }
        auto writers = std::make_unique<AndroidWriters>(android_);
        TemplateSource templates(config);
        ChatPartitions partitions;
        JidRowIds jidRowIds;
        GroupMemberJids members;
        GroupChangeHistory history;

        rc = StepDone(ConvertChatSession(ios_, *writers, partitions, jidRowIds), "Fail convert chat", 10);
        if (rc == ResultCode::kSuccess)
            rc = StepDone(ConvertGroupTable(ios_, *writers, partitions), "Fail convert group", 15);
        if (rc == ResultCode::kSuccess)
            rc = StepDone(GetiOSGroupMember(ios_, members), "Fail get group member", 20);
        if (rc == ResultCode::kSuccess)
            rc = StepDone(GetiOSGroupMemeberChangeInfo(ios_, history), "Fail get group change", 25);
        if (rc == ResultCode::kSuccess)
            rc = StepDone(ConvertGroupPaticipantsHistory(ios_, *writers), "Fail convert group paticipants history",
                          30);
        if (rc == ResultCode::kSuccess && flavour_.business)
            rc = StepDone(ConvertLabels(ios_, *writers, backupFolder, storeFolder), "Fail convert label", 35);
        if (rc == ResultCode::kSuccess) {
            MessageStep step{ios_,     backup,  *writers,  templates, partitions, history,
                             members, mediaList, jidRowIds, flavour_.business};
            rc = StepDone(ConvertMessageExtend(step), "Fail convert message", 80);
        }
        if (rc == ResultCode::kSuccess) {
            const std::map<int32_t, ChatProperties> firstPartition =
                partitions.empty() ? std::map<int32_t, ChatProperties>() : partitions.front();
            rc = StepDone(UpdateChatRecord(*writers, firstPartition, jidRowIds), "Fail update chat", 85);
            if (rc == ResultCode::kSuccess) rc = Report(90);
        }
        if (rc == ResultCode::kSuccess)
            rc = StepDone(DeleteBroadcastChatList(android_), "Fail delete empty broadcast lists", 95);
        writers.reset();
        // The app's indexes, built once the rows are in, go with them.
        if (rc == ResultCode::kSuccess) rc = TargetStoreLoad::BuildIndexes(android_, AndroidLegacyIndexes(), name);
        if (rc != ResultCode::kSuccess) return rc;
        // The rows count only once they are final: a commit that fails is the result.
        if (!SqlOk(transaction.Commit())) {
            FW_LOG_FAIL_AS(name, LogLevel::kError, "COMMIT failed! Sqlite3(android_whatsapp_db) error message:{%s}",
                           GetSqliteErrorMessage(android_).c_str());
            return ResultCode::kInsertFailed;
        }
    }
    // Closed here, so that the write-ahead log is folded into the store.
    if (!SqlOk(android_.Close())) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "android whatsapp db {%s} close failed!!", msgstore.c_str());
        return ResultCode::kCloseFailed;
    }
    // The last look at a stop: once the store is in place the run has succeeded.
    if (RunState::ShouldStop(name)) return ResultCode::kStopped;
    if (!BuildMediaRestoreJson(mediaList, outData, outLen)) return ResultCode::kInsertFailed;
    if (!stage_.Commit()) {
        std::free(*outData);
        *outData = nullptr;
        *outLen = 0;
        FW_LOG_FAIL_AS(name, LogLevel::kError, "android whatsapp db {%s} cannot be put in place!!", target.c_str());
        return ResultCode::kCloseFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t Convert(const Flavour& flavour, const std::string& backupFolder, const std::string& outFolder,
                 const std::string& resourceFolder, char** outData, int32_t* outLen, ProgressHandle progress) {
    FW_LOG_AS(flavour.name, LogLevel::kFlow, "Enter %s", flavour.name);
    if (outData) *outData = nullptr;
    if (outLen) *outLen = 0;
    // What the host sees: a start, reports that only rise, once per whole
    // percent, and an end report however the conversion ends.
    RequestProgress report(progress);
    ProgressReport::Start(progress, 100, 0);
    g_progress = progress;
    uint32_t rc = ResultCode::kArgumentMissing;
    if (outData && outLen) {
        Conversion conversion(flavour, progress);
        rc = conversion.Run(backupFolder, outFolder, resourceFolder, outData, outLen);
    }
    // A statement the stop cut short fails as it can; the run ends as the stop.
    rc = RunState::EndCode(flavour.name, rc);
    g_progress = nullptr;
    report.Finish(rc == ResultCode::kSuccess);
    if (rc != ResultCode::kSuccess) return rc;
    return EndStep(flavour.name, rc);
}

}  // namespace

void RestoreProgressingIosToAn(double total, double current) {
    FW_LOG_RAW(LogLevel::kTrace, "%s:total(%f) current(%f)", "RestoreProgressingIosToAn", total, current);
    if (g_progress) ProgressReport::Update(g_progress, total, current);
}

}  // namespace LegacyIos2An

uint32_t WhatsAppiOSToAndroid(const std::string& backupFolder, const std::string& outFolder,
                              const std::string& resourceFolder, void*, char** outData, int32_t* outLen,
                              ProgressHandle progress) {
    static const LegacyIos2An::Flavour kFlavour{"WhatsAppiOSToAndroid", kWhatsappChatStorageFileId, false};
    return LegacyIos2An::Convert(kFlavour, backupFolder, outFolder, resourceFolder, outData, outLen, progress);
}

uint32_t WhatsAppBusinessiOSToAndroid(const std::string& backupFolder, const std::string& outFolder,
                                      const std::string& resourceFolder, void*, char** outData, int32_t* outLen,
                                      ProgressHandle progress) {
    static const LegacyIos2An::Flavour kFlavour{"WhatsAppBusinessiOSToAndroid", kBusinessChatStorageFileId, true};
    return LegacyIos2An::Convert(kFlavour, backupFolder, outFolder, resourceFolder, outData, outLen, progress);
}
