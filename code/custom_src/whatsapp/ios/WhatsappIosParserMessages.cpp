// Message pages of an iOS store: each ZWAMESSAGE row becomes a neutral message
// record with its media item, filed under its chat in the data manager.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace {

using WhatsappDataStorage::WhatsappMsg;

std::string Tabs(int count) { return std::string(static_cast<size_t>(count), '\t'); }

const std::string& PageColumnsSql() {
    static const std::string sql = [] {
        static const char* const items[] = {
            "Z_PK AS _id,",
            "ZCHATSESSION AS chatsession,",
            "ZGROUPEVENTTYPE AS group_event,",
            "ZISFROMME AS is_from_me,",
            "ZMESSAGESTATUS AS status,",
            "ZMESSAGETYPE AS type,",
            "ZGROUPMEMBER AS group_member,",
            "ZMEDIAITEM AS media_index,",
            "ZMESSAGEINFO AS message_info,",
            "ZFLAGS AS flags,",
            "cast(ZMESSAGEDATE as real) AS message_date,",
            "ZFROMJID AS from_jid,",
            "ZSTANZAID AS stanza_id,",
            "ZTEXT AS text,",
            "ZTOJID AS to_jid,",
            "ZSTARRED as starred,",
            "ZSORT as sort_id,",
            "ZMESSAGEDATE AS message_date_value",
        };
        std::string text = "select";
        for (const char* item : items) text += Tabs(15) + item;
        return text + Tabs(13);
    }();
    return sql;
}

// A page at any offset: the rows before it are stepped over.
const std::string& PageAtOffsetSql() {
    static const std::string sql =
        PageColumnsSql() + "from ZWAMESSAGE where ZCHATSESSION > 0 and ZSORT > 0 order by ZWAMESSAGE.Z_PK LIMIT ? OFFSET ? ";
    return sql;
}

// The page right after the one read before: the same rows, found from the
// key the last one ended at, whatever the offset.
const std::string& PageAfterKeySql() {
    static const std::string sql = PageColumnsSql() +
                                   "from ZWAMESSAGE where ZCHATSESSION > 0 and ZSORT > 0 and ZWAMESSAGE.Z_PK > ? "
                                   "order by ZWAMESSAGE.Z_PK LIMIT ? ";
    return sql;
}

// The message keys of the media items in Z_PK order; the first item of a
// message is the one its media comes from.
constexpr const char* kMediaKeysSql =
    "SELECT ZMESSAGE, Z_PK FROM ZWAMEDIAITEM WHERE ZMESSAGE IS NOT NULL ORDER BY Z_PK";
constexpr const char* kMediaRowSql = "SELECT * FROM ZWAMEDIAITEM WHERE Z_PK = ?";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The media item columns read, in the order of MediaColumn.
constexpr const char* kMediaColumnNames[] = {
    "ZMEDIAORIGIN", "ZMOVIEDURATION", "ZFILESIZE", "ZLATITUDE", "ZLONGITUDE", "ZMEDIAURL", "ZVCARDSTRING",
    "ZAUTHORNAME", "ZTITLE", "ZVCARDNAME", "ZMEDIALOCALPATH", "ZMEDIAKEY", "ZMETADATA", "ZMEDIAURLDATE",
    "ZXMPPTHUMBPATH"};
enum MediaColumn {
    kMediaOrigin, kMovieDuration, kFileSize, kLatitude, kLongitude, kMediaUrl, kVcardString, kAuthorName, kTitle,
    kVcardName, kMediaLocalPath, kMediaKey, kMetadata, kMediaUrlDate, kThumbPath
};

// The same readings as on a row read by name, taken from the statement's
// current row by column place: a value of another storage class reads as
// empty or zero.
int64_t IntegerAt(const SQLite3Statement& stmt, int column) {
    if (column < 0) return 0;
    switch (stmt.ColumnType(column)) {
    case SqlType::kInteger:
        return stmt.ColumnInt64(column);
    case SqlType::kFloat: {
        const double value = stmt.ColumnDouble(column);
        if (!(value > -9.2e18 && value < 9.2e18)) return 0;
        return static_cast<int64_t>(value);
    }
    default:
        return 0;
    }
}

double NumberAt(const SQLite3Statement& stmt, int column) {
    if (column < 0) return 0.0;
    switch (stmt.ColumnType(column)) {
    case SqlType::kFloat:
        return stmt.ColumnDouble(column);
    case SqlType::kInteger:
        return static_cast<double>(stmt.ColumnInt64(column));
    default:
        return 0.0;
    }
}

std::string TextAt(const SQLite3Statement& stmt, int column) {
    if (column < 0 || stmt.ColumnType(column) != SqlType::kText) return std::string();
    return stmt.ColumnText(column);
}

std::vector<char> BlobAt(const SQLite3Statement& stmt, int column) {
    if (column < 0 || stmt.ColumnType(column) != SqlType::kBlob) return {};
    return stmt.ColumnBlob(column);
}

bool IsSkippedKind(int32_t kind) { return kind == 8 || kind == 37 || kind == 38; }

const char* SkippedKindName(int32_t kind) {
    switch (kind) {
        case 8:
            return "group description changes";
        case 37:
            return "messages of type 59";
        default:
            return "messages of an unrecognised kind";
    }
}

}  // namespace

uint32_t WhatsappIosParserAlgorithm::GetMsg() {
    static const char* const kName = "WhatsappIosParserAlgorithm::GetMsg";
    SQLite3Wrapper& db = data_manager->sourceDb;
    // A page with an OFFSET steps over every row before it, so reading a store
    // page by page would step over its first rows again for every page. The
    // page that follows the one read before starts from the key that one
    // ended at instead; a page at another offset takes the OFFSET form.
    const bool continues = data_manager->readOffset > 0 && data_manager->readOffset == last_page_offset_;
    SQLite3Statement page;
    if (!PrepareOrLog(db, continues ? PageAfterKeySql() : PageAtOffsetSql(), kName, page))
        return ResultCode::kPrepareFailed;
    const bool bound = continues ? SqlOk(page.BindInt64(1, last_page_key_)) &&
                                       SqlOk(page.BindInt64(2, data_manager->batchSize))
                                 : SqlOk(page.BindInt64(1, data_manager->batchSize)) &&
                                       SqlOk(page.BindInt64(2, data_manager->readOffset));
    if (!bound) {
        FW_LOG_AS(kName, LogLevel::kError, "Bind args failed!!!");
        return ResultCode::kBindFailed;
    }
    // An empty page at an offset has no rows after it either: the key past
    // every key keeps the pages that follow it empty.
    int64_t lastKey = continues ? last_page_key_ : INT64_MAX;
    // Columns by their place in the page statement: a message is read without
    // building a named row of it.
    enum Column {
        kId, kChatSession, kGroupEvent, kIsFromMe, kStatus, kType, kGroupMember, kMediaIndex, kMessageInfo, kFlags,
        kMessageDate, kFromJid, kStanzaId, kText, kToJid, kStarred, kSortId, kMessageDateValue
    };
    // Into the record's own text, whose memory a reused record still holds.
    auto text = [&page](int column, std::string& out) { page.ColumnTextInto(column, out); };
    // Each record is filled in its shared home (a record of an earlier batch
    // where there is one), and the page's records are filed together at the
    // end, chat by chat, as one after the other would file them: no copy of a
    // record, and each chat at hand while its messages go in. A row
    // that is left out hands its record to the next one.
    std::vector<std::shared_ptr<WhatsappMsg>> pageMessages;
    pageMessages.reserve(static_cast<size_t>(std::clamp<int64_t>(data_manager->batchSize, 0, 100000)));
    std::shared_ptr<WhatsappMsg> record;
    const uint32_t read = ForEachRow(page, [&](SQLite3Statement& stmt) -> uint32_t {
        const int64_t id = stmt.ColumnInt64(kId);
        lastKey = id;
        if (!record)
            record = data_manager->NewMessageRecord();
        else
            WhatsappDataManager::ResetMessageRecord(*record);
        WhatsappMsg& msg = *record;
        const int64_t chatSession = stmt.ColumnInt64(kChatSession);
        auto chat = chatSession >= INT32_MIN && chatSession <= INT32_MAX
                        ? chat_jids.find(static_cast<int32_t>(chatSession))
                        : chat_jids.end();
        if (chat == chat_jids.end()) {
            if (missing_chat_ids.insert(chatSession).second)
                FW_LOG_RAW(LogLevel::kWarning, "can't find chat id:%lld", static_cast<long long>(chatSession));
            return ResultCode::kSuccess;
        }
        msg.chatJid = chat->second;
        const int64_t type = stmt.ColumnInt64(kType);
        const int64_t groupEvent = stmt.ColumnInt64(kGroupEvent);
        msg.kind = _GetMessageKind(type, groupEvent, msg);
        if (IsSkippedKind(msg.kind)) {
            ++skipped_kinds[msg.kind];
            return ResultCode::kSuccess;
        }
        const int64_t fromMe = stmt.ColumnInt64(kIsFromMe);
        msg.sourceId = static_cast<int32_t>(id);
        msg.fromMe = static_cast<int32_t>(fromMe);
        text(kStanzaId, msg.keyId);
        text(kText, msg.text);
        text(kToJid, msg.toJid);
        msg.status = _GetMessageStatus(static_cast<int32_t>(groupEvent),
                                       static_cast<int32_t>(stmt.ColumnInt64(kStatus)),
                                       static_cast<int32_t>(type), fromMe != 0);
        // Core Data seconds since 2001 to Unix milliseconds: the Android writer
        // takes this field as the message time.
        msg.receivedTime = AppleTimeToUnixMs(stmt.ColumnDouble(kMessageDate));
        msg.starred = stmt.ColumnInt64(kStarred);
        msg.sortId = stmt.ColumnInt64(kSortId);
        auto summary = summaries.find(msg.sourceId);
        if (summary != summaries.end()) msg.summary = summary->second;
        const int64_t groupMember = stmt.ColumnInt64(kGroupMember);
        if (groupMember >= INT32_MIN && groupMember <= INT32_MAX) {
            auto member = member_jids.find(static_cast<int32_t>(groupMember));
            if (member != member_jids.end()) msg.memberJid = member->second;
        }
        // A media item or date that cannot be read fails the page as a row of
        // it would: the message would lose its media or its file.
        if (_GetMediaInfo(id, type, msg) == ResultCode::kQueryFailed) return ResultCode::kQueryFailed;
        // The local year and month name the folder of a media file; only
        // messages with a file need them.
        if (!msg.media.localPath.empty() &&
            _GetMessageMonth(stmt, kMessageDateValue, msg.dateText) != ResultCode::kSuccess)
            return ResultCode::kQueryFailed;
        pageMessages.push_back(std::move(record));
        return ResultCode::kSuccess;
    }, [&] {
        // The rows read before the one that failed are filed as they are.
        data_manager->AddMessages(pageMessages);
        return _QueryFailed(kName, db);
    });
    if (read != ResultCode::kSuccess) return read;
    data_manager->AddMessages(pageMessages);
    data_manager->readOffset += data_manager->batchSize;
    // A page that ended short has no rows after its last key: the next page,
    // if one is asked for, is empty, as it is at its offset.
    last_page_offset_ = data_manager->readOffset;
    last_page_key_ = lastKey;
    return ResultCode::kSuccess;
}

// The local "%Y%m" of a message's date, computed by SQLite from the stored
// value as the page query once did for every message: looking it up for the
// messages with a file alone spares the local-time conversion of all others.
// The value is the page row's own, bound as it is stored, so the message's row
// is not looked up again.
uint32_t WhatsappIosParserAlgorithm::_GetMessageMonth(const SQLite3Statement& page, int dateColumn, std::string& out) {
    static const char* const kName = "WhatsappIosParserAlgorithm::GetMsg";
    static const char* const kSql = "select strftime('%Y%m', ? + 0978307200, 'unixepoch', 'localtime')";
    out.clear();
    SQLite3Wrapper& db = data_manager->sourceDb;
    if (month_failed_) return ResultCode::kSuccess;
    if (!db.KeepPrepared(month_statement_, kSql)) {
        month_failed_ = true;  // logged once, not for every file
        LogPrepareFailed(kName, db, kSql);
        return ResultCode::kSuccess;
    }
    SQLite3Statement& stmt = month_statement_;
    stmt.Reset();
    uint32_t code = ResultCode::kSuccess;
    if (SqlOk(stmt.BindColumnOf(1, page, dateColumn))) {
        switch (stmt.Next()) {
        case StepOutcome::kRow: stmt.ColumnTextInto(0, out); break;
        case StepOutcome::kEnd: break;
        case StepOutcome::kFailed: code = _QueryFailed(kName, db); break;
        }
    }
    stmt.Reset();
    return code;
}

void WhatsappIosParserAlgorithm::LogSkippedKinds() {
    for (const auto& skipped : skipped_kinds) {
        if (!logged_skipped_kinds_.insert(skipped.first).second) continue;
        FW_LOG_AS("WhatsappIosParserAlgorithm::GetMsg", LogLevel::kWarning,
                  "Left out %lld %s (kind %d): the Android store has no row for them",
                  static_cast<long long>(skipped.second), SkippedKindName(skipped.first), skipped.first);
    }
}

uint32_t WhatsappIosParserAlgorithm::LoadMediaIndex() {
    if (media_index_loaded_) return media_index_code_;
    media_index_loaded_ = true;
    media_index_code_ = ResultCode::kPrepareFailed;
    static const char* const kName = "WhatsappIosParserAlgorithm::_GetMediaInfo";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement keys = db.CreateStatement(kMediaKeysSql);
    media_statement_ = db.CreateStatement(kMediaRowSql);
    if (!keys.IsPrepared() || !media_statement_.IsPrepared()) {
        LogPrepareFailed(kName, db, kMediaRowSql);
        media_statement_.Finalize();
        return media_index_code_;
    }
    // By name once, as a row read by name would find them (the last column
    // of a name holds).
    media_columns_.assign(sizeof kMediaColumnNames / sizeof kMediaColumnNames[0], -1);
    const int count = media_statement_.ColumnCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = media_statement_.ColumnName(i);
        for (size_t c = 0; c < media_columns_.size(); ++c)
            if (name == kMediaColumnNames[c]) media_columns_[c] = i;
    }
    // The item's row is then read with the columns found alone: a row of
    // every column decodes and lets go of values no message reads.
    std::string columns;
    std::vector<int> places(media_columns_.size(), -1);
    int placed = 0;
    for (size_t c = 0; c < media_columns_.size(); ++c) {
        if (media_columns_[c] < 0) continue;
        columns += (placed == 0 ? "\"" : ", \"") + std::string(kMediaColumnNames[c]) + "\"";
        places[c] = placed++;
    }
    if (placed > 0) {
        SQLite3Statement narrow = db.CreateStatement("SELECT " + columns + " FROM ZWAMEDIAITEM WHERE Z_PK = ?");
        if (narrow.IsPrepared() && narrow.ColumnCount() == placed) {
            media_statement_ = std::move(narrow);
            media_columns_ = places;
        }
    }
    // Without the whole list some messages would lose their media unseen.
    const uint32_t read = ForEachRow(keys, [&](SQLite3Statement& row) {
        media_index_.emplace_back(row.ColumnInt64(0), row.ColumnInt64(1));
    }, [&] {
        media_statement_.Finalize();
        return _QueryFailed(kName, db);
    });
    if (read != ResultCode::kSuccess) return media_index_code_ = read;
    // Stable: among the items of one message the lowest Z_PK stays first.
    std::stable_sort(media_index_.begin(), media_index_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return media_index_code_ = ResultCode::kSuccess;
}

int64_t WhatsappIosParserAlgorithm::FindMediaKey(int64_t messageKey) {
    // Every entry before the cursor is below the key: the first one not below
    // it lies at the cursor or a few entries after it (the item of the
    // message before), else it is searched for in the rest.
    auto found = media_index_.begin();
    const auto end = media_index_.end();
    if (media_cursor_ <= media_index_.size() &&
        (media_cursor_ == 0 || media_index_[media_cursor_ - 1].first < messageKey))
        found += static_cast<std::ptrdiff_t>(media_cursor_);
    for (int step = 0; step < 4 && found != end && found->first < messageKey; ++step) ++found;
    if (found != end && found->first < messageKey)
        found = std::lower_bound(found, end, messageKey, [](const auto& entry, int64_t key) { return entry.first < key; });
    media_cursor_ = static_cast<size_t>(found - media_index_.begin());
    return found != media_index_.end() && found->first == messageKey ? found->second : -1;
}

uint32_t WhatsappIosParserAlgorithm::_GetMediaInfo(const SQLite3Row& row, WhatsappMsg& msg) {
    return _GetMediaInfo(row.GetInt64("_id"), row.GetInt64("type"), msg);
}

uint32_t WhatsappIosParserAlgorithm::_GetMediaInfo(int64_t messageKey, int64_t type, WhatsappMsg& msg) {
    if (const uint32_t index = LoadMediaIndex()) return index;
    const int64_t mediaKey = FindMediaKey(messageKey);
    if (mediaKey < 0) return ResultCode::kSuccess;
    media_statement_.Reset();
    if (!SqlOk(media_statement_.BindInt64(1, mediaKey))) return ResultCode::kSuccess;
    switch (media_statement_.Next()) {
    case StepOutcome::kRow: break;
    case StepOutcome::kEnd: return ResultCode::kSuccess;
    case StepOutcome::kFailed: return _QueryFailed("WhatsappIosParserAlgorithm::_GetMediaInfo", data_manager->sourceDb);
    }
    SQLite3Statement& item = media_statement_;
    const auto at = [this](MediaColumn column) { return media_columns_[column]; };

    WhatsappDataStorage::WhatsappMsgMedia& media = msg.media;
    media.origin = IntegerAt(item, at(kMediaOrigin));
    media.duration = IntegerAt(item, at(kMovieDuration));
    media.fileSize = IntegerAt(item, at(kFileSize));
    media.mediaKind = _GetMediaKind(type, msg);
    // A media message whose file size is unknown (0) is still a message of the
    // chat: it keeps its place and its media kind, the file is just not there.
    media.latitude = NumberAt(item, at(kLatitude));
    media.longitude = NumberAt(item, at(kLongitude));
    media.url = TextAt(item, at(kMediaUrl));
    media.mimeType = TextAt(item, at(kVcardString));
    media.name = TextAt(item, at(kAuthorName));
    media.caption = TextAt(item, at(kTitle));
    media.hash = TextAt(item, at(kVcardName));
    media.localPath = TextAt(item, at(kMediaLocalPath));
    media.mediaKey = BlobAt(item, at(kMediaKey));
    media.metadata = BlobAt(item, at(kMetadata));
    media.urlDate = IntegerAt(item, at(kMediaUrlDate));
    media.thumbPath = TextAt(item, at(kThumbPath));

    msg.metadataFlag = _IsForwarded(media.metadata, msg.fromMe != 0);
    _GetMentionedJids(media.metadata, media.metadataText);
    _GetQuotedInfo(media.metadata, msg);
    if (msg.kind == 27) _GetEphemeralDuration(media.metadata, msg);
    return ResultCode::kSuccess;
}

int32_t WhatsappIosParserAlgorithm::_GetMessageKind(const SQLite3Row& row, const WhatsappMsg& msg) {
    return _GetMessageKind(row.GetInt64("type"), row.GetInt64("group_event"), msg);
}

int32_t WhatsappIosParserAlgorithm::_GetMessageKind(int64_t type, int64_t event, const WhatsappMsg& msg) {
    switch (type) {
        case 0:
        case 7:
            return 0;
        case 6:
            switch (event) {
                case 1: return 12;
                case 2: return Contains(msg.chatJid, kBroadcastJidSuffix) ? 4 : 9;
                case 3: return 11;
                case 4: return 8;
                case 7: return Contains(msg.chatJid, kGroupJidSuffix) ? 10 : 5;
                case 8: return 3;
                case 9: return 14;
                case 10: return 7;
                case 11: return 24;
                case 12: return 6;
                case 15: return 22;
                case 16: return 36;
                case 17: return 21;
                case 18: return 25;
                case 19: return 33;
                case 20: return 32;
                case 21: return 31;
                case 26: return 26;
                case 50: return 9;
                default: return 38;
            }
        case 10:
            switch (event) {
                case 1: return 15;
                case 2: return 2;
                case 3: return 30;
                case 4: return 16;
                case 5:
                case 6: return 13;
                case 25: return 19;
                case 26: return 18;
                case 30: return 20;
                case 32: return 29;
                case 38: return 28;
                case 40: return 35;
                case 41: return 34;
                default: return 38;
            }
        case 12:
            return 17;
        case 28:
            return event == 33 ? 27 : 38;
        case 59:
            return 37;
        default:
            return 1;
    }
}

int32_t WhatsappIosParserAlgorithm::_GetMessageStatus(int32_t groupEvent, int32_t status, int32_t type, bool fromMe) {
    if ((type == 6 || type == 10) && status == 0) return 6;
    if (status == 1) return 4;
    if (groupEvent == 0 && status == 0) return 4;
    switch (status) {
        case 3:
            return 1;
        case 5:
        case 8:
            return fromMe ? 13 : 0;
        case 6:
            return 5;
        default:
            return 0;
    }
}

int32_t WhatsappIosParserAlgorithm::_GetMediaKind(const SQLite3Row& row, const WhatsappMsg& msg) {
    return _GetMediaKind(row.GetInt64("type"), msg);
}

int32_t WhatsappIosParserAlgorithm::_GetMediaKind(int64_t type, const WhatsappMsg& msg) {
    switch (type) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 1;
        case 4: return msg.media.duration <= 1 ? 3 : 4;
        case 5: return msg.media.origin == 1 ? 6 : 5;
        case 8: return 7;
        case 11: return 8;
        case 14: return 10;
        case 15: return 9;
        case 23: return 15;
        case 26: return 11;
        default: return 16;
    }
}
