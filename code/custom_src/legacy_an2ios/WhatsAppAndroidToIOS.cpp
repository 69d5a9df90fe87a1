// The two entries of the free-function Android-to-iOS conversion, the per-page
// generation step, the final pass over the generated store and the progress of
// the whole converter.
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"

#include <cstdlib>
#include <exception>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ProgressReport.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "common/OutputStage.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace {

bool g_isBusiness = false;

// The media list handed back only with a success: on every other way out the
// block is released and the outputs emptied.
class MediaListOutput {
public:
    MediaListOutput(char** data, int32_t* length) : data_(data), length_(length) {
        if (data_) *data_ = nullptr;
        if (length_) *length_ = 0;
    }
    ~MediaListOutput() {
        std::free(scratchData_);
        if (kept_) return;
        if (data_ && *data_) std::free(*data_);
        if (data_) *data_ = nullptr;
        if (length_) *length_ = 0;
    }
    MediaListOutput(const MediaListOutput&) = delete;
    MediaListOutput& operator=(const MediaListOutput&) = delete;
    char** data() { return data_ ? data_ : &scratchData_; }
    int32_t* length() { return length_ ? length_ : &scratchLength_; }
    void Keep() { kept_ = data_ != nullptr; }

private:
    char** data_;
    int32_t* length_;
    char* scratchData_ = nullptr;
    int32_t scratchLength_ = 0;
    bool kept_ = false;
};

// One conversion: what it converts into where, the media list it hands back,
// and the stage every file is written under. The stage is the context's while
// the conversion runs (the writers of each step name their files through it),
// and no longer once the run ends, before the stage takes away what a run that
// did not succeed wrote.
struct AnToIosRun {
    AnToIosRun(const char* name, bool business, const std::string& sourceFolder, const std::string& outputFolder,
               MediaListOutput& output, ProgressHandle progress)
        : name(name), business(business), sourceFolder(sourceFolder), outputFolder(outputFolder), output(output),
          progress(progress) {}
    ~AnToIosRun() { GetAnToIosContext().outputStage = nullptr; }
    AnToIosRun(const AnToIosRun&) = delete;
    AnToIosRun& operator=(const AnToIosRun&) = delete;
    const char* name;
    bool business;
    const std::string& sourceFolder;
    const std::string& outputFolder;
    MediaListOutput& output;
    ProgressHandle progress;
    OutputStage stage;
};

// Every file is written under its working name and takes its own only at the
// end: a stopped, failed or killed run leaves the folder as it was, and what a
// killed one left goes now.
uint32_t StageOutputs(AnToIosRun& run) {
    AnToIosContext& context = GetAnToIosContext();
    context.sourceFolder = run.sourceFolder;
    context.outputFolder = run.outputFolder;
    // Link-preview pictures of the older schema go beside the store as well.
    context.thumbnailFolder = run.outputFolder;
    context.progress = run.progress;
    SetBusinessConversion(run.business);
    std::error_code ignored;
    if (!run.outputFolder.empty()) CreateDirectoriesNoThrow(run.outputFolder, ignored);
    OutputStage::RemoveLeftovers(run.outputFolder);
    context.outputStage = &run.stage;
    return ResultCode::kSuccess;
}

// The chats of the Android store, their sessions and messages written a page
// of chats at a time.
uint32_t ConvertChats(AnToIosRun& run) {
    const uint32_t rc = GetAnChatListEx(run.business);
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    if (rc != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    RestoreProgressingAnToIos(100, 70);
    return ResultCode::kSuccess;
}

// The groups and their members, into the store the chats were written into.
uint32_t WriteGroups(AnToIosRun& run) {
    {
        SQLite3Wrapper store;
        uint32_t rc = OpenIosStore(IosStorePath(run.business), store);
        if (rc != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
        if (!CheckIsTableExist(store, kIosTablePrimaryKey)) {
            LogEx(kLogTag, LogLevel::kError, "Z_PRIMARYKEY table not exists!");
            return ResultCode::kPrepareFailed;
        }
        if ((rc = GenerateIOSGroupInfoDatabase(store)) != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
        RestoreProgressingAnToIos(100, 72);
        if ((rc = GenerateIOSGroupMemberDatabase(store)) != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
        RestoreProgressingAnToIos(100, 74);
        if ((rc = CloseIosStore(store, run.name)) != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    }
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    return ResultCode::kSuccess;
}

// The business app's labels and what they are put on; nothing for the other app.
uint32_t WriteLabels(AnToIosRun& run) {
    if (!run.business) return ResultCode::kSuccess;
    DbOneTableData labels;
    std::vector<AnLabelLink> links;
    AnChatIdMap chatJids;
    uint32_t rc = GetAnLabelData(labels, links, chatJids);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    if ((rc = GenerateIOSLabelDatabase(labels, links, chatJids)) != ResultCode::kSuccess)
        return AnToIosFailed(run.name, rc);
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    return ResultCode::kSuccess;
}

// The list of the media files the host copies, handed back with a success.
uint32_t ListMedia(AnToIosRun& run) {
    const uint32_t rc = run.business ? GenerateBusinessIOSMediaJsonData(run.output.data(), run.output.length())
                                     : GenerateIOSMediaJsonData(run.output.data(), run.output.length());
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    if (rc != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    RestoreProgressingAnToIos(100, 75);
    return ResultCode::kSuccess;
}

// Counters, last messages and key maxima, then the app's indexes: a store
// without them is one the app would misread, so their failure is the
// conversion's.
uint32_t FinishStore(AnToIosRun& run) {
    uint32_t rc = UptdateIOSWhatsAppTable(run.business);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    RestoreProgressingAnToIos(100, 90);
    if ((rc = CreateIosIndexes(run.business)) != ResultCode::kSuccess) return AnToIosFailed(run.name, rc);
    return ResultCode::kSuccess;
}

// Every file under its own name. The last look at a stop: once the files are
// in place the run has succeeded.
uint32_t Publish(AnToIosRun& run) {
    if (RunState::ShouldStop(run.name)) return ResultCode::kStopped;
    if (!run.stage.Commit()) return AnToIosFailed(run.name, ResultCode::kCloseFailed);
    return ResultCode::kSuccess;
}

uint32_t RunConversion(AnToIosRun& run) {
    using Step = uint32_t (*)(AnToIosRun&);
    // The first step that does not succeed ends the conversion with its code.
    const Step steps[] = {StageOutputs, ConvertChats, WriteGroups, WriteLabels, ListMedia, FinishStore, Publish};
    for (const Step step : steps)
        if (const uint32_t rc = step(run)) return rc;
    return ResultCode::kSuccess;
}

uint32_t RunEntry(const char* name, bool business, const std::string& sourceFolder, const std::string& outputFolder,
                  char** mediaJson, int32_t* mediaJsonLen, ProgressHandle progress) {
    FW_LOG_AS(name, LogLevel::kFlow, "Enter...");
    MediaListOutput output(mediaJson, mediaJsonLen);
    // What the host sees: a start, reports that only rise, once per whole
    // percent, and an end report however the conversion ends.
    RequestProgress report(progress);
    ProgressReport::Start(progress, 100, 0);
    uint32_t rc = ResultCode::kSuccess;
    try {
        FreshAnContext fresh;
        AnToIosRun run(name, business, sourceFolder, outputFolder, output, progress);
        rc = RunConversion(run);
    } catch (const std::exception& error) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Unexpected error: %s", error.what());
        rc = ResultCode::kArgumentMissing;
    } catch (...) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Unexpected error");
        rc = ResultCode::kArgumentMissing;
    }
    SetBusinessConversion(false);
    // A statement the stop cut short fails as it can; the run ends as the stop.
    rc = RunState::EndCode(name, rc);
    if (rc == ResultCode::kSuccess) {
        output.Keep();
        FW_LOG_AS(name, LogLevel::kFlow, "End...");
    }
    report.Finish(rc == ResultCode::kSuccess);
    return rc;
}

}  // namespace

uint32_t WhatsAppAndroidToIOSEx(const std::string& sourceFolder, const std::string& outputFolder, char** mediaJson,
                                int32_t* mediaJsonLen, ProgressHandle progress) {
    return RunEntry("WhatsAppAndroidToIOSEx", false, sourceFolder, outputFolder, mediaJson, mediaJsonLen, progress);
}

uint32_t WhatsAppBusinessAndroidToIOSEx(const std::string& sourceFolder, const std::string& outputFolder,
                                        char** mediaJson, int32_t* mediaJsonLen, ProgressHandle progress) {
    return RunEntry("WhatsAppBusinessAndroidToIOSEx", true, sourceFolder, outputFolder, mediaJson, mediaJsonLen,
                    progress);
}

bool IsBusinessConversion() { return g_isBusiness; }

void SetBusinessConversion(bool business) { g_isBusiness = business; }

std::string AnOutputWritePath(const std::string& name) {
    std::string path;
    if (!SafeJoinPath(GetAnToIosContext().outputFolder, name, path)) return std::string();
    return AnWorkingPath(path);
}

std::string IosStorePath(bool business) {
    return AnOutputWritePath(business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId);
}

uint32_t OpenIosStore(const std::string& path, SQLite3Wrapper& db) {
    db = SQLite3Wrapper(path);
    const bool opened = !path.empty() && SqlOk(db.OpenOutput()) &&
                        // Only the first statement on a new store decides its encoding.
                        SqlOk(db.Exec("PRAGMA encoding = 'UTF-8'")) && SqlOk(db.Exec("PRAGMA journal_mode=WAL;")) &&
                        SqlOk(db.Exec("PRAGMA synchronous=OFF;"));
    if (!opened) {
        LogEx(kLogTag, LogLevel::kError, "%s(%s): %s", "OpenDatabase", path.c_str(), db.GetErrorMessage().c_str());
        db.Close();
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t CloseIosStore(SQLite3Wrapper& db, const char* caller) {
    if (SqlOk(db.Close())) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(caller, LogLevel::kError, "Sqlite error message:{%s} !!! close failed: %s",
                   db.GetErrorMessage().c_str(), db.path.c_str());
    return ResultCode::kCloseFailed;
}

void RestoreProgressingAnToIos(double total, double current) {
    LogEx(kLogTag, LogLevel::kTrace, "%s:total(%f) current(%f)", "RestoreProgressingAnToIos", total, current);
    ProgressReport::Update(GetAnToIosContext().progress, total, current);
}

uint32_t GenerateIosDatabase(SQLite3Wrapper& anDb, bool firstPage, bool legacySchema, bool* metadataPending,
                             bool business) {
    static const char* const kName = "GenerateIosDatabase";
    (void)legacySchema;
    AnToIosContext& context = GetAnToIosContext();
    const std::string path = IosStorePath(business);
    if (firstPage) {
        // A log or shared-memory file of an earlier store would be read into the new one.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (path.empty() || RemoveFile(path + suffix)) continue;
            LogEx(kLogTag, LogLevel::kError, "Can not remove file:(%s)", (path + suffix).c_str());
            return static_cast<uint32_t>(-1);
        }
    }
    SQLite3Wrapper store;
    uint32_t rc = OpenIosStore(path, store);
    if (rc == ResultCode::kSuccess && firstPage) rc = InitIosDatabase(store);
    if (rc == ResultCode::kSuccess && firstPage) rc = GenerateIOSPrimaryKeyTable(store);
    // The Core Data metadata row: without the model's version hashes the app
    // does not take the store.
    if (rc == ResultCode::kSuccess && metadataPending && *metadataPending) {
        rc = GenerateIOSMetadataDatabase(store);
        *metadataPending = false;
    }
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kName, rc);

    if (context.chats.empty()) {
        // The placeholder session stands in for an empty chat list, and only
        // while the store has no session at all: written later, it would replace
        // the sessions of the pages before.
        if (store.CountRows(kIosTableChatSession) == 0 && (rc = NoMsgToSetIosDatabase(store)) != 0)
            return AnToIosFailed(kName, rc);
        return CloseIosStore(store, kName);
    }

    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = GenerateIOSChatSessionDatabase(store)) != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;

    // A chat that got no session (the server account, the status feed, a JID
    // that cannot be one) takes no messages: rows of no chat would be unreachable.
    std::vector<AnChatRecord> kept;
    kept.reserve(context.chats.size());
    for (AnChatRecord& chat : context.chats) {
        chat.sessionPk = LookupChatSessionPk(chat.jid);
        if (chat.sessionPk > 0) kept.push_back(std::move(chat));
    }
    context.chats = std::move(kept);

    const int32_t mediaItems = AssignMediaItemKeys();
    if ((rc = GenerateIOSMessageDatabase(anDb, store)) != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = GenerateIOSMediaItemDatabase(store, mediaItems)) != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    if ((rc = GenerateIOSMessageDataItemDatabase(store)) != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    return CloseIosStore(store, kName);
}

namespace {

// Whether a message gets a media item: media of a kind, a reply (the quote is
// in the item's metadata), a link preview or a text's preview picture, and a
// text or media row that carries a file, key, position or media value. A plain
// text gets none, sent or received, as the app keeps none for it (a reader
// would take an empty item for a media message); the Android "origin" of a
// text is no media origin.
bool HasMediaItem(const AnMessageRecord& message, const AnToIosContext& context) {
    if (message.kind == 13) return false;
    if (!message.quotedKeyId.empty() || !message.mediaUrl.empty() || !message.mediaCaption.empty() ||
        !message.mediaName.empty())
        return true;
    if (message.kind != 0 && message.kind != 1) return false;
    if (message.kind == 1 && message.mediaKind != 14) return true;
    return !message.mediaPath.empty() || !message.mediaKeyRecord.empty() || !message.mediaInfoRecord.empty() ||
           !message.mediaMimeType.empty() || !message.mediaHash.empty() || !message.vcardText.empty() ||
           !message.vcardList.empty() || !message.vcardBlob.empty() || message.latitude != 0 ||
           message.longitude != 0 || message.mediaDuration > 0 ||
           (!context.thumbnailMap.empty() && context.thumbnailMap.count(AnThumbnailKey(message)) != 0);
}

}  // namespace

int32_t AssignMediaItemKeys() {
    AnToIosContext& context = GetAnToIosContext();
    int32_t numbered = 0;
    for (AnChatRecord& chat : context.chats) {
        for (AnMessageRecord& message : chat.messages) {
            if (!HasMediaItem(message, context)) continue;
            message.mediaItemPk = context.nextMediaItemPk++;
            ++numbered;
        }
    }
    return numbered;
}

namespace {

// A session without messages keeps its date (the chat's sort time) and has no
// last message: NULL, not a key no row has.
constexpr const char* kSessionCountersSql =
    "UPDATE ZWACHATSESSION SET ZMESSAGECOUNTER = ?, ZLASTMESSAGE = ?, "
    "ZLASTMESSAGEDATE = ifnull(?, ZLASTMESSAGEDATE) WHERE Z_PK = ?";

bool PrepareSessionCounters(SQLite3Wrapper& db, SQLite3Statement& update) {
    update = db.CreateStatement(kSessionCountersSql);
    if (SqlOk(update.Code()) && update.IsPrepared()) return true;
    FW_LOG_FAIL_AS("UpdateChatSessionCounters", LogLevel::kFlow, "%s, sqlite statement prepare fail!",
                   db.GetErrorMessage().c_str());
    return false;
}

// The counters of one session through the prepared UPDATE (used again for
// every session of the final pass).
uint32_t StepSessionCounters(SQLite3Wrapper& db, SQLite3Statement& update, int64_t chatPk, int64_t lastMessagePk,
                             int64_t counter, const double* lastMessageDate) {
    update.Reset();
    if (!SqlOk(update.BindInt64(1, counter, "ZMESSAGECOUNTER")) ||
        !SqlOk(update.BindInt64OrNull(2, lastMessagePk, true)) ||
        !SqlOk(lastMessageDate ? update.BindDouble(3, *lastMessageDate) : update.BindNull(3)) ||
        !SqlOk(update.BindInt64(4, chatPk, "Z_PK")) || update.Next() != StepOutcome::kEnd) {
        FW_LOG_FAIL_AS("UpdateChatSessionCounters", LogLevel::kFlow, "%s, update chatsession fail!",
                       db.GetErrorMessage().c_str());
        return ResultCode::kStepFailed;
    }
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t UpdateChatSessionCounters(SQLite3Wrapper& db, int64_t chatPk, int64_t lastMessagePk, int64_t counter,
                                   const double* lastMessageDate) {
    SQLite3Statement update;
    if (!PrepareSessionCounters(db, update)) return ResultCode::kPrepareFailed;
    return StepSessionCounters(db, update, chatPk, lastMessagePk, counter, lastMessageDate);
}

namespace {

// The messages of one chat session in the order of their times: ZSORT 1, 2, ...
// (renumbered only where the rows came in another order), the newest as the
// session's last message, the counter one past the largest ZSORT, as the app
// numbers its own. A session without messages keeps counter 0.
uint32_t FinishSessionOrder(SQLite3Wrapper& store, int64_t sessionPk, std::vector<MessageSortKey>* keys,
                            SQLite3Statement& renumber, SQLite3Statement& markLast, SQLite3Statement& counters) {
    static const char* const kName = "UptdateIOSWhatsAppTable";
    if (!keys || keys->empty()) return StepSessionCounters(store, counters, sessionPk, 0, 0, nullptr);
    if (SortMessageKeys(*keys)) {
        int64_t sort = 0;
        for (const MessageSortKey& key : *keys) {
            renumber.Reset();
            if (!SqlOk(renumber.BindInt64(1, ++sort)) || !SqlOk(renumber.BindInt64(2, key.pk)) ||
                renumber.Next() != StepOutcome::kEnd) {
                FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! cannot reorder message %lld",
                               store.GetErrorMessage().c_str(), static_cast<long long>(key.pk));
                return ResultCode::kStepFailed;
            }
        }
    }
    const MessageSortKey newest = keys->back();
    // The session's inverse of ZLASTMESSAGE: on its last message only.
    markLast.Reset();
    if (!SqlOk(markLast.BindInt64(1, sessionPk)) || !SqlOk(markLast.BindInt64(2, newest.pk)) ||
        markLast.Next() != StepOutcome::kEnd) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! cannot mark the last message",
                       store.GetErrorMessage().c_str());
        return ResultCode::kStepFailed;
    }
    const double lastDate = UnixMsToAppleTime(newest.time);
    const int64_t counter = static_cast<int64_t>(keys->size()) + 1;
    std::vector<MessageSortKey>().swap(*keys);
    return StepSessionCounters(store, counters, sessionPk, newest.pk, counter, &lastDate);
}

}  // namespace

uint32_t CreateIosIndexes(bool business) {
    static const char* const kName = "CreateIosIndexes";
    SQLite3Wrapper store;
    uint32_t rc = OpenIosStore(IosStorePath(business), store);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    rc = TargetStoreLoad::CreateIndexes(store, WhatsappIosSchema::ChatStorageIndexStatements(), kName,
                                        GetAnToIosContext().progress, 90, 99);
    const uint32_t closed = CloseIosStore(store, kName);
    return rc != ResultCode::kSuccess ? rc : closed;
}

uint32_t UptdateIOSWhatsAppTable(bool business) {
    static const char* const kName = "UptdateIOSWhatsAppTable";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    AnToIosContext& context = GetAnToIosContext();
    SQLite3Wrapper store;
    uint32_t rc = OpenIosStore(IosStorePath(business), store);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    {
        SQLite3Transaction transaction(store);
        if (!SqlOk(transaction.BeginResult())) return AnToIosFailed(kName, ResultCode::kStepFailed);
        SQLite3Statement sessions;
        SQLite3Statement renumber;
        SQLite3Statement markLast;
        SQLite3Statement counters;
        if (!PrepareOrLog(store, "SELECT Z_PK FROM ZWACHATSESSION", kName, sessions) ||
            !PrepareOrLog(store, "UPDATE ZWAMESSAGE SET ZSORT = ? WHERE Z_PK = ?", kName, renumber) ||
            !PrepareOrLog(store, "UPDATE ZWAMESSAGE SET ZLASTSESSION = ? WHERE Z_PK = ?", kName, markLast) ||
            !PrepareSessionCounters(store, counters))
            return ResultCode::kPrepareFailed;
        const int64_t chatCount = store.CountRows(kIosTableChatSession);
        FW_LOG_AS(kName, LogLevel::kFlow, "Ios database total chat count is %lld", static_cast<long long>(chatCount));
        std::vector<int64_t> sessionPks;
        if (const uint32_t code = ForEachRow(
                sessions, [&](SQLite3Statement& row) { sessionPks.push_back(row.ColumnInt64(0)); },
                [&] { return AnToIosFailed(kName, ResultCode::kQueryFailed); }))
            return code;
        AnLoopProgress sessionsDone;
        for (size_t i = 0; i < sessionPks.size(); ++i) {
            if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
            auto keys = context.messageOrder.find(sessionPks[i]);
            rc = FinishSessionOrder(store, sessionPks[i], keys == context.messageOrder.end() ? nullptr : &keys->second,
                                    renumber, markLast, counters);
            if (rc != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
            if (chatCount > 0) sessionsDone.Report(75.0 + 10.0 * static_cast<double>(i + 1) / chatCount);
        }
        FW_LOG_AS(kName, LogLevel::kFlow, "Start to update ios database primary key");
        // Every entity's Z_MAX is its largest key in use: below it, Core Data
        // would hand out keys that rows already hold.
        // The five the app relies on most first, each reported; then the rest.
        static const std::pair<const char*, const char*> kReported[] = {{"WAChatSession", "ZWACHATSESSION"},
                                                                        {"WAMessage", "ZWAMESSAGE"},
                                                                        {"WAGroupInfo", "ZWAGROUPINFO"},
                                                                        {"WAGroupMember", "ZWAGROUPMEMBER"},
                                                                        {"WAMediaItem", "ZWAMEDIAITEM"}};
        double progress = 85;
        for (const auto& entity : kReported) {
            if ((rc = UpdateIOSEntityMaxKey(store, entity.first, entity.second)) != ResultCode::kSuccess)
                return AnToIosFailed(kName, rc);
            RestoreProgressingAnToIos(100, progress++);
        }
        for (const WhatsappIosSchema::EntityTable& entity : WhatsappIosSchema::EntityTables()) {
            if ((rc = UpdateIOSEntityMaxKey(store, entity.entity, entity.table)) != ResultCode::kSuccess)
                return AnToIosFailed(kName, rc);
        }
        sessions.Finalize();
        renumber.Finalize();
        markLast.Finalize();
        counters.Finalize();
        if (!SqlOk(transaction.Commit())) return AnToIosFailed(kName, ResultCode::kStepFailed);
    }
    if ((rc = CloseIosStore(store, kName)) != ResultCode::kSuccess) return rc;
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}
