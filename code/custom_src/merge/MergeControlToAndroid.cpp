#include "custom_src/merge/MergeControlToAndroid.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/LegacyBackupMessages.h"
#include "custom_src/merge/MergeDataMangerToAndroid.h"
#include "custom_src/merge/MergeSteps.h"
#include "custom_src/merge/MergeStores.h"
#include "custom_src/merge/ParseMergeDataToAndroid.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/android/AnMediaRestore.h"
#include "custom_src/whatsapp/android/AnMessageTable.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace an = WhatsappStandardAndroid;

namespace {

constexpr const char* kDriver = "MergeControlToAndroid::MergeAndroidDatabase";

// Where each step after the reading ends. A merge that sets the indexes aside
// spends about a third of its time building them again and a seventh on the
// commit of its rows (1,000,000 backed-up messages: the messages 43%, the
// index build 36%, the commit 15%): its steps get the shares of the time they
// take, so that the progress follows the time spent instead of standing at 81
// for half of it.
struct StepEnds {
    double messages, sortIds, jids, chats, members, calls, indexes, committed;
};
constexpr StepEnds kKeptIndexes{59, 62, 63, 73, 80, 81, 84, 85};
constexpr StepEnds kRebuiltIndexes{57, 60, 60, 60, 60, 61, 88, 99};

bool IsRegularFile(const std::string& path) {
    std::filesystem::path file;
    std::error_code ec;
    return TryMakeFsPath(path, file) && std::filesystem::is_regular_file(file, ec);
}

}  // namespace

MergeControlToAndroid::~MergeControlToAndroid() {
    backupDb.Close();
    transferDb.Close();
}

int32_t MergeControlToAndroid::TransferJid(int32_t backupJidId) const {
    if (backupJidId == 0) return 0;
    const auto found = jidByBackupId.find(backupJidId);
    return found == jidByBackupId.end() ? 0 : found->second;
}

int32_t MergeControlToAndroid::JidIdByText(const std::string& jid) const {
    const auto found = jidByText.find(jid);
    return found == jidByText.end() ? 0 : found->second;
}

uint32_t MergeControlToAndroid::InitWork(const std::string& backup, const std::string& out,
                                         const std::string& accountText) {
    static const char* const kName = "MergeControlToAndroid::InitWork";
    ownJid = accountText + kUserJidSuffix;

    const std::string backupStore = AndroidBackupLayout::MessageStore(backup);
    if (!IsRegularFile(backupStore)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File(%s) not found.", backupStore.c_str());
        return ResultCode::kNotFound;
    }
    if (const uint32_t code = OpenCheckedSourceStore(backupStore, backupCopy_, backupDb, kName)) return code;
    // Another app's store in its place holds no history to merge.
    if (!WhatsAppStoreKind::IsAndroidStore(backupDb, backupStore, kName)) return ResultCode::kQueryFailed;
    // The backed-up messages are read chat by chat, and a chat's messages lie
    // all over the table: mapped, the store's pages come from the system's
    // cache for every chat instead of being copied into SQLite's again and again.
    int64_t ignored = 0;
    GetIntFieldValue(backupDb, "PRAGMA mmap_size=2147418112", ignored);

    if (const uint32_t code =
            MergeStores::OpenTransferStore(transferDb, transferCopy_, JoinPath(out, kMsgstoreDbName), kName))
        return code;
    // The store is our own conversion's, of use only once the merge is done:
    // its commit need not wait for the log to reach the disk (the log itself
    // still is synced before it is taken into the store, so the store stays
    // whole whatever happens).
    GetIntFieldValue(transferDb, "PRAGMA synchronous=NORMAL", ignored);

    // A new row's key lies above every key the store has used, not only above
    // the largest it holds: the app's tables count their keys in
    // sqlite_sequence, and a row removed from the top leaves rows that name
    // its key (messages of a removed chat). A chat the merge adds under such a
    // key would take those messages in.
    const bool sequence = transferDb.CheckTableExistFromDb("sqlite_sequence");
    auto used = [sequence](const char* table, const char* alsoNamed) {
        std::string sql = std::string("SELECT max(ifnull((SELECT max(_id) FROM ") + table + "), 0)";
        if (sequence) sql += std::string(", ifnull((SELECT seq FROM sqlite_sequence WHERE name = '") + table + "'), 0)";
        if (alsoNamed) sql += std::string(", ifnull((") + alsoNamed + "), 0)";
        return sql + ", 0)";
    };
    const struct {
        std::string sql;
        int64_t* counter;
        const char* failure;
    } counters[] = {
        {used("jid", nullptr), &jidCounter, "Get Last Jid ID Failed!!!"},
        {used("chat", "SELECT max(chat_row_id) FROM message"), &chatCounter, "Get Last Chat ID Failed!!!"},
        {used("group_participant_user", nullptr), &participantCounter, "Get Last Group User Number Failed!!!"},
        {used("message", nullptr), &messageCounter, "Get Last Message ID Failed!!!"},
        {used("call_log", nullptr), &callCounter, "Get Last Call Log ID Failed!!!"},
    };
    for (const auto& counter : counters) {
        const int32_t code = GetTableLastNum(transferDb, counter.sql, counter.counter);
        if (code != 0) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s", counter.failure);
            return static_cast<uint32_t>(code);
        }
    }
    // Such messages stay where they are: no chat of the merge takes them in.
    const int32_t code = GetTableLastNum(
        transferDb, "SELECT count(*) FROM message WHERE chat_row_id NOT IN (SELECT _id FROM chat)", &counts.orphaned);
    if (code != 0) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Last Message ID Failed!!!");
        return static_cast<uint32_t>(code);
    }
    return ResultCode::kSuccess;
}

bool MergeControlToAndroid::SetsIndexesAside(int64_t backupMessages, int64_t storeLargestKey) {
    // A merge that adds as much as an eighth of the store's messages (and at
    // least 20,000) drops the app's ordinary message and media indexes, which
    // CompleteIndexes builds anew once the rows are in, instead of keeping them
    // up row by row.
    constexpr int64_t kRebuildIndexesFrom = 20000;
    return backupMessages >= kRebuildIndexesFrom && backupMessages * 8 >= storeLargestKey;
}

std::vector<const char*> MergeControlToAndroid::AsideIndexNames() {
    // The unique ones stay: they keep the keys. Only indexes of our own list
    // are dropped, by their names.
    std::vector<const char*> names;
    for (const WhatsappAndroidSchema::AppIndex& index : WhatsappAndroidSchema::AppIndexes()) {
        const std::string table = index.table;
        if ((table == "message" || table == "message_media") && std::string(index.sql).rfind("CREATE UNIQUE", 0) != 0)
            names.push_back(index.name);
    }
    return names;
}

uint32_t MergeControlToAndroid::SetIndexesAside(bool& setAside) {
    static const char* const kName = "MergeControlToAndroid::SetIndexesAside";
    setAside = false;
    const int64_t backupMessages = backupDb.CountRows("message");
    if (!SetsIndexesAside(backupMessages, messageCounter)) return ResultCode::kSuccess;
    for (const char* name : AsideIndexNames()) {
        if (!SqlOk(transferDb.Exec(std::string("DROP INDEX IF EXISTS ") + name))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Index not set aside: {%s}",
                           transferDb.GetErrorMessage().c_str(), name);
            return ResultCode::kQueryFailed;
        }
    }
    setAside = true;
    FW_LOG_AS(kName, LogLevel::kFlow, "Message and media indexes set aside for %lld backed-up messages",
              static_cast<long long>(backupMessages));
    return ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::CompleteIndexes(double from, double to) {
    static const char* const kName = "MergeControlToAndroid::CompleteIndexes";
    // The merged store ends with the app's own indexes, a converted store that
    // lacks some of them included: built from our own list, never from texts
    // the store holds.
    std::vector<std::string> missing;
    if (!WhatsappAndroidSchema::IndexesMissingFrom(transferDb, &missing)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! The store's indexes cannot be read",
                       transferDb.GetErrorMessage().c_str());
        return ResultCode::kQueryFailed;
    }
    return TargetStoreLoad::BuildIndexes(transferDb, missing, kName, progress, from, to);
}

bool MergeControlToAndroid::JsonToBuffer(const Json::Value& value, char** text, int32_t* length) {
    return CopyTextToBuffer(JsonToDefaultString(value), text, length);
}

uint32_t MergeControlToAndroid::GenerateIOSMediaJson() {
    static const char* const kName = "MergeControlToAndroid::GenerateIOSMediaJson";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    // The merge lists no media file: the backed-up media rows keep their paths
    // on the device, where the files already are.
    std::vector<MediaRestorePair> pairs;
    pairs.reserve(records.mediaPaths.size());
    for (const std::string& path : records.mediaPaths) pairs.push_back({std::string(), path});
    if (outData && outLength && !JsonToBuffer(AnMediaRestore::Document(std::move(pairs)), outData, outLength)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "The media list cannot be handed over");
        return ResultCode::kInsertFailed;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::MergeAndroidDatabase() {
    FW_LOG_RAW(LogLevel::kFlow, "[%s](%d) Enter...", kDriver, __LINE__);
    // Stage, open and check: the backup store, read from a private copy when
    // a log lies beside it, and the merge's copy of the transfer store beside
    // the store.
    if (const uint32_t code = InitWork(backupFolder, outFolder, account))
        return MergeSteps::Failed(transferDb, code, "Get member info failed.", kDriver);
    work.SetHandle(progress);
    // The work, then its fold and check: every row in the copy's one
    // transaction, committed only once whole.
    if (const uint32_t code = MergeInOneTransaction()) return code;
    // Publish: the merged copy, closed with its log taken into it, in the
    // store's place, then the media list handed over.
    if (const uint32_t code = MergeStores::ReplaceTransferStore(transferDb, transferCopy_, kDriver)) return code;
    if (const uint32_t code = GenerateIOSMediaJson()) return code;
    ProgressReport::Update(progress, 100, 100);
    LogMergedCounts();
    return ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::MergeInOneTransaction() {
    // Every write of the merge in one transaction: a merge that fails at any
    // step is rolled back whole, and never leaves messages naming chats or
    // JIDs that a later step would have written. It takes the write lock at
    // once: a store that cannot be written fails here, before any work.
    SQLite3Transaction transaction(transferDb, true);
    if (!SqlOk(transaction.BeginResult())) {
        FW_LOG_FAIL_AS(kDriver, LogLevel::kError, "Sqlite error message:{%s} !!! The store {%s} cannot be written",
                       transferDb.GetErrorMessage().c_str(), transferDb.path.c_str());
        return ResultCode::kInsertFailed;
    }
    if (const uint32_t code = TranscribeOldHistory()) return code;
    if (RunState::ShouldStop(kDriver)) return ResultCode::kStopped;
    ParseMergeDataToAndroid reader(this);
    MergeDataMangerToAndroid writer(this);
    // Both stores read; a large merge's indexes set aside.
    bool indexesAside = false;
    if (const uint32_t code = MergeSteps::Run(
            {
                {[&] { return reader.GetJid(); }, "Get member info failed.", 5},
                {[&] { return reader.GetChat(); }, "Get Chat info failed.", 20},
                {[&] { return reader.GetGroupMember(); }, "Get Group Member info failed."},
                {[&] { return reader.GetTransferMessages(); }, "Get Message info failed.", 24},
                {[&] { return SetIndexesAside(indexesAside); }, "Merge Messages info failed."},
            },
            transferDb, progress, kDriver))
        return code;
    const StepEnds& ends = indexesAside ? kRebuiltIndexes : kKeptIndexes;
    if (const uint32_t code = MergeMessagesChatByChat(reader, writer, ends.messages)) return code;
    // The rest written: the held messages' new places, then the JIDs, chats,
    // participants and calls only the backup has, in the store's current form
    // with every index of the app.
    if (const uint32_t code = MergeSteps::Run(
            {
                {[&] { return UpdateSortIds(writer, ends.messages, ends.sortIds); }, "Merge Messages info failed."},
                {[&] { return writer.MergJid(); }, "Merge Member failed.", ends.jids},
                {[&] { return writer.MergeChat(); }, "Merge Chat Table failed.", ends.chats},
                {[&] { return writer.MergeGroupMember(); }, "Merge Group Member failed.", ends.members},
                {[&] { return writer.MergeCall(); }, "Merge call log failed.", ends.calls},
                // A store of ours that an older build wrote leaves the merge in
                // the form a store written today has, before its indexes are
                // completed.
                {[&] { return WhatsappAndroidSchema::BringToCurrentForm(transferDb, kDriver); },
                 "Bring the store to the current form failed."},
                {[&] { return CompleteIndexes(ends.calls, ends.indexes); }, "Build indexes failed."},
            },
            transferDb, progress, kDriver))
        return code;
    if (const uint32_t code = MergeSteps::Commit(transaction, transferDb, "COMMIT failed", kDriver)) return code;
    ProgressReport::Update(progress, 100, ends.committed);
    return ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::TranscribeOldHistory() {
    // A backup whose history is still in the old message table is read in the
    // newer form (the same rule as the conversion's reader decides it by).
    bool newTable = true;
    if (const uint32_t code = AnMessageTable::HistoryInNewTable(backupDb, newTable, kDriver))
        return MergeSteps::Failed(transferDb, code, "Get Message info failed.", kDriver);
    if (newTable) return ResultCode::kSuccess;
    work.Begin(0, 4, static_cast<double>(backupDb.CountRows(kAnTableMessages)));
    LegacyBackupMessages legacy(backupDb, &work);
    if (const uint32_t code = legacy.Transcribe())
        return MergeSteps::Failed(transferDb, code, "Get Message info failed.", kDriver);
    return ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::MergeMessagesChatByChat(ParseMergeDataToAndroid& reader,
                                                        MergeDataMangerToAndroid& writer, double end) {
    // The chats are walked in a copy of the map: the writer changes the
    // records. Their messages move the progress from 24 to `end`, one unit as
    // a backed-up message is read, one as it is written (or found held or
    // left out), however the messages are spread over the chats.
    const std::map<std::string, std::shared_ptr<an::WAChat>> chats = records.chats;
    work.Begin(24, end, 2 * static_cast<double>(backupDb.CountRows(kAnTableMessage)));
    for (const auto& entry : chats) {
        if (RunState::ShouldStop(kDriver)) return ResultCode::kStopped;
        if (const uint32_t code = reader.GetMsg(entry.second))
            return MergeSteps::Failed(transferDb, code, "Get Message info failed.", kDriver);
        if (const uint32_t code = writer.MergeMsgInfo(entry.second))
            return MergeSteps::Failed(transferDb, code, "Merge Messages info failed.", kDriver);
        work.AdvanceTo(2 * static_cast<double>(messagesRead));
    }
    work.Finish();
    return RunState::ShouldStop(kDriver) ? ResultCode::kStopped : ResultCode::kSuccess;
}

uint32_t MergeControlToAndroid::UpdateSortIds(MergeDataMangerToAndroid& writer, double from, double to) {
    work.Begin(from, to, static_cast<double>(movedMessages.size()));
    if (const uint32_t code = writer.UpdateSortIds()) return code;
    work.Finish();
    return ResultCode::kSuccess;
}

void MergeControlToAndroid::LogMergedCounts() const {
    FW_LOG_RAW(LogLevel::kFlow,
               "[%s](%d) End... merged %lld messages (%lld already in the store, %lld left out for their kind, "
               "%lld for a sender not in the backup store), %lld calls (%lld already in the store, %lld left out); "
               "%lld hidden chats not merged; %lld held messages given the backup's media row; %lld messages of the "
               "transfer store whose chat it lacks left as they are",
               kDriver, __LINE__, static_cast<long long>(counts.messages), static_cast<long long>(counts.duplicates),
               static_cast<long long>(counts.droppedKind), static_cast<long long>(counts.droppedSender),
               static_cast<long long>(counts.calls), static_cast<long long>(counts.duplicateCalls),
               static_cast<long long>(counts.callsLeftOut), static_cast<long long>(counts.hiddenChats),
               static_cast<long long>(counts.keptMedia), static_cast<long long>(counts.orphaned));
}
