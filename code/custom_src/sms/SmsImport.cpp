#include "custom_src/sms/SmsImport.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <limits>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/PathSeparator.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "custom_src/RunState.h"
#include "custom_src/sms/PhoneOnlyTriggers.h"

namespace {

// The service of every handle and chat the import creates.
const std::string kSmsService = "SMS";

constexpr const char* kHandleLookup = "SELECT ROWID FROM handle WHERE id = ?1";
constexpr const char* kChatLookup = "SELECT ROWID FROM chat WHERE guid = ?1";
constexpr const char* kAttachmentLookup = "SELECT ROWID FROM attachment WHERE guid = ?1";
constexpr const char* kMessageHasAttachments =
    "UPDATE message SET cache_has_attachments = 1, has_dd_results = ?1 WHERE ROWID = ?2";
constexpr const char* kMessageBody = "UPDATE message SET attributedBody = ?1 WHERE ROWID = ?2";

// The cells of the rows: first those each row sets, then those that are the
// same in every row the import writes.
enum HandleCell : size_t { kHandleId, kHandleService };
enum ChatCell : size_t { kChatGuid, kChatIdentifier, kChatDisplayName, kChatShared };
enum MessageCell : size_t {
    kMessageGuid,
    kMessageText,
    kMessageHandle,
    kMessageError,
    kMessageDate,
    kMessageDateRead,
    kMessageFromMe,
    kMessageRead,
    kMessageSent,
    kMessageShared
};
enum AttachmentCell : size_t {
    kAttachmentGuid,
    kAttachmentCreated,
    kAttachmentStart,
    kAttachmentFilename,
    kAttachmentUti,
    kAttachmentMime,
    kAttachmentTransferState,
    kAttachmentOutgoing,
    kAttachmentUserInfo,
    kAttachmentTransferName,
    kAttachmentTotalBytes,
    kAttachmentSticker,
    kAttachmentStickerUserInfo,
    kAttachmentAttribution,
    kAttachmentHide,
    kAttachmentOriginalGuid,
    // The full form's sync columns, in the order of kFullFormOnlyColumns.
    kAttachmentCkSyncState,
    kAttachmentCkToken,
    kAttachmentCkRecordId,
    kAttachmentSrCkRecordId,
    kAttachmentSrCkSyncState,
    kAttachmentSrCkToken
};

struct SharedValue {
    const char* column;
    int64_t value;
};
constexpr SharedValue kChatSharedValues[] = {{"style", 45}, {"state", 3}, {"is_archived", 0}, {"is_filtered", 0}};
constexpr SharedValue kMessageSharedValues[] = {
    {"replace", 0},           {"version", 10},           {"type", 0},
    {"date_delivered", 0},    {"is_delivered", 1},       {"is_finished", 1},
    {"is_emote", 0},          {"is_empty", 0},           {"is_delayed", 0},
    {"is_auto_reply", 0},     {"is_prepared", 0},        {"is_system_message", 0},
    {"has_dd_results", 0},    {"is_service_message", 0}, {"is_forward", 0},
    {"was_downgraded", 0},    {"is_archive", 0},         {"cache_has_attachments", 0},
    {"was_data_detected", 1}, {"was_deduplicated", 0},   {"date_played", 0},
    {"time_expressive_send_played", 0}};
constexpr size_t kChatServiceName = kChatShared + sizeof kChatSharedValues / sizeof kChatSharedValues[0];
constexpr size_t kMessageDestination =
    kMessageShared + sizeof kMessageSharedValues / sizeof kMessageSharedValues[0];

// The columns the full attachment form has beyond the short one.
const char* const kFullFormOnlyColumns[] = {"ck_sync_state",   "ck_server_change_token_blob",
                                            "ck_record_id",    "sr_ck_record_id",
                                            "sr_ck_sync_state", "sr_ck_server_change_token_blob"};

std::vector<std::string> ChatColumns() {
    std::vector<std::string> columns = {"guid", "chat_identifier", "display_name"};
    for (const SharedValue& shared : kChatSharedValues) columns.push_back(shared.column);
    columns.push_back("service_name");
    return columns;
}

std::vector<std::string> MessageColumns(bool with_destination) {
    std::vector<std::string> columns = {"guid",      "text",       "handle_id", "error",  "date",
                                        "date_read", "is_from_me", "is_read",   "is_sent"};
    for (const SharedValue& shared : kMessageSharedValues) columns.push_back(shared.column);
    if (with_destination) columns.push_back("destination_caller_id");
    return columns;
}

// The short form is the first fifteen columns and original_guid, for stores
// that lack the newer sync columns.
std::vector<std::string> AttachmentColumns(bool full) {
    std::vector<std::string> columns = {"guid",          "created_date",      "start_date",       "filename",
                                        "uti",           "mime_type",         "transfer_state",   "is_outgoing",
                                        "user_info",     "transfer_name",     "total_bytes",      "is_sticker",
                                        "sticker_user_info", "attribution_info", "hide_attachment", "original_guid"};
    if (full) columns.insert(columns.end(), std::begin(kFullFormOnlyColumns), std::end(kFullFormOnlyColumns));
    return columns;
}

void SetShared(TableCells& cells, size_t first, const SharedValue* values, size_t count) {
    for (size_t i = 0; i < count; ++i) cells.SetInt(first + i, values[i].value);
}

// The tables besides message that every stored message writes into.
const char* const kWrittenTables[] = {"handle", "chat", "chat_message_join", "chat_handle_join", "attachment",
                                      "message_attachment_join"};

// The first few tables of a store, by name: what a person needs to tell whose it is.
std::string SomeTableNames(SQLite3Wrapper& db) {
    SQLite3Statement statement =
        db.CreateStatement("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name LIMIT 6");
    std::string names;
    // What the walk read before a failure is still worth naming.
    if (SqlOk(statement.Code()))
        ForEachRow(
            statement, [&](SQLite3Statement& row) { names += (names.empty() ? "" : ", ") + row.GetColumnString(0); },
            [] { return ResultCode::kSuccess; });
    return names.empty() ? std::string("none") : names;
}

bool Refused(int rc) { return KindOfFailure(rc) == SqlFailure::kConstraint; }

// A write the store's folder did not take: its cause (full, read-only) as a
// person can act on it. The store is the working copy in temp_folder; SQLite
// has given back the room it took when it says the disk is full.
void ExplainWriteFailure(const SQLite3Wrapper& db, int rc) {
    const std::string folder = GetParentPathUtf8(db.path, kPathSeparatorChar);
    if (KindOfFailure(rc) == SqlFailure::kDiskFull)
        LogFolderFull("restoresms_sqliteEx", "temp_folder", folder);
    else
        LogFolderWriteProblem("restoresms_sqliteEx", "temp_folder", folder);
}

// Steps a lookup of one ROWID; 0 when there is no row or the step fails.
int64_t LookupRowId(SmsStore& db, SQLite3Statement& lookup, const char* sql, const std::string& key) {
    SQLite3Statement* statement = db.Kept(lookup, sql);
    if (!statement || !SqlOk(statement->BindText(1, key))) return 0;
    return statement->Next() == StepOutcome::kRow ? statement->ColumnInt64(0) : 0;
}

// A write whose failure means the store itself is failing: anything but success
// and a constraint refusal. Logged with the statement and SQLite's message.
int32_t StoreFailure(SmsStore& db, const char* sql, int rc) {
    // A stop breaks off the statement under way: that is the stop, not a failing store.
    if (KindOfFailure(rc) == SqlFailure::kInterrupted && RunState::ShouldStop("addsms_sqliteEx"))
        return static_cast<int32_t>(ResultCode::kStopped);
    FW_LOG_FAIL_AS("addsms_sqliteEx", LogLevel::kError, "Sqlite write failed (%d), error message: %s\nsql:{%s}", rc,
                   db.Error().c_str(), sql);
    ExplainWriteFailure(db.db(), rc);
    return static_cast<int32_t>(ResultCode::kInsertFailed);
}

int32_t StoreFailure(SmsStore& db, SmsTableWriter& table, int rc) {
    return StoreFailure(db, table.writer.Sql().c_str(), rc);
}

// Writes a join row; a pair the store already holds is no failure.
int32_t InsertJoin(SmsStore& db, SmsTableWriter& join, int64_t first, int64_t second, const int64_t* third) {
    join.cells.SetInt(0, first);
    join.cells.SetInt(1, second);
    if (third) join.cells.SetInt(2, *third);
    int rc = join.Write();
    if (SqlOk(rc) || Refused(rc)) return 0;
    return StoreFailure(db, join, rc);
}

// Finds the counterpart's handle (any service) or creates an SMS one.
int32_t SetUpHandle(SmsStore& db, const std::string& identifier, int64_t& handle_id) {
    handle_id = LookupRowId(db, db.handleLookup, kHandleLookup, identifier);
    if (handle_id != 0) return 0;
    db.handle.cells.SetTextRef(kHandleId, identifier);
    int rc = db.handle.Write();
    if (SqlOk(rc)) {
        handle_id = db.db().LastInsertRowId();
        return 0;
    }
    if (Refused(rc)) return 0;  // the message then carries no handle, as the phone's own SMS rows may
    return StoreFailure(db, db.handle, rc);
}

// Creates the conversation's chat, or finds the one the store already has.
int32_t SetUpChat(SmsStore& db, const std::string& identifier, const std::string& room_name, int64_t& chat_id) {
    std::string chat_guid = "SMS;-;" + identifier;
    TableCells& cells = db.chat.cells;
    cells.SetTextRef(kChatGuid, chat_guid);
    cells.SetTextRef(kChatIdentifier, identifier);
    cells.SetTextRef(kChatDisplayName, room_name);
    int rc = db.chat.Write();
    if (SqlOk(rc)) {
        chat_id = db.db().LastInsertRowId();
        return 0;
    }
    if (Refused(rc)) {
        chat_id = LookupRowId(db, db.chatLookup, kChatLookup, chat_guid);
        return 0;
    }
    chat_id = 0;
    return StoreFailure(db, db.chat, rc);
}

void TextOrNull(TableCells& cells, size_t column, const std::string& text) {
    if (text.empty())
        cells.SetNull(column);
    else
        cells.SetTextRef(column, text);
}

void BlobOrNull(TableCells& cells, size_t column, const std::vector<char>& bytes) {
    if (bytes.empty())
        cells.SetNull(column);
    else
        cells.SetBlob(column, bytes);
}

void SetAttachment(TableCells& c, const SmsAttachment& a, const std::string& guid, bool full) {
    c.SetTextRef(kAttachmentGuid, guid);
    c.SetInt(kAttachmentCreated, a.created_date);
    c.SetInt(kAttachmentStart, a.start_date);
    c.SetTextRef(kAttachmentFilename, a.media_path);
    c.SetTextRef(kAttachmentUti, a.uti);
    TextOrNull(c, kAttachmentMime, a.mime_type);
    c.SetInt(kAttachmentTransferState, a.transfer_state);
    c.SetInt(kAttachmentOutgoing, a.is_outgoing);
    BlobOrNull(c, kAttachmentUserInfo, a.user_info);
    c.SetTextRef(kAttachmentTransferName, a.transfer_name);
    c.SetInt(kAttachmentTotalBytes, a.total_bytes);
    c.SetInt(kAttachmentSticker, a.is_sticker);
    BlobOrNull(c, kAttachmentStickerUserInfo, a.sticker_user_info);
    BlobOrNull(c, kAttachmentAttribution, a.attribution_info);
    c.SetInt(kAttachmentHide, a.hide_attachment);
    c.SetTextRef(kAttachmentOriginalGuid, guid);
    if (!full) return;
    c.SetInt(kAttachmentCkSyncState, a.ck_sync_state);
    BlobOrNull(c, kAttachmentCkToken, a.ck_server_change_token_blob);
    TextOrNull(c, kAttachmentCkRecordId, a.ck_record_id);
    TextOrNull(c, kAttachmentSrCkRecordId, a.sr_ck_record_id);
    c.SetInt(kAttachmentSrCkSyncState, a.sr_ck_sync_state);
    BlobOrNull(c, kAttachmentSrCkToken, a.sr_ck_server_change_token_blob);
}

// Writes one attachment row, or finds the row the store already has under its
// guid. Returns the attachment's ROWID, 0 when it could not be stored (logged).
int64_t StoreAttachment(SmsStore& db, const SmsAttachment& attachment) {
    // The store keeps guid and original_guid unique; attachments sent without a
    // guid each get their own instead of all being linked to the first of them.
    std::string guid = attachment.attach_guid.empty() ? NewUpperGuidString() : attachment.attach_guid;
    SetAttachment(db.attachment.cells, attachment, guid, db.shape().full_attachment_form);
    int rc = db.attachment.Write();
    int64_t attachment_id = 0;
    if (SqlOk(rc)) {
        attachment_id = db.db().LastInsertRowId();
    } else if (Refused(rc)) {
        attachment_id = LookupRowId(db, db.attachmentLookup, kAttachmentLookup, guid);
        if (attachment_id == 0)
            FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning, "Attachment {%s} refused by the store and not found",
                      guid.c_str());
    } else {
        FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning, "Sqlite insert failed, error message: %s\nsql:{%s}",
                  db.Error().c_str(), db.attachment.writer.Sql().c_str());
    }
    return attachment_id;
}

}  // namespace

SmsTableWriter::SmsTableWriter(SQLite3Wrapper& db, const char* table, std::vector<std::string> columns)
    : writer(db, table, "addsms_sqliteEx"), cells(std::move(columns)) {
    // The cells say where NULL goes; an empty text is stored as ''.
    writer.KeepEmptyValues();
    writer.LeaveFailuresToCaller();
}

int SmsTableWriter::Write() { return writer.Insert(cells) == ResultCode::kSuccess ? 0 : writer.FailedResult(); }

SmsStore::SmsStore(SQLite3Wrapper& db, const SmsStoreShape& shape)
    : handle(db, "handle", {"id", "service"}),
      chat(db, "chat", ChatColumns()),
      message(db, "message", MessageColumns(false)),
      messageWithDestination(db, "message", MessageColumns(true)),
      chatMessageJoin(db, "chat_message_join", {"chat_id", "message_id", "message_date"}),
      chatHandleJoin(db, "chat_handle_join", {"chat_id", "handle_id"}),
      attachment(db, "attachment", AttachmentColumns(shape.full_attachment_form)),
      messageAttachmentJoin(db, "message_attachment_join", {"message_id", "attachment_id"}),
      recoverableJoin(db, "chat_recoverable_message_join", {"chat_id", "message_id", "delete_date"}),
      db_(db),
      shape_(shape) {
    handle.cells.SetTextRef(kHandleService, kSmsService);
    SetShared(chat.cells, kChatShared, kChatSharedValues, sizeof kChatSharedValues / sizeof kChatSharedValues[0]);
    chat.cells.SetTextRef(kChatServiceName, kSmsService);
    for (SmsTableWriter* table : {&message, &messageWithDestination})
        SetShared(table->cells, kMessageShared, kMessageSharedValues,
                  sizeof kMessageSharedValues / sizeof kMessageSharedValues[0]);
}

SQLite3Statement* SmsStore::Kept(SQLite3Statement& statement, const char* sql) {
    if (!db_.KeepPrepared(statement, sql)) return nullptr;
    statement.Reset();
    statement.ClearBindings();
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
        if (!SqlOk(statement.Code())) {
            FW_LOG_FAIL(LogLevel::kError, "Prepare stmt failed! sql:{%s}, Sqlite3 error message:{%s}", sql,
                        db.GetErrorMessage().c_str());
            return ResultCode::kPrepareFailed;
        }
        found = statement.Next() == StepOutcome::kRow;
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
    shape.has_destination_caller_id = CheckIsFieldExist(db, "message", "destination_caller_id");
    shape.full_attachment_form = true;
    for (const char* column : kFullFormOnlyColumns)
        if (!CheckIsFieldExist(db, "attachment", column)) shape.full_attachment_form = false;
    return ResultCode::kSuccess;
}

int32_t addsms_sqliteEx(SmsStore& db, std::string text, const std::string& guid, std::string chat_identifier,
                        const std::string& room_name, int64_t date, int32_t is_from_me, std::string belong_number,
                        const std::vector<SmsAttachment>& attachments, bool is_first, int64_t& chat_id,
                        int64_t& handle_id, int32_t send_status, int32_t has_dd_results, bool deleted,
                        int64_t& message_id) {
    message_id = 0;
    if (!db.db().IsOpen()) return -1;
    if (is_first) {
        if (chat_identifier.empty()) return -1;
        if (int32_t failed = SetUpHandle(db, chat_identifier, handle_id)) return failed;
        if (int32_t failed = SetUpChat(db, chat_identifier, room_name, chat_id)) return failed;
    }
    if (chat_id == 0) return -1;

    bool with_destination = !belong_number.empty() && db.shape().has_destination_caller_id;
    SmsTableWriter& row = with_destination ? db.messageWithDestination : db.message;
    TableCells& cells = row.cells;
    // A received message counts as read a moment after it arrived, in the date's own unit.
    int64_t date_read = is_from_me != 0 ? 0 : (date > std::numeric_limits<int64_t>::max() - 100 ? date : date + 100);
    cells.SetTextRef(kMessageGuid, guid);
    cells.SetTextRef(kMessageText, text);
    cells.SetInt(kMessageHandle, handle_id);
    cells.SetInt(kMessageError, send_status);
    cells.SetInt(kMessageDate, date);
    cells.SetInt(kMessageDateRead, date_read);
    cells.SetInt(kMessageFromMe, is_from_me);
    cells.SetInt(kMessageRead, is_from_me == 0 ? 1 : 0);
    cells.SetInt(kMessageSent, is_from_me);
    if (with_destination) cells.SetTextRef(kMessageDestination, belong_number);
    const int rc = row.Write();
    if (Refused(rc)) {
        FW_LOG_AS("addsms_sqliteEx", LogLevel::kWarning,
                  "Message {%s} not stored, the store refuses it (it holds that guid already): %s", guid.c_str(),
                  db.Error().c_str());
        return 0;
    }
    if (!SqlOk(rc)) return StoreFailure(db, row, rc);
    message_id = db.db().LastInsertRowId();

    if (message_id != 0 && !deleted) {
        if (int32_t failed = InsertJoin(db, db.chatMessageJoin, chat_id, message_id, &date)) return failed;
    }
    if (handle_id != 0) {
        if (int32_t failed = InsertJoin(db, db.chatHandleJoin, chat_id, handle_id, nullptr)) return failed;
    }
    for (const auto& attachment : attachments) {
        int64_t attachment_id = StoreAttachment(db, attachment);
        if (attachment_id == 0) continue;
        SQLite3Statement* statement = db.Kept(db.hasAttachments, kMessageHasAttachments);
        if (!statement) return StoreFailure(db, kMessageHasAttachments, db.hasAttachments.FailureCode());
        statement->BindInt(1, has_dd_results);
        statement->BindInt64(2, message_id);
        if (statement->Next() == StepOutcome::kFailed)
            return StoreFailure(db, kMessageHasAttachments, statement->Code());
        if (int32_t failed = InsertJoin(db, db.messageAttachmentJoin, message_id, attachment_id, nullptr))
            return failed;
        UpdateMessageAttributedBody(db, message_id, attachment.attributedBody);
    }
    return 0;
}

int32_t AddRecoverableMessageJoin(SmsStore& db, int64_t chat_id, int64_t message_id, int64_t delete_date) {
    return InsertJoin(db, db.recoverableJoin, chat_id, message_id, &delete_date);
}

int32_t UpdateMessageAttributedBody(SmsStore& db, int64_t message_rowid, const std::vector<char>& body) {
    SQLite3Statement* statement = db.Kept(db.attributedBody, kMessageBody);
    if (!statement) return static_cast<int32_t>(ResultCode::kPrepareFailed);
    if (!SqlOk(statement->BindBlobOrNull(1, body, true))) return static_cast<int32_t>(ResultCode::kBindFailed);
    statement->BindInt64(2, message_rowid);
    if (statement->Next() == StepOutcome::kFailed) return static_cast<int32_t>(ResultCode::kStepFailed);
    return 0;
}

namespace {

// The progress follows the messages as they are written (a conversation can hold
// most of a request), and a stop is looked for as often: the reports are about
// one in every two hundred messages of the request, a stop check every message
// costs no more than reading a flag.
uint32_t ImportConversations(SmsStore& store, SmsRequestReader& request, std::vector<std::string>& media_backup_paths,
                             ProgressHandle progress, bool has_manifest, double total, double share,
                             double& handled) {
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
                ProgressReport::Update(progress, total, handled * share);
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
        ProgressReport::Update(progress, total, handled * share);
    }
    if (skipped > 0) FW_LOG_AS("restoresms_sqliteEx", LogLevel::kWarning, "%d message(s) not stored", skipped);
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t restoresms_sqliteEx(SQLite3Wrapper& db, const char* request_text, uint32_t request_length,
                             std::vector<std::string>& media_backup_paths, ProgressHandle progress,
                             bool has_manifest, const SmsImportShares& shares, size_t* message_count) {
    if (!db.IsOpen()) return ResultCode::kStoreOpenFailed;
    // Only the text's outline is read here; each message is read as it is written.
    SmsRequestReader request;
    if (uint32_t failed = request.Open(request_text, request_length)) return failed;
    SmsStoreShape shape;
    if (uint32_t failed = ProbeSmsStore(db, shape)) return failed;

    double total = static_cast<double>(request.MessageCount());
    if (message_count) *message_count = request.MessageCount();
    double handled = 0;
    ProgressReport::Start(progress, total, 0);

    // One transaction: a failure leaves the working copy as it was, and the
    // triggers taken out below are back before anything is committed.
    SQLite3Transaction transaction(db);
    if (!SqlOk(transaction.BeginResult())) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot begin the import, error message: %s", db.GetErrorMessage().c_str());
        return ResultCode::kQueryFailed;
    }
    PhoneOnlyTriggers triggers;
    if (uint32_t failed = triggers.TakeOut(db)) return failed;
    {
        SmsStore store(db, shape);
        if (uint32_t failed = ImportConversations(store, request, media_backup_paths, progress, has_manifest, total,
                                                  shares.rows, handled))
            return failed;
    }  // every statement is finalized before the schema changes again
    if (uint32_t failed = triggers.PutBack(db)) return failed;
    if (RunState::ShouldStop("restoresms_sqliteEx")) return ResultCode::kStopped;
    if (const int committed = transaction.Commit(); !SqlOk(committed)) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot commit the import, error message: %s", db.GetErrorMessage().c_str());
        ExplainWriteFailure(db, committed);
        return ResultCode::kInsertFailed;
    }
    if (shares.committed < 1)
        ProgressReport::Update(progress, total, total * shares.committed);
    else
        ProgressReport::Finish(progress, total, handled);
    return ResultCode::kSuccess;
}
