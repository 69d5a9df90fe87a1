#include "custom_src/merge/MergeControlToIOS.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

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
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeDataManger.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/merge/MergeSteps.h"
#include "custom_src/merge/MergeStores.h"
#include "custom_src/merge/ParseMergeData.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/ios/IosMediaList.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace {

// The backup's own name of the store's log, in the WhatsApp domain.
constexpr char kStoreLogRelativePath[] = "ChatStorage.sqlite-wal";
// Fewer backup messages than this go into the indexes row by row.
constexpr int64_t kRebuildIndexesFrom = 20000;
// The name the merge's steps log under.
constexpr const char* kMergeName = "MergeControlToIOS::MergeIosDatabase";

}  // namespace

MergeControlToIOS::MergeControlToIOS() = default;

MergeControlToIOS::~MergeControlToIOS() {
    mediaList.clear();
    manifestDb.Close();
    transferDb.Close();
    backupDb.Close();
}

void MergeControlToIOS::Progress(double current) const { ProgressReport::Update(progress, 100, current); }

uint32_t MergeControlToIOS::InitWork(const std::string& backupFolderIn, const std::string& outFolder) {
    static const char* const kName = "MergeControlToIOS::InitWork";
    static const char* const kStoreName = "MergeControlToIOS::OpenBackupStore";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    Progress(0);
    outputFolder = outFolder;

    // The store lies flat or in its two-character folder, in the backup
    // folder or in its "Snapshot" (a backup the device is still writing).
    const IosBackupLayout::Store store = IosBackupLayout::FindStore(backupFolderIn, kWhatsappChatStorageFileId);
    if (!store.unreadable.empty()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s", store.unreadable.c_str());
        return ResultCode::kNotFound;
    }
    const std::string& folder = store.folder;
    const int32_t layout = store.layout;
    if (layout == BackupLayout::NotFound) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File(%s) not found.",
                       MakeBackupFilePath(backupFolderIn, kWhatsappChatStorageFileId, BackupLayout::Nested).c_str());
        return ResultCode::kNotFound;
    }
    backupFolder = folder;
    backupLayout = layout;

    // Manifest.db beside the store, else in the backup folder itself.
    const std::string manifestPath = IosBackupLayout::ManifestPath(folder, backupFolderIn);
    if (manifestPath.empty()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File(%s) not found.",
                       JoinPath(backupFolderIn, kManifestDbName).c_str());
        return ResultCode::kNotFound;
    }
    // Only its header is checked: the lookups read a row of it now and then.
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    std::string cause;
    if (OpenCheckedSourceStore(manifestPath, manifestCopy_, manifestDb, kName, headerOnly, &cause) !=
        ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       cause.c_str(), manifestPath.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "Manifest Full Path:[%s]", manifestPath.c_str());

    // Messages the store's log alone holds are read with the store: both are
    // copied under the names SQLite pairs them by. Nothing is opened in the
    // backup, where even a read-only open of a store with its log would leave
    // files beside it.
    const std::string storePath = MakeBackupFilePath(folder, kWhatsappChatStorageFileId, layout);
    SourceStoreOpen withLog;
    if (uint32_t rc = FindBackupStoreLogPath(&withLog.logPath)) return rc;
    withLog.copyFailedCode = ResultCode::kFileOpenFailed;
    if (!withLog.logPath.empty())
        FW_LOG_AS(kStoreName, LogLevel::kFlow, "The store's log {%s} is read with it", withLog.logPath.c_str());
    if (uint32_t rc = OpenCheckedSourceStore(storePath, backupCopy_, backupDb, kStoreName, withLog, &cause)) {
        // Something other than a file in the store's place can neither be
        // copied with the log (1302) nor opened as a store (1300).
        if (rc == ResultCode::kNotFound) rc = withLog.logPath.empty() ? ResultCode::kStoreOpenFailed
                                                                       : ResultCode::kFileOpenFailed;
        FW_LOG_FAIL_AS(kStoreName, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       cause.c_str(), storePath.c_str());
        return rc == ResultCode::kFileOpenFailed ? rc : ResultCode::kStoreOpenFailed;
    }
    // Another app's store under the file id holds no history to merge.
    if (!WhatsAppStoreKind::IsIosStore(backupDb, storePath, kStoreName)) return ResultCode::kQueryFailed;
    FW_LOG_AS(kName, LogLevel::kFlow, "iOS Backup Full Path:[%s]", storePath.c_str());
    if (uint32_t rc = MergeStores::OpenTransferStore(transferDb, transferCopy_,
                                                     JoinPath(outputFolder, kWhatsappChatStorageFileId),
                                                     "MergeControlToIOS::OpenTransferStore"))
        return rc;
    // A converted store is UTF-8: the backup's texts go in as they would into
    // a UTF-16 one.
    transferDb.validUtf8Texts = true;
    FW_LOG_AS(kName, LogLevel::kFlow, "Transfer DB Full Path:[%s]", transferDb.path.c_str());

    FW_LOG_AS(kName, LogLevel::kFlow, "Get Field Last Number...");
    if (uint32_t rc = ReadCounters()) return rc;
    int64_t largestBackupKey = 0;
    uint32_t rc = GetIntFieldValue(backupDb, "SELECT COUNT(*) FROM ZWAMESSAGE", backupMessageCount);
    if (rc == ResultCode::kSuccess)
        rc = GetIntFieldValue(backupDb, "SELECT max(Z_PK) FROM ZWAMESSAGE", largestBackupKey);
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Last Backup Message ID Failed!!!");
        return rc;
    }
    messageKeys.Reserve(largestBackupKey, backupMessageCount);
    rc = GetPrimaryKeyValue();
    Progress(3);
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return rc;
}

uint32_t MergeControlToIOS::FindBackupStoreLogPath(std::string* logPath) {
    static const char* const kName = "MergeControlToIOS::FindBackupStoreLog";
    static const std::string kSql = "SELECT fileID FROM Files WHERE domain = ? AND relativePath = ?";
    logPath->clear();
    SQLite3Statement query;
    if (!PrepareOrLog(manifestDb, kSql, kName, query)) return ResultCode::kPrepareFailed;
    if (!SqlOk(query.BindText(1, kWhatsappSharedDomain)) || !SqlOk(query.BindText(2, kStoreLogRelativePath)))
        return ResultCode::kBindFailed;
    // The first listed log that lies in the backup is the store's.
    return ForEachRow(
        manifestDb, query,
        [&](const SQLite3Statement& row) {
            const std::string fileId = row.ColumnText(0);
            if (!IsBackupFileId(fileId)) return RowWalk::kContinue;
            const int32_t layout = CheckBackupFileLayout(backupFolder, fileId);
            if (layout == BackupLayout::NotFound) return RowWalk::kContinue;
            const std::string path = MakeBackupFilePath(backupFolder, fileId, layout);
            // An empty log holds nothing the store lacks.
            if (IsNonEmptyFile(path)) *logPath = path;
            return RowWalk::kEnough;
        },
        kName, MergeStatements::kQueryFailedText);
}

uint32_t MergeControlToIOS::ReadCounters() {
    static const char* const kName = "MergeControlToIOS::InitWork";
    // A new row's key lies above every key the store has used, not only above
    // the largest it holds: Core Data counts an entity's keys in Z_PRIMARYKEY
    // and never hands one out twice, and a row removed from the top leaves
    // rows that name its key (messages of a removed chat). A chat the merge
    // added under such a key would take those messages in.
    const bool primaryKeys = transferDb.CheckTableExistFromDb("Z_PRIMARYKEY");
    auto used = [primaryKeys](const char* table, const char* entity, const char* alsoNamed) {
        std::string sql = std::string("SELECT max(ifnull((SELECT max(Z_PK) FROM ") + table + "), 0)";
        if (primaryKeys)
            sql += std::string(", ifnull((SELECT max(Z_MAX) FROM Z_PRIMARYKEY WHERE Z_NAME = '") + entity + "'), 0)";
        if (alsoNamed) sql += std::string(", ifnull((") + alsoNamed + "), 0)";
        return sql + ", 0)";
    };
    struct Counter {
        std::string sql;
        int64_t* value;
        const char* failure;
    };
    const Counter counters[] = {
        {used("ZWACHATSESSION", "WAChatSession", "SELECT max(ZCHATSESSION) FROM ZWAMESSAGE"), &chatCounter,
         "Get Last Chat ID Failed!!!"},
        {used("ZWAGROUPINFO", "WAGroupInfo", nullptr), &groupInfoCounter, "Get Last GroupInfo ID Failed!!!"},
        {used("ZWAGROUPMEMBER", "WAGroupMember", nullptr), &groupMemberCounter, "Get Last GroupMember ID Failed!!!"},
        {used("ZWAMESSAGE", "WAMessage", nullptr), &messageCounter, "Get Last Message ID Failed!!!"},
        {used("ZWAMEDIAITEM", "WAMediaItem", nullptr), &mediaCounter, "Get Last Media ID Failed!!!"},
        {used("ZWAMESSAGEINFO", "WAMessageInfo", nullptr), &messageInfoCounter, "Get Last MessageInfo ID Failed!!!"},
        {used("ZWAPROFILEPICTUREITEM", "WAProfilePictureItem", nullptr), &profilePictureCounter,
         "Get Last FilePicture ID Failed!!!"},
    };
    for (const Counter& counter : counters) {
        if (int32_t rc = GetTableLastNum(transferDb, counter.sql, counter.value)) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s", counter.failure);
            return static_cast<uint32_t>(rc);
        }
    }
    // Such messages stay where they are: no chat of the merge takes them in.
    int64_t orphaned = 0;
    if (int32_t rc = GetTableLastNum(transferDb,
                                     "SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION IS NOT NULL AND ZCHATSESSION "
                                     "NOT IN (SELECT Z_PK FROM ZWACHATSESSION)",
                                     &orphaned)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Last Message ID Failed!!!");
        return static_cast<uint32_t>(rc);
    }
    if (orphaned > 0)
        FW_LOG_AS(kName, LogLevel::kWarning, "%lld messages of the transfer store whose chat it lacks left as they are",
                  static_cast<long long>(orphaned));
    return ResultCode::kSuccess;
}

uint32_t MergeControlToIOS::GetPrimaryKeyValue() {
    static const char* const kName = "MergeControlToIOS::GetPrimaryKeyValue";
    // The entities the merge adds rows to; other rows of Z_PRIMARYKEY stay as they are.
    static const std::string kSql =
        "SELECT Z_ENT,Z_NAME,Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME IN ('WAChatSession','WAGroupInfo','WAGroupMember',"
        "'WAMediaItem','WAMessage','WAProfilePictureItem')";
    return ForEachRow(
        transferDb, kSql,
        [this](const SQLite3Statement& row) {
            WhatsappStandardIOS::WAPrimaryKey key;
            key.Z_ENT = static_cast<int32_t>(row.ColumnInt64(0));
            key.Z_NAME = row.ColumnText(1);
            key.Z_MAX = static_cast<int32_t>(row.ColumnInt64(2));
            WhatsappStandardData::AddIosPrimaryKey(this, &key);
        },
        kName, "Prepare failed, sql", MergeStatements::kQueryFailedText);
}

uint32_t MergeControlToIOS::SearchGroupMemberAfterMerge(MergeMemberMap& members) {
    static const char* const kName = "MergeControlToIOS::SearchGroupMemberAfterMerge";
    // One pass over the table, not one query per chat: the transfer store
    // has no index on ZCHATSESSION.
    static const std::string kSql =
        "SELECT Z_PK,ZCHATSESSION,ZMEMBERJID FROM ZWAGROUPMEMBER WHERE ZCHATSESSION IS NOT NULL AND ZMEMBERJID IS NOT "
        "NULL ORDER BY Z_PK";
    return ForEachRow(
        transferDb, kSql,
        [&members](const SQLite3Statement& row) {
            members[static_cast<int32_t>(row.ColumnInt64(1))].emplace_back(row.ColumnText(2),
                                                                           static_cast<int32_t>(row.ColumnInt64(0)));
        },
        kName, "Search Group Member After Merge Failed!!! sql", MergeStatements::kQueryFailedText);
}

bool MergeControlToIOS::JsonToBuffer(const Json::Value& value, char** text, int32_t* length) {
    return CopyTextToBuffer(JsonToDefaultString(value), text, length);
}

uint32_t MergeControlToIOS::GenerateIOSMediaJson(std::string* text) {
    static const char* const kName = "MergeControlToIOS::GenerateIOSMediaJson";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    text->clear();
    // With no media the list is the null value.
    if (mediaList.empty()) {
        FW_LOG_AS(kName, LogLevel::kFlow, "End...");
        return ResultCode::kSuccess;
    }
    // The conversion's own list form: device paths under "Message/", where
    // the app keeps its media. It is written entry by entry, in the JSON
    // library's default form of the whole list, without the list's tree in
    // memory (a large merge lists hundreds of thousands of files).
    std::vector<IosMediaFile> files;
    files.reserve(mediaList.size());
    // Taken over, not copied: the list is read once.
    for (const auto& info : mediaList) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        files.push_back({std::string(), std::move(info->localPath), kIosMessageFolder + info->devicePath});
    }
    mediaList.clear();
    *text = BuildIosMediaListText(files, kWhatsappSharedDomain);
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return RunState::ShouldStop(kName) ? ResultCode::kStopped : ResultCode::kSuccess;
}

uint32_t MergeControlToIOS::HandOverMediaList(const std::string& text) {
    const bool handed = text.empty() ? JsonToBuffer(Json::Value(Json::nullValue), outData, outLength)
                                     : CopyTextToBuffer(text, outData, outLength);
    return handed ? ResultCode::kSuccess : ResultCode::kInsertFailed;
}

uint32_t MergeControlToIOS::MergeIosDatabase() {
    FW_LOG_AS(kMergeName, LogLevel::kFlow, "Enter...");
    // Stage, open and check: the backup store (with its log, from private
    // copies), Manifest.db, and the merge's copy of the transfer store beside
    // the store.
    if (uint32_t rc = InitWork(backupFolderArgument, outFolderArgument)) {
        // A stop is no failure.
        if (rc != ResultCode::kStopped) FW_LOG_FAIL_AS(kMergeName, LogLevel::kError, "Init failed.");
        return rc;
    }
    // The work, then its fold and check: every row in the copy's one
    // transaction, committed only once whole, and the media list made.
    std::string list;
    if (uint32_t rc = MergeInOneTransaction(&list)) return rc;
    // Publish: the merged copy, closed with its log taken into it, in the
    // store's place, then the media list handed over.
    if (uint32_t rc = MergeStores::ReplaceTransferStore(transferDb, transferCopy_, kMergeName)) return rc;
    if (uint32_t rc = HandOverMediaList(list)) return rc;
    Progress(100);
    FW_LOG_AS(kMergeName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

bool MergeControlToIOS::RebuildsIndexes(int64_t backupMessages, int64_t storeLargestKey) {
    // A merge that adds as much as an eighth of the store's messages: built
    // once from the merged rows, the indexes cost less than kept up row by row.
    return backupMessages >= kRebuildIndexesFrom && backupMessages * 8 >= storeLargestKey;
}

uint32_t MergeControlToIOS::FindIndexesToSetAside(std::vector<SetAsideIndex>* indexes) {
    static const char* const kName = "MergeControlToIOS::SetIndexesAside";
    // Only the app's own indexes are set aside, and built again from the
    // app's own statements: the store's text of an index is never run (it may
    // hold more than one CREATE INDEX, "; ATTACH ..." say). An index of the
    // store that is not exactly one of the app's stays in place and is kept up
    // to date row by row. Indexes SQLite makes itself have no text and stay.
    static const std::vector<std::string>& statements = WhatsappIosSchema::ChatStorageIndexStatements();
    static const std::unordered_set<std::string> known(statements.begin(), statements.end());
    static const std::string kSql =
        "SELECT name, sql, tbl_name = 'ZWAMESSAGE' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
        "tbl_name IN ('ZWAMESSAGE', 'ZWAMEDIAITEM') ORDER BY rowid";
    if (uint32_t rc = ForEachRow(
            transferDb, kSql,
            [indexes](const SQLite3Statement& row) {
                const std::string name = row.ColumnText(0);
                const auto own = known.find(row.ColumnText(1));
                if (own == known.end()) {
                    FW_LOG_AS(kName, LogLevel::kWarning, "Index {%s} is not one of the app's own: kept in place",
                              name.c_str());
                    return;
                }
                indexes->push_back({name, *own, row.ColumnInt64(2) != 0});
            },
            kName, MergeStatements::kPrepareFailedText, MergeStatements::kQueryFailedText))
        return rc;
    return ResultCode::kSuccess;
}

uint32_t MergeControlToIOS::SetIndexesAside(const std::vector<SetAsideIndex>& indexes) {
    static const char* const kName = "MergeControlToIOS::SetIndexesAside";
    for (const SetAsideIndex& index : indexes) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        if (!SqlOk(transferDb.Exec("DROP INDEX " + QuoteIdentifier(index.name)))) {
            if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Index not set aside: {%s}",
                           transferDb.GetErrorMessage().c_str(), index.name.c_str());
            return ResultCode::kQueryFailed;
        }
        // Dropping an index frees each of its pages.
        work.Advance(static_cast<double>(index.ofMessages ? messageCounter : mediaCounter) * kDropRowCost);
    }
    return ResultCode::kSuccess;
}

double MergeControlToIOS::IndexWork(const std::vector<SetAsideIndex>& indexes, int64_t messages,
                                     int64_t media) const {
    double rows = 0;
    for (const SetAsideIndex& index : indexes) rows += static_cast<double>(index.ofMessages ? messages : media);
    return rows * kIndexRowCost;
}

uint32_t MergeControlToIOS::RestoreIndexes(const std::vector<SetAsideIndex>& indexes, double from, double to) {
    // Every index is built inside the merge's transaction, as it was set
    // aside: a build that fails or is stopped (a stop breaks off the
    // statement) leaves the transaction to be rolled back, and with it the
    // store's schema comes back as it was.
    std::vector<std::string> statements;
    statements.reserve(indexes.size());
    for (const SetAsideIndex& index : indexes) statements.push_back(index.sql);
    if (statements.empty()) return ResultCode::kSuccess;
    // The larger cache for the build alone: the rest of the merge keeps the
    // store's own, and its peak memory stays near what it was.
    int64_t cache = 0;
    GetIntFieldValue(transferDb, "PRAGMA cache_size", cache);
    transferDb.Exec("PRAGMA cache_size = -" + std::to_string(kIndexRebuildCacheKiB));
    const uint32_t rc = TargetStoreLoad::BuildIndexes(transferDb, statements, "MergeControlToIOS::RestoreIndexes",
                                                      progress, from, to);
    transferDb.Exec("PRAGMA cache_size = " + std::to_string(cache));
    return rc;
}

uint32_t MergeControlToIOS::MergeInOneTransaction(std::string* list) {
    // Every write of the merge, the reader's updates of the transfer store's
    // own rows included, commits at the end or not at all. The guard is made
    // first so that it ends last, after the reader's and the writer's
    // statements: SQLite rolls back only once they are done.
    SQLite3Transaction transaction(transferDb);
    ParseMergeData reader(this);
    MergeDataManger writer(this);
    if (!SqlOk(transaction.BeginResult()))
        return MergeSteps::Failed(transferDb, ResultCode::kInsertFailed, "Cannot begin the merge's transaction.",
                                  kMergeName);
    // Merged group messages name their sender by this map: an incomplete one
    // would lose senders, so it must be read whole.
    MergeMemberMap members;
    if (const uint32_t rc = MergeSteps::Run(
            {
                {[&] { return reader.GetChat(); }, "Get chat info failed.", 13, "Get chat success", &chatCounter},
                {[&] { return reader.GetGroupInfo(); }, "Get Group info failed.", 20, "Get group success",
                 &groupInfoCounter},
                {[&] { return reader.GetGroupMember(); }, "Get Group Member info failed.", 25,
                 "Get group member success", &groupMemberCounter},
                {[&] { return reader.GetFileProture(); }, "Get File Proture info failed.", 30,
                 "Get file proture success", &profilePictureCounter},
                {[&] { return writer.MergeGroupInfo(); }, "Merge chat info failed.", 35},
                {[&] { return writer.MergeGroupMember(); }, "Merge chat info failed.", 38},
                {[&] { return writer.MergeProFilePicture(); }, "Merge chat info failed.", 41},
                {[&] { return SearchGroupMemberAfterMerge(members); }, "Search Group Member failed.", 45},
                {[&] { return ReadTransferMessages(reader, members); }, "Get Message failed.", 46},
            },
            transferDb, progress, kMergeName))
        return rc;
    std::vector<SetAsideIndex> indexes;
    double rowsEnd = 0;
    if (const uint32_t rc = SetIndexesAsideForRows(reader, &indexes, &rowsEnd))
        return MergeSteps::Failed(transferDb, rc, "Merge Message failed.", kMergeName);
    if (const uint32_t rc = MergeMessagesInBatches(reader, writer)) return rc;
    if (const uint32_t rc = MergeSteps::Run(
            {
                {[&] { return RestoreIndexes(indexes, rowsEnd, 89); }, "Merge Message failed.", 89},
                {[&] { return writer.MergeChat(); }, "Merge chat info failed.", 90},
                {[&] { return writer.UpdatePrimaryKeyValue(); }, "Merge chat info failed."},
                // The list is made before the merge is final: a stop up to here
                // leaves the store as it was, and none after it (the merge is
                // then whole).
                {[&] { return GenerateIOSMediaJson(list); }, "Generate media list failed.", 91},
            },
            transferDb, progress, kMergeName))
        return rc;
    if (const uint32_t rc = MergeSteps::Commit(transaction, transferDb, "Commit failed", kMergeName)) return rc;
    // The commit's writing of the store's log to the disk was most of what
    // was left; taking the log into the store as it closes takes less.
    Progress(97);
    return ResultCode::kSuccess;
}

uint32_t MergeControlToIOS::ReadTransferMessages(ParseMergeData& reader, MergeMemberMap& members) {
    const uint32_t rc = reader.GetTransferMessages(members);
    members.clear();
    return rc;
}

uint32_t MergeControlToIOS::SetIndexesAsideForRows(ParseMergeData& reader, std::vector<SetAsideIndex>* indexes,
                                                  double* rowsEnd) {
    if (RebuildsIndexes(backupMessageCount, messageCounter)) {
        if (const uint32_t rc = FindIndexesToSetAside(indexes)) return rc;
    }
    // The rows go in from 46 to 89, the indexes are built at the end of that
    // span; each part of it takes the share its work is expected to take
    // (with every message moved and a media item for every message, at most).
    const double dropWork = IndexWork(*indexes, messageCounter, mediaCounter) / kIndexRowCost * kDropRowCost;
    const double rowWork = dropWork + static_cast<double>(backupMessageCount) * kMessageCost +
                           static_cast<double>(reader.TransferMessagesOfSharedChats()) * kMovedMessageCost;
    const double indexWork =
        IndexWork(*indexes, messageCounter + backupMessageCount, mediaCounter + backupMessageCount);
    *rowsEnd = 46 + 43 * (rowWork + indexWork > 0 ? rowWork / (rowWork + indexWork) : 1);
    work.SetHandle(progress);
    work.Begin(46, *rowsEnd, rowWork);
    return SetIndexesAside(*indexes);
}

uint32_t MergeControlToIOS::MergeMessagesInBatches(ParseMergeData& reader, MergeDataManger& writer) {
    auto failed = [this](uint32_t rc, const char* line) { return MergeSteps::Failed(transferDb, rc, line, kMergeName); };
    // The backup's messages in batches: read a batch (half its work), write
    // it (the other half).
    bool more = true;
    while (more) {
        if (RunState::ShouldStop(kMergeName)) return ResultCode::kStopped;
        const int64_t before = reader.MessagesRead();
        if (uint32_t rc = reader.GetWAMessage(&more)) return failed(rc, "Get Message failed.");
        if (uint32_t rc = reader.GetMedia()) return failed(rc, "Get Media failed.");
        const double half = static_cast<double>(reader.MessagesRead() - before) * kMessageCost / 2;
        work.Advance(half);
        if (!more) {
            if (uint32_t rc = reader.FinishChats()) return failed(rc, "Update chat failed.");
        }
        if (uint32_t rc = writer.MergeMessage()) return failed(rc, "Merge Message failed.");
        if (uint32_t rc = writer.MergeMedia()) return failed(rc, "Merge Media failed.");
        work.Advance(half);
    }
    if (RunState::ShouldStop(kMergeName)) return ResultCode::kStopped;
    if (uint32_t rc = writer.UpdateParentMessages()) return failed(rc, "Merge Message failed.");
    work.Finish();
    return ResultCode::kSuccess;
}
