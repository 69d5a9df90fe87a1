#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <system_error>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/ConversionDriverSteps.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"
#include "platform/PlatformMemory.h"

namespace WhatsappAn2iOS {

namespace {

// Where the time of a conversion goes (300,000 messages over 2,000 chats took
// 4.2 s; 30,000 thumbnails of 3 KB 1.7 s more): the set-up (1 and 2) and the
// chats (one percent) next to nothing; a thumbnail file, by the rows read, as
// long as some four messages take from their reading to their indexes; of the
// messages' time the batches 36 %, the steps after the last batch 4 %, the
// index build the rest.
constexpr double kSetUpTo = 2;
constexpr double kThumbnailWeight = 4;
constexpr double kChatsShare = 1;
constexpr double kBatchesPart = 0.36;
constexpr double kClosingPart = 0.04;
constexpr double kIndexesTo = 99;

// The Core Data entities of ChatStorage.sqlite in Z_ENT order.
const char* const kEntityNames[] = {"WABlackListItem",      "WAChatProperties", "WAChatPushConfig",
                                    "WAChatSession",        "WAGroupInfo",      "WAGroupMember",
                                    "WAGroupMembersChange", "WAMediaItem",      "WAMessage",
                                    "WAMessageDataItem",    "WAMessageInfo",    "WAProfilePictureItem",
                                    "WAProfilePushName",    "WAVCardMention",   "WAZ1PaymentTransaction"};

}  // namespace

RestoreAn2iOSWhatsapp::RestoreAn2iOSWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                                             ProgressHandle progress)
    : RestoreAn2iOSWhatsapp(sourceFolder, outputFolder, progress,
                            Flavour{false, kWhatsappChatStorageFileId, nullptr,
                                    &WhatsappIosSchema::ChatStorageStatements(), "WhatsappAn2iOS::RestoreAn2iOSWhatsapp"}) {}

RestoreAn2iOSWhatsapp::RestoreAn2iOSWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                                             ProgressHandle progress, const Flavour& flavour)
    : ConversionDriver(sourceFolder, outputFolder, progress, flavour, false) {
    an_manager_.parser.data_manager = &data_manager_;
}

uint32_t RestoreAn2iOSWhatsapp::_InitObjectResource() {
    const std::string name = _Name("_InitObjectResource");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    using ConversionDriverSteps::SetUpStep;
    // The thumbnails are written once both stores are ready, so that their
    // progress (2 to 25) follows the 1 and 2 of the stores instead of coming
    // before them.
    uint32_t rc = SetUpStep(flavour_.logName, name, [this] { return _InitSrcDatabase(); }, "Initialize Src failed.",
                            progress_, 1);
    if (rc == ResultCode::kSuccess)
        rc = SetUpStep(flavour_.logName, name, [this] { return _InitDstDatabase(); }, "Initialize Dst failed.",
                       progress_, 2);
    if (rc == ResultCode::kSuccess && _StopRequested("_InitObjectResource")) rc = ResultCode::kStopped;
    if (rc == ResultCode::kSuccess) {
        rc = an_manager_.has_message_table ? _GetAnMsgThumb() : _GetAnMsgThumbs();
        if (rc != ResultCode::kSuccess && rc != ResultCode::kStopped)
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Get Thumb File failed.");
    }
    if (rc != ResultCode::kSuccess) {
        _ReportOutputFolder("_InitObjectResource", rc);
        return rc;
    }
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_InitSrcDatabase() {
    const std::string name = _Name("_InitSrcDatabase");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    const std::string path = AndroidBackupLayout::MessageStore(data_manager_.sourceFolder);
    std::filesystem::path file;
    std::error_code ec;
    if (!TryMakeFsPath(path, file) || !std::filesystem::is_regular_file(file, ec)) {
        FW_LOG_RAW(LogLevel::kError, "File(%s) not found.", path.c_str());
        return ResultCode::kNotFound;
    }
    // Opened read-only after checking that it is a whole SQLite store: the
    // source is never changed, and a truncated copy fails here, not halfway.
    uint32_t rc = an_manager_.OpenSourceStore(path);
    if (rc != ResultCode::kSuccess) {
        // A message table that cannot be read has named itself.
        if (rc != ResultCode::kQueryFailed)
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError,
                           "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                           data_manager_.sourceDb.GetErrorMessage().c_str(), path.c_str());
        return rc;
    }
    // Another app's store fails here, by name, not on the first table it lacks.
    if (!WhatsAppStoreKind::IsAndroidStore(data_manager_.sourceDb, path, name.c_str()))
        return ResultCode::kPrepareFailed;
    const bool newSchema = an_manager_.has_message_table;
    // A store already in the output folder (an earlier conversion's) is not
    // written into: 1301 before any thumbnail of this run replaces one of its.
    std::filesystem::path target;
    std::error_code exists;
    if (TryMakeFsPath(data_manager_.destinationFolder, target) &&
        std::filesystem::exists(target / flavour_.storeFileId, exists)) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "A store is already in the output folder: %s",
                       FsPathToUtf8(target / flavour_.storeFileId).c_str());
        return ResultCode::kSchemaCreateFailed;
    }
    // A count that fails is a store that cannot be read: with a total of 0 no
    // batch would run, and an empty history would pass for the whole one.
    rc = _GetNeedDealMessageCount(newSchema ? "SELECT count(*) as count FROM message"
                                            : "SELECT count(*) as count FROM messages");
    if (rc != ResultCode::kSuccess) return rc;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_GetChatJid() {
    const std::string name = _Name("_GetChatJid");
    return ForEachRow(
        data_manager_.sourceDb, "SELECT c._id, j.raw_string FROM chat c JOIN jid j on c.jid_row_id = j._id",
        [this](SQLite3Statement& statement) {
            SQLite3Row row = statement.GetRow();
            data_manager_.chatJidMap[static_cast<int32_t>(row.GetInt64("_id"))] = row.GetText("raw_string");
        },
        name.c_str());
}

void RestoreAn2iOSWhatsapp::_PlanProgress(int64_t thumbnails) {
    const double thumbnailWork = kThumbnailWeight * static_cast<double>(std::max<int64_t>(thumbnails, 0));
    const double messageWork = static_cast<uint32_t>(data_manager_.messageTotal);
    const double work = thumbnailWork + messageWork;
    const double rest = kIndexesTo - kSetUpTo - kChatsShare;
    thumbnails_progress_ = {kSetUpTo, kSetUpTo + (work > 0 ? rest * thumbnailWork / work : 0)};
    an_manager_.parser_progress = {thumbnails_progress_.to, thumbnails_progress_.to + kChatsShare};
    const double messages = kIndexesTo - an_manager_.parser_progress.to;
    batches_progress_ = {an_manager_.parser_progress.to, an_manager_.parser_progress.to + messages * kBatchesPart};
    ios_manager_.convert_progress = {batches_progress_.to, batches_progress_.to + messages * kClosingPart};
    indexes_progress_ = {ios_manager_.convert_progress.to, kIndexesTo};
}

int32_t RestoreAn2iOSWhatsapp::_WriteBytesToFile(const std::vector<char>& bytes, const std::string& path) {
    return WriteBytesToFile(bytes, path);
}

void RestoreAn2iOSWhatsapp::_WriteThumbnail(const std::vector<char>& blob, const std::string& keyId,
                                            const std::string& chatJid, int64_t fromMe, int32_t& number) {
    if (blob.empty() || keyId.empty() || chatJid.empty()) return;
    std::string path;
    std::filesystem::path folder;
    if (TryMakeFsPath(data_manager_.destinationFolder, folder))
        path = FsPathToUtf8(folder / FormatString("%d.thumb", number));
    // Written under its working name; the list names it where it will be.
    if (!path.empty() && _WriteBytesToFile(blob, data_manager_.outputs.Stage(path)) == 0) {
        WhatsappDataStorage::ThumbnailPaths& entry =
            data_manager_.thumbnailMap[WhatsappDataManager::ThumbnailKey(chatJid, fromMe, keyId)];
        entry.local_path = path;
        entry.ios_path = data_manager_.GetIOSMediaRelativePath(path, chatJid);
    } else if (!path.empty()) {
        data_manager_.outputs.Unstage(path);
    }
    ++number;
}

uint32_t RestoreAn2iOSWhatsapp::_GetAnMsgThumb() {
    const std::string name = _Name("_GetAnMsgThumb");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    SQLite3Wrapper& db = data_manager_.sourceDb;
    // Every message of the newer table finds its chat through this map: one read
    // in part would leave the messages of the chats it lacks out.
    if (const uint32_t code = _GetChatJid()) return code;

    // A store without the table has no thumbnails; one whose table cannot be
    // counted cannot be read either, and would pass for one without them.
    int64_t count = 0;
    {
        SQLite3Statement counter = db.CreateStatement("SELECT count(*) AS thumb_count FROM message_thumbnail");
        if (!SqlOk(counter.Code())) {
            FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Sqlite error message:{%s} !!! ", db.GetErrorMessage().c_str());
        } else if (const uint32_t code = ForEachRow(counter, [&count](SQLite3Statement& row) {
                       count = row.GetRow().GetInt64("thumb_count");
                   }, [this, &name] { return _ThumbnailReadFailed(name); })) {
            return code;
        }
    }
    _PlanProgress(count);
    if (count <= 0) return ResultCode::kSuccess;

    SQLite3Statement lookup;
    if (!PrepareOrLog(db, "SELECT chat_row_id,key_id,from_me FROM message where _id = ?", name, lookup)) return ResultCode::kPrepareFailed;
    SQLite3Statement thumbnails;
    if (!PrepareOrLog(db, "SELECT * FROM message_thumbnail", name, thumbnails)) return ResultCode::kPrepareFailed;
    int32_t number = 0;
    int64_t rows = 0;
    const uint32_t read = ForEachRow(thumbnails, [&](SQLite3Statement& thumbnail) -> uint32_t {
        if (_StopRequested("_GetAnMsgThumb")) return ResultCode::kStopped;
        ++rows;
        SQLite3Row row = thumbnail.GetRow();
        std::string keyId;
        std::string chatJid;
        int64_t fromMe = 0;
        lookup.Reset();
        if (!SqlOk(lookup.BindInt64(1, row.GetInt64("message_row_id"), "message_row_id"))) {
            LogBindFailed(name.c_str());
        } else {
            const uint32_t found = ForEachRow(lookup, [&](SQLite3Statement& message) {
                const int32_t chatId = message.GetColumnInt(0);
                auto jid = data_manager_.chatJidMap.find(chatId);
                if (jid != data_manager_.chatJidMap.end()) chatJid = jid->second;
                keyId = message.GetColumnString(1);
                fromMe = message.ColumnInt64(2);
                return RowWalk::kEnough;
            }, [this, &name] { return _ThumbnailReadFailed(name); });
            lookup.Reset();
            if (found != ResultCode::kSuccess) return found;
        }
        _WriteThumbnail(row.GetBlob("thumbnail"), keyId, chatJid, fromMe, number);
        ProgressReport::Update(progress_, 100,
                               thumbnails_progress_.At(std::min(1.0, rows / static_cast<double>(count))));
        return ResultCode::kSuccess;
    }, [this, &name] { return _ThumbnailReadFailed(name); });
    if (read != ResultCode::kSuccess) return read;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_GetAnMsgThumbs() {
    const std::string name = _Name("_GetAnMsgThumbs");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    SQLite3Wrapper& db = data_manager_.sourceDb;
    int64_t count = 0;
    {
        SQLite3Statement counter;
        if (!PrepareOrLog(db, "SELECT count(*) AS thumb_count FROM message_thumbnails", name, counter)) return ResultCode::kPrepareFailed;
        if (counter.Next() == StepOutcome::kRow) count = counter.GetRow().GetInt64("thumb_count");
    }
    _PlanProgress(count);
    SQLite3Statement thumbnails;
    if (!PrepareOrLog(db, "SELECT * FROM message_thumbnails", name, thumbnails)) return ResultCode::kPrepareFailed;
    int32_t number = 0;
    int64_t rows = 0;
    const uint32_t read = ForEachRow(thumbnails, [&](SQLite3Statement& thumbnail) -> uint32_t {
        if (_StopRequested("_GetAnMsgThumbs")) return ResultCode::kStopped;
        ++rows;
        SQLite3Row row = thumbnail.GetRow();
        _WriteThumbnail(row.GetBlob("thumbnail"), row.GetText("key_id"), row.GetText("key_remote_jid"),
                        row.GetInt64("key_from_me"), number);
        // A count of 0 here means the rows appeared after counting; report none.
        if (count > 0)
            ProgressReport::Update(progress_, 100,
                                   thumbnails_progress_.At(std::min(1.0, rows / static_cast<double>(count))));
        return ResultCode::kSuccess;
    }, [this, &name] { return _ThumbnailReadFailed(name); });
    if (read != ResultCode::kSuccess) return read;
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_ThumbnailReadFailed(const std::string& name) {
    if (RunState::StopRequested()) return ResultCode::kStopped;  // the read was broken off
    return LogQueryFailed(name.c_str(), data_manager_.sourceDb);
}

uint32_t RestoreAn2iOSWhatsapp::_GetNeedDealMessageCount(const std::string& sql) {
    const std::string name = _Name("_GetNeedDealMessageCount");
    SQLite3Wrapper& db = data_manager_.sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, sql, name, statement)) return ResultCode::kPrepareFailed;
    switch (statement.Next()) {
    case StepOutcome::kRow:
        data_manager_.messageTotal = static_cast<int32_t>(statement.GetRow().GetInt64("count"));
        return ResultCode::kSuccess;
    case StepOutcome::kEnd:
        return ResultCode::kSuccess;
    case StepOutcome::kFailed:
        break;
    }
    return LogQueryFailed(name.c_str(), db);
}

uint32_t RestoreAn2iOSWhatsapp::_InitDstDatabase() {
    const std::string name = _Name("_InitDstDatabase");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    std::string path;
    std::filesystem::path folder;
    if (TryMakeFsPath(data_manager_.destinationFolder, folder)) path = FsPathToUtf8(folder / flavour_.storeFileId);
    SQLite3Wrapper& db = data_manager_.targetDb;
    // What a killed run left under working names is no one's output. Every file
    // is written under its working name and takes its own only once the
    // conversion is done, the store last: a store under its final name (which
    // the source check refuses to write over) is always a finished one, with
    // its thumbnails and labels store beside it.
    OutputStage::RemoveLeftovers(data_manager_.destinationFolder);
    const std::string working = path.empty() ? path : data_manager_.outputs.StageLast(path);
    if (const uint32_t created = TargetStoreLoad::Create(db, working, *flavour_.statements, name)) return created;
    // The store is UTF-8, as the app's own: its texts go in as the UTF-16
    // store it once was would have kept them.
    db.validUtf8Texts = true;
    const uint32_t rc = _InitIOSDatabasePrimaryKey();
    if (rc == ResultCode::kSuccess) TargetStoreLoad::BeginRows(db, name);
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "End...");
    return rc;
}

uint32_t RestoreAn2iOSWhatsapp::_InitIOSDatabasePrimaryKey() {
    int32_t entity = 0;
    for (const char* entityName : kEntityNames)
        data_manager_.entityMap.emplace(entityName, WhatsappDataStorage::PrimaryKeyEntry{++entity, 0, 0});
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_RunRestore(char** outData, int32_t* outLength) {
    const std::string name = _Name("_RunRestore");
    FW_LOG_AS(name.c_str(), LogLevel::kFlow, "Enter...");
    if (_StopRequested("_RunRestore")) return ResultCode::kStopped;
    uint32_t rc = an_manager_.Parser();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Parser failed.");
        return rc;
    }
    rc = _ConvertBatches(name);
    if (rc != ResultCode::kSuccess) {
        _ReportOutputFolder("_RunRestore", rc);
        return rc;
    }
    if ((rc = _CheckMessagesWritten(name)) != ResultCode::kSuccess) return rc;
    // The last batch is written and let go (with the records kept for a next
    // one), but the heap would keep its pages while the media list's text and
    // the host's copy of it, which grow with the number of media files, took
    // fresh ones: the pages go back first.
    data_manager_.DropMessageRecords();
    PlatformReleaseFreeHeap();
    rc = _FinishRestore(
        name, [this, &name] { return _WriteClosingSteps(name); }, outData, outLength,
        [this, &name] { return _MakeOutputsFinal(name); });
    _ReportOutputFolder("_RunRestore", rc);
    return rc;
}

uint32_t RestoreAn2iOSWhatsapp::_ConvertBatches(const std::string& name) {
    ProgressReport::Update(progress_, 100, batches_progress_.from);
    WhatsappDataManager& dm = data_manager_;
    return ConversionDriverSteps::RunBatches(
        flavour_.logName, name, dm, [this] { return an_manager_.ParserProtected(); },
        [this] { return ios_manager_.ConvertProtected(); },
        [this, &dm] {
            // By the rows read: rows the store holds but the conversion leaves
            // out (calls, status) take their time too.
            ProgressReport::Update(
                progress_, 100,
                batches_progress_.At(std::min(1.0, dm.readOffset / static_cast<double>(dm.messageTotal))));
        });
}

uint32_t RestoreAn2iOSWhatsapp::_CheckMessagesWritten(const std::string& name) const {
    // Messages of chats that are written were found in the source, yet not one
    // was written: the store would hand the host an empty history as a success.
    const WhatsappDataManager& dm = data_manager_;
    int64_t expected = 0;
    for (const auto& chat : dm.chats)
        if (chat.second->convert) expected += chat.second->messageCount;
    if (expected > 0 && dm.convertedCount == 0) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError,
                       "%lld messages of written chats were found, none was written",
                       static_cast<long long>(expected));
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t RestoreAn2iOSWhatsapp::_WriteClosingSteps(const std::string& name) {
    const uint32_t code = ios_manager_.Convert();
    if (code != ResultCode::kSuccess) return code;
    return TargetStoreLoad::CreateIndexes(data_manager_.targetDb, WhatsappIosSchema::ChatStorageIndexStatements(), name,
                                          progress_, indexes_progress_.from, indexes_progress_.to);
}

}  // namespace WhatsappAn2iOS
