// The message pages of an Android msgstore.db, both schemas: one batch per
// call, in row id order, each usable row turned into one neutral message.
#include <climits>
#include <functional>
#include <utility>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/android/AnRowColumns.h"
#include "custom_src/whatsapp/android/WhatsappAnParserAlgorithm.h"

namespace {

// The storage class a column had in the row read (0 when it was NULL or absent).
int32_t TypeOf(const SQLite3Row& row, const std::string& name) {
    auto found = row.types.find(name);
    return found == row.types.end() ? 0 : found->second;
}

// Drops the fraction toward zero: 1650000000999 becomes 1650000000, and 999 becomes 0.
int64_t MsToSeconds(int64_t ms) { return static_cast<int64_t>(static_cast<double>(ms) / 1000.0); }

// Matches `part` anywhere in the text, not just at its end.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool IsBroadcastJid(const std::string& jid) { return jid.size() >= 10 && Contains(jid, kBroadcastJidSuffix); }

// The array size is deduced from the argument, so a kind can be added to or taken from a list
// without a count to keep in step.
template <size_t N>
bool OneOf(int32_t value, const int32_t (&set)[N]) {
    for (int32_t member : set)
        if (member == value) return true;
    return false;
}

// A message's text; a store may hold it as a blob when its bytes are not
// valid UTF-8, and those bytes are the text all the same.
std::string MessageText(const SQLite3Row& row, const std::string& name) {
    if (TypeOf(row, name) == SqlType::kBlob) {
        const std::vector<char> bytes = row.GetBlob(name);
        return std::string(bytes.begin(), bytes.end());
    }
    return row.GetText(name);
}

// The columns of a page of the newer schema, in the order the page query names them.
enum PageColumn : int {
    // Rows are read by these numbers, so the SELECT in _ReadPage and this list must change
    // together. A column added or moved in only one of them shifts the values after it without any
    // error.
    kPageId,
    kPageChatRowId,
    kPageTimestamp,
    kPageFromMe,
    kPageStatus,
    kPageStarred,
    kPageReceivedTimestamp,
    kPageKeyId,
    kPageSenderJidRowId,
    kPageRecipientCount,
    kPageTextData,
    kPageParticipantHash,
    kPageMediaWaType,
    kPageMediaSize,
    kPageSortId,
};

// The message text of a page row, by the same rule as MessageText, into `out`.
void AssignPageText(const SQLite3Statement& stmt, int column, std::string& out) {
    // The text goes straight into `out`, so a reused record can keep the memory of its string.
    if (AnRowColumns::TypeOf(stmt, column) == SqlType::kBlob) {
        const std::vector<char> bytes = AnRowColumns::Blob(stmt, column);
        out.assign(bytes.begin(), bytes.end());
        return;
    }
    AnRowColumns::AssignText(stmt, column, out);
}

// "media_wa_type" is TEXT in the legacy table and an integer in the newer one;
// text is read as a decimal number that never throws.
int64_t MediaWaType(const SQLite3Row& row) {
    if (TypeOf(row, "media_wa_type") == SqlType::kText) return ParseInt64OrZero(row.GetText("media_wa_type"));
    return row.GetInt64("media_wa_type");
}

// Message kinds of the system events, by their action type.
int32_t SystemKind(int64_t action) {
    // Actions 0, 56 and 70 never get here, because _GetAnMessageType handles them itself. For
    // broadcast chats it also settles 4, 7, 9, 12 and 14 first. An action without a case, such as
    // the -1 of a message with no system row, gives 1.
    switch (action) {
        case 1: return 12;
        case 4: case 12: return 9;
        case 5: case 13: return 11;
        case 6: return 8;
        case 8: return 23;
        case 10: return 14;
        case 11: return 6;
        case 14: return 10;
        case 15: return 7;
        case 16: return 24;
        case 18: return 30;
        case 19: case 67: return 2;
        case 20: return 22;
        case 21: return 36;
        case 27: return 21;
        case 28: return 13;
        case 29: return 25;
        case 30: return 33;
        case 31: return 32;
        case 32: return 31;
        case 46: return 18;
        case 47: return 19;
        case 50: return 20;
        case 69: return 29;
        default: return 1;
    }
}

}  // namespace

uint32_t WhatsappAnParserAlgorithm::GetMsgFromMessage() { return _ReadPage(false); }

uint32_t WhatsappAnParserAlgorithm::GetMsgFromMessages() { return _ReadPage(true); }

// Finds the first row id of the page, loads the side maps on the first call, turns the rows into
// records in page_messages and hands those to the data manager. The offset moves only when the
// page has run to its end without a failure.
uint32_t WhatsappAnParserAlgorithm::_ReadPage(bool legacy) {
    const char* name =
        legacy ? "WhatsappAnParserAlgorithm::GetMsgFromMessages" : "WhatsappAnParserAlgorithm::GetMsgFromMessage";
    if (!data_manager) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "No data manager.");
        return ResultCode::kArgumentMissing;
    }
    const char* table = legacy ? kAnTableMessages : kAnTableMessage;
    SQLite3Wrapper& db = data_manager->sourceDb;

    // Keyset paging in row id order: each page starts after the last row id of
    // the page before, so no row is read twice or skipped and a page costs the
    // same wherever it lies. When the offset was moved by someone else, the
    // first row id of the page is looked up once through an ordered OFFSET.
    int64_t from = INT64_MIN;
    // Offset 0 starts at INT64_MIN, so negative row ids are read too. With a batch of 500, if the
    // first page ends at row id 730, next_row_id is 731 and the offset 500. The next call finds
    // 500 equal to last_offset and goes on from 731, whatever gaps the ids have.
    if (data_manager->readOffset > 0) {
        // last_offset starts at -1, so a positive offset set before the first page does not match
        // and goes through the seek below.
        if (data_manager->readOffset == last_offset) {
            from = next_row_id;
        } else {
            // OFFSET makes the store step over the rows before it, which gets slower the deeper
            // the page lies. It is needed just for the page after a moved offset: _AdvanceOffset
            // then records the pair again and later pages go by row id.
            SQLite3Statement seek;
            if (!PrepareOrLog(db, std::string("SELECT _id FROM ") + table + " ORDER BY _id LIMIT 1 OFFSET ?", name,
                              seek))
                return ResultCode::kPrepareFailed;
            seek.BindInt64(1, data_manager->readOffset, "offset");
            switch (seek.Next()) {
            case StepOutcome::kRow: from = seek.ColumnInt64(0); break;
            // The table has no more rows than the offset, so there is nothing left to read. That
            // is a normal end and not an error.
            case StepOutcome::kEnd: from = kPastEnd; break;
            case StepOutcome::kFailed: return LogQueryFailed(name, db);
            }
        }
    }
    // A call past the last row still moves the offset by a batch and keeps the end mark, so
    // further calls come back here without running a query.
    if (from == kPastEnd) {
        _AdvanceOffset(kPastEnd);
        return ResultCode::kSuccess;
    }

    // The left join keeps messages without a message_system row. Their action becomes -1, which
    // sets them apart from a stored action of 0. The newer query gives message_type and
    // action_type the legacy names media_wa_type and media_size, as the legacy table keeps the
    // same two values in those columns.
    const std::string sql =
        legacy ? std::string("SELECT * FROM messages WHERE _id >= ? ORDER BY _id LIMIT ?")
               : std::string(
                     "SELECT msg._id AS _id, msg.chat_row_id AS chat_row_id, msg.timestamp AS timestamp, "
                     "msg.from_me AS from_me, msg.status AS status, msg.starred AS starred, "
                     "msg.received_timestamp AS received_timestamp, msg.key_id AS key_id, "
                     "msg.sender_jid_row_id AS sender_jid_row_id, msg.recipient_count AS recipient_count, "
                     "msg.text_data AS text_data, msg.participant_hash AS participant_hash, "
                     "msg.message_type as media_wa_type, ifnull(msg_sys.action_type,-1) as media_size, "
                     "msg.sort_id AS sort_id "
                     "FROM message msg left join message_system msg_sys on msg._id = msg_sys.message_row_id "
                     "WHERE msg._id >= ? ORDER BY msg._id LIMIT ?");
    SQLite3Statement page;
    if (!PrepareOrLog(db, sql, name, page)) return ResultCode::kPrepareFailed;
    // The bound is inclusive because `from` is already one past the last row read, or the very row
    // the seek found.
    page.BindInt64(1, from, "_id");
    page.BindInt64(2, data_manager->batchSize, "limit");

    // The maps must be in place before the first row, since the kind and the participants of a
    // message are looked up in them. The flag is set before loading, so the tables are read at
    // most once per object. Legacy rows carry their participants in their own blob and need no
    // list.
    if (!side_maps_loaded) {
        side_maps_loaded = true;
        if (const uint32_t code = _LoadMissedCalls()) return code;
        if (!legacy) {
            if (const uint32_t code = _LoadParticipantLists()) return code;
        }
    }

    // A page without rows leaves `next` at `from`, so the next call asks again from the same row
    // id.
    int64_t next = from;
    if (!legacy) {
        // The page comes in ascending row ids from `from` on.
        media_keys_.Start(db, from);
        quoted_keys_.Start(db, from);
    }
    // A failing step of the page is logged once the page is closed and its
    // messages are handed on, with the connection's text of it as it stands
    // then; a detail of a row that cannot be read has logged its own line.
    bool pageFailed = false;
    const uint32_t read = ForEachRow(page, [&](SQLite3Statement& row) {
        int64_t id = 0;
        uint32_t code = ResultCode::kSuccess;
        if (legacy) {
            // The legacy table is read whole ("SELECT *"), by column name.
            SQLite3Row values = row.GetRow();
            id = values.GetInt64("_id");
            code = _ReadLegacyRow(values);
        } else {
            // The page query names its columns itself: read in place, by position.
            id = AnRowColumns::Int(row, kPageId);
            code = _ReadNewSchemaRow(row);
        }
        // This is set for skipped rows as well, such as those without a time, so the next page
        // does not meet them again. Row id 42 gives 43; for INT64_MAX the sum would overflow, so
        // the end mark takes its place.
        next = id == INT64_MAX ? kPastEnd : id + 1;
        return code;
    }, [&pageFailed] {
        pageFailed = true;
        return ResultCode::kQueryFailed;
    });
    // The cursors are stopped ahead of the returns below, so a failed page does not leave them
    // open on the store.
    media_keys_.Stop();
    quoted_keys_.Stop();
    // The line gives the running total and appears only when it has grown. Three call rows on the
    // first page log 3, a page without any logs nothing, and two more later log 5.
    if (legacy_call_rows_ > legacy_call_rows_logged_) {
        FW_LOG_AS(name, LogLevel::kWarning, "%lld call rows of the old message table left out so far (calls are no "
                  "messages in the iOS store)", static_cast<long long>(legacy_call_rows_));
        legacy_call_rows_logged_ = legacy_call_rows_;
    }
    // The page's messages go to their chats together (a failed page keeps
    // those read before the failure, as one by one would).
    data_manager->AddMessages(page_messages);
    if (pageFailed) return LogQueryFailed(name, db);
    if (read != ResultCode::kSuccess) return read;
    // Reached only by a page read to its end. A failure above leaves the offset and the next row
    // id as they were.
    _AdvanceOffset(next);
    return ResultCode::kSuccess;
}

// The count is shared: both row readers raise it, so this one line serves either schema.
void WhatsappAnParserAlgorithm::LogMessagesWithoutTime() const {
    if (rows_without_time_ == 0) return;
    FW_LOG_AS("WhatsappAnParserAlgorithm::GetMsgFromMessage", LogLevel::kFlow, "Left out %lld messages without a time",
              static_cast<long long>(rows_without_time_));
}

// The offset grows by the batch size and not by the rows read: a last page of 120 rows with a
// batch of 500 still adds 500. The sum is made in 64 bits and capped, so 2147483600 + 500 gives
// 2147483647. At the cap last_offset holds the same value, and paging goes on by next_row_id.
void WhatsappAnParserAlgorithm::_AdvanceOffset(int64_t nextRowId) {
    const int64_t next = static_cast<int64_t>(data_manager->readOffset) + data_manager->batchSize;
    data_manager->readOffset = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
    last_offset = data_manager->readOffset;
    next_row_id = nextRowId;
}

// Builds one message and appends it to the page only when its details have been read, so a row
// that fails halfway is not handed on. The steps depend on each other: the kind decides which
// participants are looked up, and the participants decide which users are added at the end.
uint32_t WhatsappAnParserAlgorithm::_ReadNewSchemaRow(const SQLite3Statement& row) {
    using AnRowColumns::Int;
    const int64_t timestamp = Int(row, kPageTimestamp);
    const std::string& chatJid = ChatJidOfRow(Int(row, kPageChatRowId));
    // This test comes before the one for the time, so rows of chats that are not read do not count
    // as messages without a time.
    if (chatJid.size() < 5 || chatJid == kStatusBroadcastJid) return ResultCode::kSuccess;
    if (timestamp == 0) {
        ++rows_without_time_;
        return ResultCode::kSuccess;
    }

    // Filled in its home, reusing a record of an earlier batch (and the memory
    // of its texts) where there is one.
    std::shared_ptr<Msg> record = data_manager->NewMessageRecord();
    Msg& msg = *record;
    msg.chatJid = chatJid;
    // The text is empty when the row names no known JID; _GetAnMessageSender then takes the chat's
    // JID as the author.
    msg.senderJid = JidOfRow(Int(row, kPageSenderJidRowId));
    const int64_t rowId = Int(row, kPageId);
    msg.sourceId = static_cast<int32_t>(rowId);
    msg.fromMe = static_cast<int32_t>(Int(row, kPageFromMe));
    msg.status = Int(row, kPageStatus);
    msg.starred = Int(row, kPageStarred);
    msg.recipientCount = Int(row, kPageRecipientCount);
    msg.receivedTime = MsToSeconds(Int(row, kPageReceivedTimestamp));
    AnRowColumns::AssignText(row, kPageKeyId, msg.keyId);
    AssignPageText(row, kPageTextData, msg.text);
    // "message_type" stands in the page as "media_wa_type", the system action as "media_size".
    const int64_t messageType = Int(row, kPageMediaWaType);
    const int64_t kind = AnRowColumns::TypeOf(row, kPageMediaWaType) == SqlType::kText
                             ? ParseInt64OrZero(AnRowColumns::Text(row, kPageMediaWaType))
                             : messageType;
    // Needs msg.chatJid and msg.text filled in: broadcast chats have kinds of their own, a call is
    // found by the text, and an empty text may be replaced. The steps below need the kind it sets.
    if (const uint32_t code = _GetAnMessageType(rowId, kind, Int(row, kPageMediaSize), msg)) return code;
    msg.isBroadcast = Contains(msg.chatJid, kBroadcastJidSuffix);
    msg.timestamp = MsToSeconds(timestamp);
    // Keeps the milliseconds that msg.timestamp loses, so two messages within the same second can
    // still be told apart.
    msg.orderTime = timestamp;
    msg.sortId = Int(row, kPageSortId);
    // A store without a detail table gives its messages none of that detail;
    // one whose table cannot be read fails the page with the store's code.
    if (const uint32_t code = UnreadableOnly(_GetAnQuotedMsg(msg))) return code;
    if (const uint32_t code = _GetAnSystemParticipants(msg)) return code;
    _GetAnMessageSender(msg);
    // For a contact message this replaces msg.text with the card, so it has to follow the kind
    // lookup, which may use the text as a call id.
    if (const uint32_t code = _GetAnMediaInfo(msg, messageType)) return code;
    _AddParticipantUsers(msg);
    page_messages.push_back(std::move(record));
    return ResultCode::kSuccess;
}

// The legacy counterpart of _ReadNewSchemaRow. Much of what the newer schema keeps in side tables
// is here a column of the row itself, and JIDs are stored as text, so no jid map is needed.
uint32_t WhatsappAnParserAlgorithm::_ReadLegacyRow(const SQLite3Row& row) {
    Msg msg;
    msg.chatJid = row.GetText("key_remote_jid");
    const int64_t timestamp = row.GetInt64("timestamp");
    if (msg.chatJid.size() < 5 || msg.chatJid == kStatusBroadcastJid) return ResultCode::kSuccess;
    if (timestamp == 0) {
        ++rows_without_time_;
        return ResultCode::kSuccess;
    }
    // A call kept as a message row (media type 8): the iOS store keeps calls in
    // its call history, not among the messages, where it would show as an empty
    // bubble. Left out and counted.
    if (MediaWaType(row) == 8) {
        ++legacy_call_rows_;
        return ResultCode::kSuccess;
    }

    msg.sourceId = static_cast<int32_t>(row.GetInt64("_id"));
    msg.fromMe = static_cast<int32_t>(row.GetInt64("key_from_me"));
    msg.status = row.GetInt64("status");
    msg.starred = row.GetInt64("starred");
    msg.recipientCount = row.GetInt64("recipient_count");
    // The id of a row in messages_quotes; 0 or less means the message quotes nothing.
    msg.quotedRowId = row.GetInt64("quoted_row_id");
    msg.receivedTime = MsToSeconds(row.GetInt64("received_timestamp"));
    msg.keyId = row.GetText("key_id");
    msg.text = MessageText(row, "data");
    msg.senderJid = row.GetText("remote_resource");
    // In the legacy table "media_size" holds the action of a system row but the file size of a
    // media row. The size does no harm as an action: an image of type 1 with 48213 bytes is not
    // system-like, so the number is not looked at and the kind is 1.
    if (const uint32_t code =
            _GetAnMessageType(row.GetInt64("_id"), MediaWaType(row), row.GetInt64("media_size"), msg))
        return code;
    msg.isBroadcast = Contains(msg.chatJid, kBroadcastJidSuffix);
    msg.timestamp = MsToSeconds(timestamp);
    msg.orderTime = timestamp;
    if (const uint32_t code = UnreadableOnly(_GetAnQuotesMsgs(msg))) return code;
    // The order matters because the chain stops at the first false. Only the participants step can
    // return false, and the row is then dropped before its author is added as a user.
    if (_GetAnSystemParticipantsFromMessages(msg, row) && _GetAnMessageSender(msg) &&
        _GetAnMediaInfoFromMessages(msg, row)) {
        _AddParticipantUsers(msg);
        page_messages.push_back(std::make_shared<Msg>(std::move(msg)));
    } else {
        FW_LOG_RAW(LogLevel::kTrace, "Unprocess msg: id(%lld)", static_cast<long long>(msg.sourceId));
    }
    // A dropped row is no failure; the page goes on with the next one.
    return ResultCode::kSuccess;
}

// The tables are looked for first: a store of an older app version may lack
// them, and has no such rows. One that is there is read whole or fails.
uint32_t WhatsappAnParserAlgorithm::_LoadMissedCalls() {
    if (!data_manager->sourceDb.CheckTableExistFromDb(kAnTableMissedCallLogs)) return ResultCode::kSuccess;
    return _GetAnMissedCall(missed_calls);
}

// Turns jid row ids into JIDs while loading, so the jid map has to be filled before the first page
// of the newer schema is read.
uint32_t WhatsappAnParserAlgorithm::_LoadParticipantLists() {
    if (!data_manager->sourceDb.CheckTableExistFromDb(kAnTableMessageSystemChatParticipant))
        return ResultCode::kSuccess;
    return _GetParticipantDealObjectLists(participants);
}

uint32_t WhatsappAnParserAlgorithm::_GetAnMissedCall(std::map<int64_t, int32_t>& missedCalls) {
    return ForEachRow(
        data_manager->sourceDb, "SELECT * FROM missed_call_logs ORDER BY _id",
        [&missedCalls](SQLite3Statement& statement) {
            const SQLite3Row row = statement.GetRow();
            // Should a message have several rows, the one with the highest _id wins, as the rows
            // come in that order and each overwrites the one before.
            missedCalls[row.GetInt64("message_row_id")] = row.GetInt64("video_call") == 1 ? 1 : 0;
        },
        "WhatsappAnParserAlgorithm::_GetAnMissedCall");
}

uint32_t WhatsappAnParserAlgorithm::_GetParticipantDealObjectLists(std::map<int32_t, std::vector<std::string>>& lists) {
    return ForEachRow(
        data_manager->sourceDb, "SELECT * FROM message_system_chat_participant ORDER BY rowid",
        [this, &lists](SQLite3Statement& statement) {
            const SQLite3Row row = statement.GetRow();
            // Reading by rowid keeps the people of an event in stored order. An unknown JID is
            // added as an empty text, which _SplitString drops later.
            lists[static_cast<int32_t>(row.GetInt64("message_row_id"))].push_back(
                JidOfRow(row.GetInt64("user_jid_row_id")));
        },
        "WhatsappAnParserAlgorithm::_GetParticipantDealObjectLists");
}

// The first rule that fits decides: a missed call, then the special actions of a broadcast chat,
// then the system action of types 0, 7 and 27, then types 11 and 36. Whatever is left gets kind 1.
// Some branches also fill msg.text, and only those that read a table can fail.
uint32_t WhatsappAnParserAlgorithm::_GetAnMessageType(int64_t rowId, int64_t kind, int64_t action, Msg& msg) {
    const auto is = [&msg](int32_t messageKind) {
        msg.kind = messageKind;
        return ResultCode::kSuccess;
    };
    auto missed = missed_calls.find(rowId);
    if (missed != missed_calls.end()) return is(missed->second == 1 ? 16 : 15);

    const bool systemLike = kind == 0 || kind == 7 || kind == 27;

    bool systemTable = systemLike;
    // The same action can mean another kind here: 12 gives 5 in a broadcast chat but 9 elsewhere,
    // and 4 gives 4 instead of 9. Actions not named in this block go on to the common switch.
    if (IsBroadcastJid(msg.chatJid)) {
        if (!systemLike) {
            systemTable = false;
        } else if (action == 4 || action == 14) {
            return is(4);
        } else if (action == 7 || action == 12) {
            return is(5);
        } else if (action == 9) {
            return is(3);
        }
    }
    if (systemTable) {
        switch (action) {
            case 0:
                is(0);
                // An empty text may have its content in message_template. A store without that
                // table just leaves the text empty; one that cannot read it fails the page.
                return msg.text.empty() ? UnreadableOnly(_UpdateDataFromFtsContent(msg)) : ResultCode::kSuccess;
            case 56:
                is(26);
                return _GetAnEphemeralDuration(msg);
            case 70:
                return _GetAnCallLogType(msg);
            default:
                return is(SystemKind(action));
        }
    }
    if (kind == 11 && action == 0) return is(17);
    // Type 36 is treated like system action 56: same kind, with the duration as its text.
    if (kind == 36) {
        is(26);
        return _GetAnEphemeralDuration(msg);
    }
    return is(1);
}

// Kind 38 stands when no call is found. The call log is searched by "call:" plus the message text,
// so the text "AB12" looks for "call:AB12". A match gives 34 for video or 35 otherwise and clears
// fromMe, which makes _GetAnMessageSender set an author afterwards.
uint32_t WhatsappAnParserAlgorithm::_GetAnCallLogType(Msg& msg) {
    msg.kind = 38;
    if (!call_log_stmt.Ready(data_manager->sourceDb, "SELECT video_call FROM call_log WHERE call_id = ?"))
        return ResultCode::kSuccess;
    SQLite3Statement& statement = call_log_stmt.statement;
    statement.Reset();
    const std::string callId = "call:" + msg.text;
    if (!SqlOk(statement.BindText(1, callId))) {
        statement.Reset();
        return ResultCode::kSuccess;
    }
    return _FirstRow(statement, "WhatsappAnParserAlgorithm::_GetAnCallLogType", [&msg](const SQLite3Statement& row) {
        msg.fromMe = 0;
        msg.kind = row.ColumnInt64(0) == 1 ? 34 : 35;
    });
}

uint32_t WhatsappAnParserAlgorithm::_LookUpRow(KeptStatement& kept, const char* sql, const char* name, int64_t key,
                                              const std::function<void(const SQLite3Statement&)>& take) {
    if (!kept.Ready(data_manager->sourceDb, sql, name)) return ResultCode::kPrepareFailed;
    SQLite3Statement& statement = kept.statement;
    // SQLite refuses to bind a value to a statement that is still in the middle of its rows, so
    // the kept statement is reset before each use.
    statement.Reset();
    statement.BindInt64(1, key);
    return _FirstRow(statement, name, take);
}

uint32_t WhatsappAnParserAlgorithm::_GetAnQuotedMsg(Msg& msg) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetAnQuotedMsg";
    static const char* const kSql =
        "SELECT chat_row_id, sender_jid_row_id, key_id, from_me FROM message_quoted WHERE message_row_id = ?";
    // The statement is made ready first, so a store without the table says so
    // once even when the cursor rules every message out.
    if (!quoted_stmt.Ready(data_manager->sourceDb, kSql, kName)) return ResultCode::kPrepareFailed;
    if (!quoted_keys_.MayHave(msg.sourceId)) return ResultCode::kSuccess;
    return _LookUpRow(quoted_stmt, kSql, kName, msg.sourceId, [this, &msg](const SQLite3Statement& row) {
        // In the order the query names the columns.
        const int64_t chatRowId = AnRowColumns::Int(row, 0);
        const int64_t senderRowId = AnRowColumns::Int(row, 1);
        msg.quotedKeyId = AnRowColumns::Text(row, 2);
        // A quote without a sender row that is not one's own was written by the other side of the
        // chat, so the chat's JID is its author. With sender row 0 and from_me 0 that is the
        // chat's JID; with from_me 1 the sender row is looked up as it stands.
        msg.quotedSenderJid =
            senderRowId == 0 && AnRowColumns::Int(row, 3) != 1 ? ChatJidOfRow(chatRowId) : JidOfRow(senderRowId);
        const std::string quotedChat = ChatJidOfRow(chatRowId);
        // Set only when the quoted message stands in another chat than the one quoting it.
        if (quotedChat != msg.chatJid) msg.quotedChatJid = quotedChat;
    });
}

// Legacy quotes are found by the quote's own row id from the message and not by the message's id.
// The code for a table that cannot be prepared is filtered out by the caller.
uint32_t WhatsappAnParserAlgorithm::_GetAnQuotesMsgs(Msg& msg) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetAnQuotesMsgs";
    static const char* const kSql = "SELECT key_remote_jid, key_id, remote_resource FROM messages_quotes WHERE _id = ?";
    if (msg.quotedRowId <= 0) return ResultCode::kSuccess;
    return _LookUpRow(quotes_stmt, kSql, kName, msg.quotedRowId, [&msg](const SQLite3Statement& row) {
        msg.quotedKeyId = AnRowColumns::Text(row, 1);
        msg.quotedSenderJid = AnRowColumns::Text(row, 2);
        const std::string quotedChat = AnRowColumns::Text(row, 0);
        if (quotedChat != msg.chatJid) msg.quotedChatJid = quotedChat;
    });
}

// Fills eventJids and targetJid from the participant lists loaded before the first page. Kinds
// outside the lists below are left as they are.
uint32_t WhatsappAnParserAlgorithm::_GetAnSystemParticipants(Msg& msg) {
    static const int32_t kListed[] = {5, 7, 10, 11, 14, 22, 24, 25};
    if (OneOf(msg.kind, kListed)) {
        std::string joined;
        auto list = participants.find(msg.sourceId);
        if (list != participants.end()) {
            for (size_t i = 0; i < list->second.size(); ++i) {
                if (i > 0) joined += ';';
                joined += list->second[i];
            }
        }
        // With sender A and participants B and C, kind 14 gives "A;B;C" and the other listed kinds
        // "B;C". A message without a list gives "A;" or an empty text.
        msg.eventJids = msg.kind == 14 ? msg.senderJid + ";" + joined : joined;
        // For this kind a known sender replaces the participants altogether.
        if (msg.kind == 25 && !msg.senderJid.empty()) msg.eventJids = msg.senderJid;
        msg.targetJid = msg.eventJids;
    }
    // These two kinds want a single JID and get it by a query of their own; eventJids is not
    // touched.
    if (msg.kind == 4 || msg.kind == 9) {
        if (const uint32_t code = UnreadableOnly(_GetTargetContact(msg.sourceId, msg.targetJid))) return code;
    }
    if (msg.kind == 6) msg.eventJids = msg.senderJid;
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnParserAlgorithm::_GetTargetContact(int32_t messageRowId, std::string& target) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetTargetContact";
    static const char* const kSql = "SELECT user_jid_row_id FROM message_system_chat_participant WHERE message_row_id = ?";
    if (!target_contact_stmt.Ready(data_manager->sourceDb, kSql, kName, "Search target contact Failed")) return ResultCode::kPrepareFailed;
    SQLite3Statement& statement = target_contact_stmt.statement;
    statement.Reset();
    if (!SqlOk(statement.BindInt(1, messageRowId))) return LogBindFailed(kName);
    return _FirstRow(statement, kName, [this, &target](const SQLite3Statement& row) {
        auto jid = jids.find(row.ColumnInt64(0));
        // Without a row, or with a JID the map does not know, the target keeps the value it had.
        if (jid != jids.end()) target = jid->second;
    });
}

// The legacy schema has no participant table: the JIDs of an event sit as a serialized Java object
// in "thumb_image". False means that the event names nobody though its kind needs somebody, and
// the caller then drops the row.
bool WhatsappAnParserAlgorithm::_GetAnSystemParticipantsFromMessages(Msg& msg, const SQLite3Row& row) {
    static const int32_t kListed[] = {4, 5, 7, 9, 10, 11, 14, 22, 24, 25};
    if (OneOf(msg.kind, kListed)) {
        const std::vector<char> blob = row.GetBlob("thumb_image");
        if (!blob.empty())
            msg.eventJids = msg.kind == 14 ? msg.senderJid + ";" + ReadJavaSerializedString(blob)
                                           : ParseJavaSerializedBlob(blob);
        const int64_t action = row.GetInt64("media_size");
        // For these events the sender counts as the person concerned and replaces what the blob
        // gave, if there is a sender.
        if ((action == 4 || action == 5 || msg.kind == 25) && !msg.senderJid.empty()) msg.eventJids = msg.senderJid;
        // Kinds 7, 22 and 24 are kept even without any participant.
        if (msg.eventJids.empty() && msg.kind != 7 && msg.kind != 22 && msg.kind != 24) {
            FW_LOG_RAW(LogLevel::kTrace, "participant_hash not found: msg_id(%s)", msg.keyId.c_str());
            return false;
        }
        msg.targetJid = msg.eventJids;
    }
    if (msg.kind == 6) msg.eventJids = msg.senderJid;
    return true;
}

// One's own messages have no party. Others take the sender, or the chat's JID when the row names
// none, as in a chat with one person. An author not yet known is added as a user, so partyJid
// refers to an entry the data manager has been given.
bool WhatsappAnParserAlgorithm::_GetAnMessageSender(Msg& msg) {
    if (msg.fromMe == 1) {
        msg.partyJid.clear();
        return true;
    }
    const std::string& author = msg.senderJid.empty() ? msg.chatJid : msg.senderJid;
    if (!data_manager->FindUser(author, false)) {
        MiddleData::DataManager::User user;
        user.user = _GetJidUser(author);
        user.jid = author;
        data_manager->AddUser(&user);
    }
    msg.partyJid = author;
    return true;
}

// Runs after the participants step, whose eventJids it takes apart, and only for chats the data
// manager knows as groups. Each JID not found among the users is added as one.
void WhatsappAnParserAlgorithm::_AddParticipantUsers(const Msg& msg) {
    static const int32_t kWithParticipants[] = {4, 5, 6, 9, 10, 11, 14};
    if (!OneOf(msg.kind, kWithParticipants)) return;
    if (!data_manager->FindGroup(msg.chatJid, false)) return;
    for (const std::string& piece : _SplitString(msg.eventJids, ';')) {
        if (data_manager->FindUser(piece, true)) continue;
        MiddleData::DataManager::User user;
        user.user = _GetJidUser(piece);
        user.jid = piece;
        data_manager->AddUser(&user);
    }
}

// Empty pieces are dropped: "A;;B;" gives A and B, and an empty text gives nothing. That covers
// the trailing separator of a kind 14 event without participants.
std::vector<std::string> WhatsappAnParserAlgorithm::_SplitString(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) pieces.push_back(text.substr(begin, end - begin));
        // After the last piece this is one past the text's size, which ends the loop.
        begin = end + 1;
    }
    return pieces;
}

// The text is cleared before the lookup, so it is empty unless a row is found.
uint32_t WhatsappAnParserAlgorithm::_UpdateDataFromFtsContent(Msg& msg) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_UpdateDataFromFtsContent";
    static const char* const kSql = "SELECT content_text_data FROM message_template where message_row_id = ?";
    if (!fts_stmt.Ready(data_manager->sourceDb, kSql, kName, "Prepare failed, sql")) return ResultCode::kPrepareFailed;
    SQLite3Statement& statement = fts_stmt.statement;
    statement.Reset();
    if (!SqlOk(statement.BindInt64(1, msg.sourceId, "message_row_id"))) return LogBindFailed(kName);
    msg.text.clear();
    return _FirstRow(statement, kName, [&msg](SQLite3Statement& row) { msg.text = row.GetColumnString(0); });
}

// The duration is handed on as decimal text in msg.text, so a stored 86400 becomes "86400".
// Without the table or a row the text stays as it was.
uint32_t WhatsappAnParserAlgorithm::_GetAnEphemeralDuration(Msg& msg) {
    if (!ephemeral_stmt.Ready(data_manager->sourceDb, "SELECT setting_duration FROM message_ephemeral_setting WHERE message_row_id = ?"))
        return ResultCode::kSuccess;
    SQLite3Statement& statement = ephemeral_stmt.statement;
    statement.Reset();
    statement.BindInt64(1, msg.sourceId);
    return _FirstRow(statement, "WhatsappAnParserAlgorithm::_GetAnEphemeralDuration",
                     [&msg](const SQLite3Statement& row) {
                         msg.text = std::to_string(static_cast<long long>(row.ColumnInt64(0)));
                     });
}
