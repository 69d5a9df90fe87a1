#include "custom_src/line/IosLineDataConverter.h"

#include <algorithm>

#include "common/FileUtils.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/line/IosLineSchema.h"

namespace {

constexpr const char* kInit = "IosLineDataConverter::Init";
constexpr const char* kConvert = "IosLineDataConverter::Convert";
constexpr const char* kCreateDatabase = "IosLineDataConverter::_CreateDatabase";

constexpr double kAppleEpochSeconds = 978307200.0;

// The Core Data entities of Line.sqlite, by table, in the order that numbers
// them: Z_PRIMARYKEY keys its counters by these names, as the app's stores do.
// Join and bookkeeping tables are no entities and get no row.
constexpr std::pair<const char*, const char*> kEntities[] = {
    {"ZCHAT", "Chat"},
    {"ZCHATMETADATA", "ChatMetadata"},
    {"ZCONTACT", "Contact"},
    {"ZGROUP", "Group"},
    {"ZMESSAGE", "Message"},
    {"ZMESSAGEMETADATA", "MessageMetadata"},
    {"ZMETADATA", "Metadata"},
    {"ZMYHOMEGROUP", "MyHomeGroup"},
    {"ZNOTIFICATION", "Notification"},
    {"ZSNS", "SNS"},
    {"ZSTICKERPACKAGE", "StickerPackage"},
    {"ZUSER", "User"},
};

// The Core Data columns every entity row begins with: its cells 0, 1 and 2.
void PutEntityColumns(TableCells& row, int64_t pk, int32_t entity) {
    row.SetInt(0, pk);
    row.SetInt(1, entity);
    row.SetInt(2, 1);
}

}  // namespace

IosLineDataConverter::IosLineDataConverter(LineData::Store* store, const std::string& out_folder,
                                           ProgressHandle progress)
    : LineDataConverter(store, progress, out_folder),
      msg_db_path_(JoinPath(out_folder, kLineIosDbName)),
      group_db_path_(JoinPath(out_folder, kLineIosGroupDbName)),
      attachment_map_path_(JoinPath(out_folder, kLineAttachmentMapName)) {}

IosLineDataConverter::~IosLineDataConverter() = default;

uint32_t IosLineDataConverter::_WriteRows(TableWriter& writer, const std::vector<SQLite3Row>& rows) {
    uint32_t result = writer.Begin();
    for (size_t i = 0; result == ResultCode::kSuccess && i < rows.size(); ++i) result = writer.Insert(rows[i]);
    return result == ResultCode::kSuccess ? writer.Commit() : result;
}

IosLineDataConverter::CellRows::CellRows(TableWriter& writer, std::vector<std::string> columns)
    : writer_(writer), row_(std::move(columns)), result_(writer.Begin()) {}

TableCells& IosLineDataConverter::CellRows::Next() {
    row_.Clear();
    return row_;
}

bool IosLineDataConverter::CellRows::Put() {
    if (result_ == ResultCode::kSuccess) result_ = writer_.Insert(row_);
    return result_ == ResultCode::kSuccess;
}

uint32_t IosLineDataConverter::CellRows::Finish() {
    return result_ == ResultCode::kSuccess ? writer_.Commit() : result_;
}

double IosLineDataConverter::_ConvertTime(int64_t unixMs) {
    return static_cast<double>(unixMs) / 1000.0 - kAppleEpochSeconds;
}

int32_t IosLineDataConverter::_ConvertChatType(int32_t type) {
    switch (type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 100;
        default: return 0;
    }
}

// --- Init ------------------------------------------------------------------------

uint32_t IosLineDataConverter::Init() {
    initialized_ = false;
    // What lies at the files' places is looked at before anything is written:
    // an earlier run's files give way when the conversion is done, anything
    // else stops it here.
    if (!_PlaceFree(kInit, msg_db_path_, true) ||
        (store_->extra_groups && !_PlaceFree(kInit, group_db_path_, true)))
        return ResultCode::kStoreOpenFailed;
    if (!_PlaceFree(kInit, attachment_map_path_, false)) return ResultCode::kFileOpenFailed;
    msg_db_.Close();
    msg_db_ = SQLite3Wrapper(outputs_.Stage(msg_db_path_));
    if (msg_db_.OpenOutput() != 0) {
        FW_LOG_FAIL_AS(kInit, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} open failed",
                       msg_db_.GetErrorMessage().c_str(), msg_db_path_.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    if (store_->extra_groups) {
        const uint32_t opened = _InitGroupDb();
        if (opened != ResultCode::kSuccess) return opened;
    }
    const uint32_t created = _CreateDatabase();
    if (created != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kInit, LogLevel::kError, "Create ios database failed!");
        return created;
    }
    _InitPrimaryKey();
    _MakeEmptyLogs();
    initialized_ = true;
    return ResultCode::kSuccess;
}

uint32_t IosLineDataConverter::_CreateDatabase() {
    // ZMESSAGE's indexes are made once its rows are in: built from the sorted
    // rows they cost a fraction of keeping them up to date row by row. (Their
    // entries then follow the other tables' in sqlite_master, which no reader
    // goes by.)
    LineSchemaList schema = LineStoreSchema();
    for (LineSchemaTable& table : schema) {
        if (table.table != "ZMESSAGE") continue;
        message_indexes_.push_back({table.table, {table.statements.begin() + 1, table.statements.end()}});
        table.statements.resize(1);
    }
    // UTF-8, as Core Data makes its stores: a UTF-16 store (the open call's
    // default) doubles every indexed text. The texts go in as they would into
    // a UTF-16 one.
    msg_db_.ExecList({"PRAGMA encoding = 'UTF-8'"});
    msg_db_.validUtf8Texts = true;
    uint32_t result = ExecuteLineSchema(msg_db_, schema, kCreateDatabase);
    if (result != ResultCode::kSuccess) return result;
    // The rows go in with the rollback journal in memory: a new store of our
    // own needs no journal on the disk, and a write-ahead log would take every
    // page twice. The store is put into WAL mode, as the app keeps it, when the
    // rows are in.
    // Nor does it need each commit on the disk before the next step: the
    // stores are of use only once the conversion is done.
    msg_db_.ExecList({"PRAGMA user_version = 2", "PRAGMA cache_size = -16384", "PRAGMA synchronous = OFF"});
    SetJournalMode(msg_db_, "memory");
    if (!store_->extra_groups) return ResultCode::kSuccess;
    group_db_.ExecList({"PRAGMA auto_vacuum=1;", "PRAGMA synchronous = OFF"});
    result = ExecuteLineSchema(group_db_, GroupStoreSchema(), kCreateDatabase);
    if (result != ResultCode::kSuccess) return result;
    SetJournalMode(group_db_, "memory");
    return ResultCode::kSuccess;
}

void IosLineDataConverter::_InitPrimaryKey() {
    int32_t number = 0;
    for (const LineSchemaTable& table : LineStoreSchema()) {
        ++number;
        LineEntityEntry entry;
        entry.Z_ENT = number;
        for (const auto& entity : kEntities)
            if (table.table == entity.first) entry.name = entity.second;
        entities_.emplace(table.table, entry);
    }
}

// --- Convert ---------------------------------------------------------------------

uint32_t IosLineDataConverter::Convert() {
    if (!initialized_) {
        FW_LOG_FAIL_AS(kConvert, LogLevel::kWarning, "Converter not init, msg_db_ is {%s}", msg_db_.path.c_str());
        return ResultCode::kLineConverterNotInitialised;
    }
    for (const auto& user : store_->users) last_user_key_ = std::max(last_user_key_, user.second->local_id);

    struct Step {
        uint32_t (IosLineDataConverter::*write)();
        bool groupsOnly;
        const char* success;
        const char* failed;
        double progress;  // 0: none
    };
    // The messages come first: a reader that streams them learns the chats'
    // newest messages, the senders' users and the rooms while they are written.
    const Step steps[] = {
        {&IosLineDataConverter::_ConvertMsg, false, "Convert message table success.", "Convert message failed!", 88},
        {&IosLineDataConverter::_ConvertChat, false, "Convert chat table success.", "Convert chat failed!", 89},
        {&IosLineDataConverter::_ConvertUser, false, "Convert user table success.", "Convert user failed!", 90},
        {&IosLineDataConverter::_ConvertGroup, false, "Convert group table success.", "Convert group failed!", 91},
        {&IosLineDataConverter::_ConvertExtraGroup, true, "Convert extra group table success.",
         "Convert extra group failed!", 92},
        {&IosLineDataConverter::_ConvertMembers, true, "Convert extra group members table success.",
         "Convert extra group members failed!", 93},
        {&IosLineDataConverter::_ConMetaData, false, "Convert metadata table success.", "Convert metadata failed!", 94},
        {&IosLineDataConverter::_GenPrimaryKey, false, "Convert Generate primary key table success.",
         "Generate primary key failed!", 95},
        {&IosLineDataConverter::_ConvertAttachmentPath, false, "Convert attachment path success.",
         "Convert attachment path failed!", 0},
    };
    for (const Step& step : steps) {
        if (step.groupsOnly && !store_->extra_groups) continue;
        if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
        const uint32_t result = (this->*step.write)();
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "%s", step.failed);
            return result;
        }
        FW_LOG_AS(kConvert, LogLevel::kFlow, "%s", step.success);
        if (step.progress > 0) ProgressReport::Update(progress_, 100, step.progress);
    }
    // Closed, a store in WAL mode has its log folded in; then every file takes its name.
    for (SQLite3Wrapper* db : {&group_db_, &msg_db_}) {
        if (SqlOk(db->Close())) continue;
        FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} close failed",
                       db->GetErrorMessage().c_str(), db->path.c_str());
        return ResultCode::kCloseFailed;
    }
    return _PublishOutputs(kConvert);
}

uint32_t IosLineDataConverter::_ConvertChat() {
    enum : size_t {
        kPk, kEnt, kOpt, kAlert, kEnable, kLastReceived, kReadUpTo, kReadUpToSynced, kType, kUnread, kLastUpdated,
        kInputText, kLastMessage, kMid
    };
    TableWriter writer(msg_db_, "ZCHAT", "IosLineDataConverter::_ConvertChat");
    CellRows rows(writer, {"Z_PK", "Z_ENT", "Z_OPT", "ZALERT", "ZENABLE", "ZLASTRECEIVEDMESSAGEID", "ZREADUPTOMESSAGEID",
                           "ZREADUPTOMESSAGEIDSYNCED", "ZTYPE", "ZUNREAD", "ZLASTUPDATED", "ZINPUTTEXT", "ZLASTMESSAGE",
                           "ZMID"});
    LineEntityEntry& entity = entities_["ZCHAT"];
    for (const auto& entry : store_->chats) {
        const LineData::Chat& chat = *entry.second;
        TableCells& row = rows.Next();
        PutEntityColumns(row, chat.local_id, entity.Z_ENT);
        // 1: the chat's alerts are on, as on the Android side (and as every row
        // written without a source value carries). Written as it stands, so the
        // setting comes back unchanged from the iOS store.
        row.SetInt(kAlert, chat.is_notification ? 1 : 0);
        row.SetInt(kEnable, chat.is_archived ? 0 : 1);
        // A store whose messages are in the chats' maps names the newest by its id only.
        auto newest = chat.messages.find(chat.last_message_id);
        row.SetTextRef(kLastReceived, !chat.last_server_id.empty() || newest == chat.messages.end()
                                          ? chat.last_server_id
                                          : newest->second->server_id);
        row.SetTextRef(kReadUpTo, chat.read_up);
        row.SetTextRef(kReadUpToSynced, chat.read_up);
        row.SetInt(kType, _ConvertChatType(chat.type));
        row.SetInt(kUnread, static_cast<int32_t>(chat.message_count - chat.read_message_count));
        row.SetDouble(kLastUpdated, _ConvertTime(chat.last_created_time));
        row.SetTextRef(kInputText, chat.input_text);
        row.SetTextRef(kLastMessage, chat.last_message);
        row.SetTextRef(kMid, chat.chat_id);
        if (!rows.Put()) break;
        chat_keys_.emplace(chat.chat_id, chat.local_id);
        entity.Z_MAX = std::max(entity.Z_MAX, chat.local_id);
    }
    return rows.Finish();
}

uint32_t IosLineDataConverter::_ConvertUser() {
    enum : size_t {
        kPk, kEnt, kOpt, kAlert, kBlocking, kCapabilities, kE2eeContentTypes, kIsHidden, kIsRecommended, kIsRemoved,
        kIsUnregistered, kContactType, kIsFriend, kStatusUpdatedAt, kMid, kName, kPictureStatus, kPictureUrl,
        kSortableName, kCustomName, kUserType
    };
    TableWriter writer(msg_db_, "ZUSER", "IosLineDataConverter::_ConvertUser");
    CellRows rows(writer, {"Z_PK", "Z_ENT", "Z_OPT", "ZALERT", "ZBLOCKING", "ZCAPABILITIES", "ZE2EECONTENTTYPES",
                           "ZISHIDDEN", "ZISRECOMMENDED", "ZISREMOVED", "ZISUNREGISTERED", "ZCONTACTTYPE", "ZISFRIEND",
                           "ZSTATUSUPDATEDAT", "ZMID", "ZNAME", "ZPICTURESTATUS", "ZPICTUREURL", "ZSORTABLENAME",
                           "ZCUSTOMNAME", "ZUSERTYPE"});
    static const std::string kNoPictureStatus = " ";
    LineEntityEntry& entity = entities_["ZUSER"];
    for (const auto& entry : store_->users) {
        const LineData::User& user = *entry.second;
        TableCells& row = rows.Next();
        PutEntityColumns(row, user.local_id, entity.Z_ENT);
        row.SetInt(kAlert, 1);
        for (size_t zero = kBlocking; zero <= kIsUnregistered; ++zero) row.SetInt(zero, 0);
        row.SetInt(kContactType, user.contact_type);
        row.SetInt(kIsFriend, user.is_friend);
        row.SetDouble(kStatusUpdatedAt, _ConvertTime(user.updated_time));
        row.SetTextRef(kMid, user.mid);
        row.SetTextRef(kName, user.name);
        row.SetTextRef(kPictureStatus, kNoPictureStatus);
        row.SetTextRef(kPictureUrl, user.picture_url);
        row.SetTextRef(kSortableName, user.name);
        row.SetTextRef(kCustomName, user.custom_name);
        row.SetInt(kUserType, user.contact_type == 8 ? 3 : 0);
        if (!rows.Put()) break;
        user_keys_.emplace(user.mid, user.local_id);
        entity.Z_MAX = std::max(entity.Z_MAX, user.local_id);
    }
    return rows.Finish();
}

uint32_t IosLineDataConverter::_ConvertGroup() {
    enum : size_t { kPk, kEnt, kOpt, kAlert, kEnable, kCreator, kCreatedTime, kId, kName, kPictureStatus };
    TableWriter writer(msg_db_, "ZGROUP", "IosLineDataConverter::_ConvertGroup");
    CellRows rows(writer, {"Z_PK", "Z_ENT", "Z_OPT", "ZALERT", "ZENABLE", "ZCREATOR", "ZCREATEDTIME", "ZID", "ZNAME",
                           "ZPICTURESTATUS"});
    LineEntityEntry& entity = entities_["ZGROUP"];
    for (const auto& entry : store_->groups) {
        const LineData::Group& group = *entry.second;
        if (group.is_room) continue;
        TableCells& row = rows.Next();
        PutEntityColumns(row, group.local_id, entity.Z_ENT);
        row.SetInt(kAlert, 1);
        row.SetInt(kEnable, 1);
        // The creator is a user of the store; NULL when the group names none.
        auto creator = user_keys_.find(group.creator);
        if (creator != user_keys_.end()) row.SetInt(kCreator, creator->second);
        else row.SetNull(kCreator);
        row.SetDouble(kCreatedTime, _ConvertTime(group.created_time));
        row.SetTextRef(kId, group.id);
        row.SetTextRef(kName, group.name);
        row.SetTextRef(kPictureStatus, group.picture_status);
        if (!rows.Put()) break;
        entity.Z_MAX = std::max(entity.Z_MAX, group.local_id);
    }
    return rows.Finish();
}

std::vector<int32_t> IosLineDataConverter::_MemberKeys(const LineData::Group& group) const {
    std::vector<int32_t> keys;
    for (const std::string& mid : group.members) {
        if (mid == store_->account_mid) continue;
        auto user = user_keys_.find(mid);
        if (user == user_keys_.end()) continue;
        // A member listed twice is one member.
        if (std::find(keys.begin(), keys.end(), user->second) == keys.end()) keys.push_back(user->second);
    }
    return keys;
}

uint32_t IosLineDataConverter::_ConvertMembers() {
    TableWriter writer(msg_db_, "Z_1MEMBERS", "IosLineDataConverter::_ConvertMembers");
    CellRows rows(writer, {"Z_1CHATS", "Z_12MEMBERS"});
    for (const auto& entry : store_->groups) {
        auto chat = chat_keys_.find(entry.first);
        if (chat == chat_keys_.end()) continue;
        for (int32_t user : _MemberKeys(*entry.second)) {
            TableCells& row = rows.Next();
            row.SetInt(0, chat->second);
            row.SetInt(1, user);
            if (!rows.Put()) return rows.Finish();
        }
    }
    return rows.Finish();
}

uint32_t IosLineDataConverter::_ConMetaData() {
    TableWriter writer(msg_db_, "Z_METADATA", "IosLineDataConverter::_ConMetaData");
    // No model hashes of Line.sqlite are known: Z_PLIST stays NULL.
    SQLite3Row row;
    row.SetInt64("Z_VERSION", 1);
    row.SetText("Z_UUID", "37CFA5F7-71C8-41D0-BC1A-F16B0DC1423A");
    row.SetNull("Z_PLIST");
    return _WriteRows(writer, {row});
}

uint32_t IosLineDataConverter::_GenPrimaryKey() {
    TableWriter writer(msg_db_, "Z_PRIMARYKEY", "IosLineDataConverter::_GenPrimaryKey");
    std::vector<SQLite3Row> rows;
    for (const auto& entry : entities_) {
        const LineEntityEntry& entity = entry.second;
        if (entity.name.empty()) continue;
        SQLite3Row row;
        row.SetInt64("Z_ENT", entity.Z_ENT);
        row.SetText("Z_NAME", entity.name);
        row.SetInt64("Z_SUPER", entity.Z_SUPER);
        row.SetInt64("Z_MAX", entity.Z_MAX);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(),
              [](const SQLite3Row& a, const SQLite3Row& b) { return a.GetInt64("Z_ENT") < b.GetInt64("Z_ENT"); });
    const uint32_t result = _WriteRows(writer, rows);
    if (result != ResultCode::kSuccess) return result;
    // Every row is in: the store takes the journal mode the app keeps it in.
    if (!SetJournalMode(msg_db_, "wal")) {
        FW_LOG_FAIL_AS("IosLineDataConverter::_GenPrimaryKey", LogLevel::kError,
                       "Sqlite error message:{%s} !!! Store not put into WAL mode", msg_db_.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}
