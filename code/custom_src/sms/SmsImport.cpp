#include "custom_src/sms/SmsImport.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "custom_src/RunState.h"
#include "custom_src/sms/PhoneOnlyTriggers.h"

namespace {

constexpr const char* kHandleLookup = "SELECT ROWID FROM handle WHERE id = ?1";
constexpr const char* kHandleInsert = "INSERT INTO handle (id, service) VALUES (?1, 'SMS')";
constexpr const char* kChatInsert =
    "INSERT INTO chat (guid, style, state, chat_identifier, service_name, display_name, is_archived, is_filtered) "
    "VALUES (?1, 45, 3, ?2, 'SMS', ?3, 0, 0)";
constexpr const char* kChatLookup = "SELECT ROWID FROM chat WHERE guid = ?1";

// The 31 columns every message row gets; destination_caller_id is the 32nd.
#define SMS_MESSAGE_COLUMNS                                                                                       \
    "guid, text, \"replace\", handle_id, version, type, error, date, date_read, date_delivered, is_delivered, "   \
    "is_finished, is_emote, is_from_me, is_empty, is_delayed, is_auto_reply, is_prepared, is_read, "              \
    "is_system_message, is_sent, has_dd_results, is_service_message, is_forward, was_downgraded, is_archive, "   \
    "cache_has_attachments, was_data_detected, was_deduplicated, date_played, time_expressive_send_played"
#define SMS_MESSAGE_VALUES \
    "?1, ?2, 0, ?3, 10, 0, ?4, ?5, ?6, 0, 1, 1, 0, ?7, 0, 0, 0, 0, ?8, 0, ?7, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0"
constexpr const char* kMessageInsert =
    "INSERT INTO message (" SMS_MESSAGE_COLUMNS ") VALUES (" SMS_MESSAGE_VALUES ")";
constexpr const char* kMessageInsertWithDestination =
    "INSERT INTO message (" SMS_MESSAGE_COLUMNS ", destination_caller_id) VALUES (" SMS_MESSAGE_VALUES ", ?9)";

constexpr const char* kChatMessageJoin =
    "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?1, ?2, ?3)";
constexpr const char* kChatHandleJoin = "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)";
constexpr const char* kMessageAttachmentJoin =
    "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?1, ?2)";
constexpr const char* kMessageHasAttachments =
    "UPDATE message SET cache_has_attachments = 1, has_dd_results = ?1 WHERE ROWID = ?2";
constexpr const char* kMessageBody = "UPDATE message SET attributedBody = ?1 WHERE ROWID = ?2";
constexpr const char* kRecoverableJoin =
    "INSERT INTO chat_recoverable_message_join (chat_id, message_id, delete_date) VALUES (?1, ?2, ?3)";
constexpr const char* kAttachmentLookup = "SELECT ROWID FROM attachment WHERE guid = ?1";

// The attachment row in its two forms: the short one is the first fifteen
// columns and original_guid, for stores that lack the newer sync columns.
constexpr const char* kAttachmentInsertFull =
    "INSERT INTO attachment (guid, created_date, start_date, filename, uti, mime_type, transfer_state, is_outgoing, "
    "user_info, transfer_name, total_bytes, is_sticker, sticker_user_info, attribution_info, hide_attachment, "
    "ck_sync_state, ck_server_change_token_blob, ck_record_id, original_guid, sr_ck_record_id, sr_ck_sync_state, "
    "sr_ck_server_change_token_blob) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22)";
constexpr const char* kAttachmentInsertShort =
    "INSERT INTO attachment (guid, created_date, start_date, filename, uti, mime_type, transfer_state, is_outgoing, "
    "user_info, transfer_name, total_bytes, is_sticker, sticker_user_info, attribution_info, hide_attachment, "
    "original_guid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// The columns the full form has beyond the short one.
const char* const kFullFormOnlyColumns[] = {"ck_sync_state",   "ck_server_change_token_blob",
                                            "ck_record_id",    "sr_ck_record_id",
                                            "sr_ck_sync_state", "sr_ck_server_change_token_blob"};

// The tables besides message that every stored message writes into.
const char* const kWrittenTables[] = {"handle", "chat", "chat_message_join", "chat_handle_join", "attachment",
                                      "message_attachment_join"};

// The first few tables of a store, by name: what a person needs to tell whose it is.
std::string SomeTableNames(SQLite3Wrapper& db) {
    SQLite3Statement statement =
        db.CreateStatement("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name LIMIT 6");
    std::string names;
    if (statement.rc == SQLITE_OK)
        while (statement.Step() == SQLITE_ROW) names += (names.empty() ? "" : ", ") + statement.GetColumnString(0);
    return names.empty() ? std::string("none") : names;
}

bool Refused(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }
bool Done(int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW; }

// Steps a lookup of one ROWID; 0 when there is no row or the step fails.
int64_t LookupRowId(SmsStore& db, const char* sql, const std::string& key) {
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(sql, &rc);
    if (!statement || statement->BindText(1, key) != SQLITE_OK) return 0;
    return statement->Step() == SQLITE_ROW ? statement->ColumnInt64(0) : 0;
}

// A write whose failure means the store itself is failing: anything but success
// and a constraint refusal. Logged with the statement and SQLite's message.
int32_t StoreFailure(SmsStore& db, const char* sql, int rc) {
    // A stop breaks off the statement under way: that is the stop, not a failing store.
    if ((rc & 0xff) == SQLITE_INTERRUPT && RunState::ShouldStop("addsms_sqliteEx"))
        return static_cast<int32_t>(ResultCode::kStopped);
    FW_LOG_FAIL_AS("addsms_sqliteEx", LogLevel::kError, "Sqlite write failed (%d), error message: %s\nsql:{%s}", rc,
                   db.Error().c_str(), sql);
    return static_cast<int32_t>(ResultCode::kInsertFailed);
}

// Runs a join insert; a pair the store already holds is no failure.
int32_t InsertJoin(SmsStore& db, const char* sql, int64_t first, int64_t second, const int64_t* third) {
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(sql, &rc);
    if (!statement) return StoreFailure(db, sql, rc);
    statement->BindInt64(1, first);
    statement->BindInt64(2, second);
    if (third) statement->BindInt64(3, *third);
    rc = statement->Step();
    if (Done(rc) || Refused(rc)) return 0;
    return StoreFailure(db, sql, rc);
}

// Finds the counterpart's handle (any service) or creates an SMS one.
int32_t SetUpHandle(SmsStore& db, const std::string& identifier, int64_t& handle_id) {
    handle_id = LookupRowId(db, kHandleLookup, identifier);
    if (handle_id != 0) return 0;
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(kHandleInsert, &rc);
    if (!statement) return StoreFailure(db, kHandleInsert, rc);
    statement->BindText(1, identifier);
    rc = statement->Step();
    if (Done(rc)) {
        handle_id = db.db().LastInsertRowId();
        return 0;
    }
    if (Refused(rc)) return 0;  // the message then carries no handle, as the phone's own SMS rows may
    return StoreFailure(db, kHandleInsert, rc);
}

// Creates the conversation's chat, or finds the one the store already has.
int32_t SetUpChat(SmsStore& db, const std::string& identifier, const std::string& room_name, int64_t& chat_id) {
    std::string chat_guid = "SMS;-;" + identifier;
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(kChatInsert, &rc);
    if (!statement) return StoreFailure(db, kChatInsert, rc);
    statement->BindText(1, chat_guid);
    statement->BindText(2, identifier);
    statement->BindText(3, room_name);
    rc = statement->Step();
    if (Done(rc)) {
        chat_id = db.db().LastInsertRowId();
        return 0;
    }
    if (Refused(rc)) {
        chat_id = LookupRowId(db, kChatLookup, chat_guid);
        return 0;
    }
    chat_id = 0;
    return StoreFailure(db, kChatInsert, rc);
}

int BindAttachment(SQLite3Statement& s, const SmsAttachment& a, const std::string& guid, bool full) {
    int rc = SQLITE_OK;
    auto keep = [&rc](int result) {
        if (rc == SQLITE_OK) rc = result;
    };
    keep(s.BindText(1, guid));
    keep(s.BindInt64(2, a.created_date));
    keep(s.BindInt64(3, a.start_date));
    keep(s.BindText(4, a.media_path));
    keep(s.BindText(5, a.uti));
    keep(s.BindTextOrNull(6, a.mime_type, true));
    keep(s.BindInt(7, a.transfer_state));
    keep(s.BindInt(8, a.is_outgoing));
    keep(s.BindBlobOrNull(9, a.user_info, true));
    keep(s.BindText(10, a.transfer_name));
    keep(s.BindInt(11, a.total_bytes));
    keep(s.BindInt(12, a.is_sticker));
    keep(s.BindBlobOrNull(13, a.sticker_user_info, true));
    keep(s.BindBlobOrNull(14, a.attribution_info, true));
    keep(s.BindInt(15, a.hide_attachment));
    if (!full) {
        keep(s.BindText(16, guid));
        return rc;
    }
    keep(s.BindInt(16, a.ck_sync_state));
    keep(s.BindBlobOrNull(17, a.ck_server_change_token_blob, true));
    keep(s.BindTextOrNull(18, a.ck_record_id, true));
    keep(s.BindText(19, guid));
    keep(s.BindTextOrNull(20, a.sr_ck_record_id, true));
    keep(s.BindInt(21, a.sr_ck_sync_state));
    keep(s.BindBlobOrNull(22, a.sr_ck_server_change_token_blob, true));
    return rc;
}

// Writes one attachment row, or finds the row the store already has under its
// guid. Returns the attachment's ROWID, 0 when it could not be stored (logged).
int64_t StoreAttachment(SmsStore& db, const SmsAttachment& attachment) {
    // The store keeps guid and original_guid unique; attachments sent without a
    // guid each get their own instead of all being linked to the first of them.
    std::string guid = attachment.attach_guid.empty() ? NewUpperGuidString() : attachment.attach_guid;
    bool full = db.shape().full_attachment_form;
    const char* sql = full ? kAttachmentInsertFull : kAttachmentInsertShort;
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(sql, &rc);
    if (statement) {
        rc = BindAttachment(*statement, attachment, guid, full);
        if (rc == SQLITE_OK) rc = statement->Step();
    }
    int64_t attachment_id = 0;
    if (Done(rc)) {
        attachment_id = db.db().LastInsertRowId();
    } else if (Refused(rc)) {
        attachment_id = LookupRowId(db, kAttachmentLookup, guid);
        if (attachment_id == 0)
            FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning, "Attachment {%s} refused by the store and not found",
                      guid.c_str());
    } else {
        FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning, "Sqlite insert failed, error message: %s\nsql:{%s}",
                  db.Error().c_str(), sql);
    }
    return attachment_id;
}

}  // namespace

SQLite3Statement* SmsStore::Statement(const std::string& sql, int* rc) {
    SQLite3Statement& statement = statements_[sql];
    if (!db_.KeepPrepared(statement, sql)) {
        *rc = statement.rc != SQLITE_OK ? statement.rc : SQLITE_ERROR;
        return nullptr;
    }
    statement.Reset();
    statement.ClearBindings();
    *rc = SQLITE_OK;
    return &statement;
}

std::string SmsStore::Error() const { return db_.GetErrorMessage(); }

std::string GuidToUpperString(const PlatformGuid& guid) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buffer;
}

std::string NewUpperGuidString() {
    PlatformGuid guid{};
    if (CreatePlatformGuid(&guid) != 0) return std::string();
    return GuidToUpperString(guid);
}

uint32_t ProbeSmsStore(SQLite3Wrapper& db, SmsStoreShape& shape) {
    shape = SmsStoreShape();
    const char* sql = "SELECT sql FROM sqlite_master WHERE type = 'table' AND tbl_name= 'message'";
    bool found = false;
    {
        SQLite3Statement statement = db.CreateStatement(sql);
        if (statement.rc != SQLITE_OK) {
            FW_LOG_FAIL(LogLevel::kError, "Prepare stmt failed! sql:{%s}, Sqlite3 error message:{%s}", sql,
                        db.GetErrorMessage().c_str());
            return ResultCode::kPrepareFailed;
        }
        found = statement.Step() == SQLITE_ROW;
    }
    // Every table a message is written into: a store without one of them is
    // another app's (or no phone's), and nothing of the request could be stored.
    std::string missing = found ? std::string() : std::string("message");
    for (const char* table : kWrittenTables) {
        if (CheckIsTableExist(db, table)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += table;
    }
    if (!missing.empty()) {
        FW_LOG_FAIL(LogLevel::kError, "The store is no SMS store: it has no table %s (its tables: %s)",
                    missing.c_str(), SomeTableNames(db).c_str());
        return ResultCode::kQueryFailed;
    }
    shape.has_recoverable_join = CheckIsTableExist(db, "chat_recoverable_message_join");
    shape.has_destination_caller_id = CheckIsFieldExist(db.db, "message", "destination_caller_id");
    shape.full_attachment_form = true;
    for (const char* column : kFullFormOnlyColumns)
        if (!CheckIsFieldExist(db.db, "attachment", column)) shape.full_attachment_form = false;
    return ResultCode::kSuccess;
}

int32_t addsms_sqliteEx(SmsStore& db, std::string text, const std::string& guid, std::string chat_identifier,
                        const std::string& room_name, int64_t date, int32_t is_from_me, std::string belong_number,
                        const std::vector<SmsAttachment>& attachments, bool is_first, int64_t& chat_id,
                        int64_t& handle_id, int32_t send_status, int32_t has_dd_results, bool deleted,
                        int64_t& message_id) {
    message_id = 0;
    if (!db.db().db) return -1;
    if (is_first) {
        if (chat_identifier.empty()) return -1;
        if (int32_t failed = SetUpHandle(db, chat_identifier, handle_id)) return failed;
        if (int32_t failed = SetUpChat(db, chat_identifier, room_name, chat_id)) return failed;
    }
    if (chat_id == 0) return -1;

    bool with_destination = !belong_number.empty() && db.shape().has_destination_caller_id;
    const char* sql = with_destination ? kMessageInsertWithDestination : kMessageInsert;
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(sql, &rc);
    if (!statement) return StoreFailure(db, sql, rc);
    // A received message counts as read a moment after it arrived, in the date's own unit.
    int64_t date_read = is_from_me != 0 ? 0 : (date > std::numeric_limits<int64_t>::max() - 100 ? date : date + 100);
    statement->BindText(1, guid);
    statement->BindText(2, text);
    statement->BindInt64(3, handle_id);
    statement->BindInt(4, send_status);
    statement->BindInt64(5, date);
    statement->BindInt64(6, date_read);
    statement->BindInt(7, is_from_me);
    statement->BindInt(8, is_from_me == 0 ? 1 : 0);
    if (with_destination) statement->BindText(9, belong_number);
    rc = statement->Step();
    if (Refused(rc)) {
        FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning,
                  "Message {%s} not stored, the store refuses it (it holds that guid already): %s", guid.c_str(),
                  db.Error().c_str());
        return 0;
    }
    if (!Done(rc)) return StoreFailure(db, sql, rc);
    message_id = db.db().LastInsertRowId();

    if (message_id != 0 && !deleted) {
        if (int32_t failed = InsertJoin(db, kChatMessageJoin, chat_id, message_id, &date)) return failed;
    }
    if (handle_id != 0) {
        if (int32_t failed = InsertJoin(db, kChatHandleJoin, chat_id, handle_id, nullptr)) return failed;
    }
    for (const auto& attachment : attachments) {
        int64_t attachment_id = StoreAttachment(db, attachment);
        if (attachment_id == 0) continue;
        statement = db.Statement(kMessageHasAttachments, &rc);
        if (!statement) return StoreFailure(db, kMessageHasAttachments, rc);
        statement->BindInt(1, has_dd_results);
        statement->BindInt64(2, message_id);
        rc = statement->Step();
        if (!Done(rc)) return StoreFailure(db, kMessageHasAttachments, rc);
        if (int32_t failed = InsertJoin(db, kMessageAttachmentJoin, message_id, attachment_id, nullptr))
            return failed;
        UpdateMessageAttributedBody(db, message_id, attachment.attributedBody);
    }
    return 0;
}

int32_t AddRecoverableMessageJoin(SmsStore& db, int64_t chat_id, int64_t message_id, int64_t delete_date) {
    return InsertJoin(db, kRecoverableJoin, chat_id, message_id, &delete_date);
}

int32_t UpdateMessageAttributedBody(SmsStore& db, int64_t message_rowid, const std::vector<char>& body) {
    int rc = SQLITE_OK;
    SQLite3Statement* statement = db.Statement(kMessageBody, &rc);
    if (!statement) return static_cast<int32_t>(ResultCode::kPrepareFailed);
    if (statement->BindBlobOrNull(1, body, true) != SQLITE_OK)
        return static_cast<int32_t>(ResultCode::kBindFailed);
    statement->BindInt64(2, message_rowid);
    rc = statement->Step();
    if (!Done(rc)) return static_cast<int32_t>(ResultCode::kStepFailed);
    return 0;
}

namespace {

// The progress follows the messages as they are written (a conversation can hold
// most of a request), and a stop is looked for as often: the reports are about
// one in every two hundred messages of the request, a stop check every message
// costs no more than reading a flag.
uint32_t ImportConversations(SmsStore& store, SmsRequestReader& request, std::vector<std::string>& media_backup_paths,
                             ProgressHandle progress, bool has_manifest, double total, double& handled) {
    const SmsStoreShape& shape = store.shape();
    const double report_step = total / 200 > 1 ? total / 200 : 1;
    double next_report = report_step;
    int skipped = 0;
    for (size_t c = 0; c < request.ConversationCount(); ++c) {
        SmsConversation conversation;
        if (uint32_t failed = request.ReadConversation(c, conversation)) return failed;
        int64_t chat_id = 0;
        int64_t handle_id = 0;
        const size_t count = request.MessageCountOf(c);
        for (size_t m = 0; m < count; ++m) {
            if (RunState::ShouldStop("restoresms_sqliteEx")) return ResultCode::kStopped;
            handled += 1;
            if (handled >= next_report) {
                ProgressReport::Update(progress, total, handled);
                next_report = handled + report_step;
            }
            SmsMessageEntry message;
            if (uint32_t failed = request.ReadMessage(c, m, message)) return failed;
            // Deleted messages are kept only where the store can show them as recoverable.
            if (message.deleted && !shape.has_recoverable_join) continue;
            if (message.has_media_info && !has_manifest) continue;
            if (!shape.has_destination_caller_id) message.belong_number.clear();
            if (message.guid.empty()) message.guid = NewUpperGuidString();
            media_backup_paths.insert(media_backup_paths.end(), message.media_backup_paths.begin(),
                                      message.media_backup_paths.end());
            int64_t message_id = 0;
            int32_t result = addsms_sqliteEx(store, message.text, message.guid, conversation.identifier,
                                             conversation.room_name, message.date, message.is_from_me,
                                             message.belong_number, message.attachments, chat_id == 0, chat_id,
                                             handle_id, message.send_status, message.has_dd_results,
                                             message.deleted, message_id);
            if (result > 0) return static_cast<uint32_t>(result);
            if (message_id == 0) {
                ++skipped;
                continue;
            }
            // The row this import just wrote, never an older one that shares its guid.
            if (message.deleted) {
                if (int32_t failed = AddRecoverableMessageJoin(store, chat_id, message_id, message.date))
                    return static_cast<uint32_t>(failed);
            }
        }
        ProgressReport::Update(progress, total, handled);
    }
    if (skipped > 0) FW_LOG_AS("restoresms_sqliteEx", LogLevel::kWarning, "%d message(s) not stored", skipped);
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t restoresms_sqliteEx(SQLite3Wrapper& db, const char* request_text, uint32_t request_length,
                             std::vector<std::string>& media_backup_paths, ProgressHandle progress,
                             bool has_manifest) {
    if (!db.db) return ResultCode::kStoreOpenFailed;
    // Only the text's outline is read here; each message is read as it is written.
    SmsRequestReader request;
    if (uint32_t failed = request.Open(request_text, request_length)) return failed;
    SmsStoreShape shape;
    if (uint32_t failed = ProbeSmsStore(db, shape)) return failed;

    double total = static_cast<double>(request.MessageCount());
    double handled = 0;
    ProgressReport::Start(progress, total, 0);

    // One transaction: a failure leaves the working copy as it was, and the
    // triggers taken out below are back before anything is committed.
    SQLite3Transaction transaction(db);
    if (transaction.BeginResult() != SQLITE_OK) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot begin the import, error message: %s", db.GetErrorMessage().c_str());
        return ResultCode::kQueryFailed;
    }
    PhoneOnlyTriggers triggers;
    if (uint32_t failed = triggers.TakeOut(db)) return failed;
    {
        SmsStore store(db, shape);
        if (uint32_t failed = ImportConversations(store, request, media_backup_paths, progress, has_manifest, total,
                                                  handled))
            return failed;
    }  // every statement is finalized before the schema changes again
    if (uint32_t failed = triggers.PutBack(db)) return failed;
    if (RunState::ShouldStop("restoresms_sqliteEx")) return ResultCode::kStopped;
    if (transaction.Commit() != SQLITE_OK) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot commit the import, error message: %s", db.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    ProgressReport::Finish(progress, total, handled);
    return ResultCode::kSuccess;
}
