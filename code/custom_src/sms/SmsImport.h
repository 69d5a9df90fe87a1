// The SMS import: adds the conversations of a request text to a working copy of
// the iOS sms.db (handles, chats, messages, attachments and their joins).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"
#include "platform/PlatformGuid.h"
#include "custom_src/sms/SmsRequestText.h"

// What the import learns of the target store before it writes.
struct SmsStoreShape {
    bool has_recoverable_join = false;       // "chat_recoverable_message_join" exists
    bool has_destination_caller_id = false;  // message.destination_caller_id exists
    bool full_attachment_form = false;       // attachment has every column of the 22-column row
};

// One table's writer and the cells of its row, kept for the whole import: the
// INSERT is prepared once, and the cells that are the same in every row are
// set once and never bound again.
struct SmsTableWriter {
    SmsTableWriter(SQLite3Wrapper& db, const char* table, std::vector<std::string> columns);
    // Writes the cells as one row: 0 when it is stored, else SQLite's code of
    // the failing prepare, bind or step (nothing logged), for SqlOk and
    // KindOfFailure and the failure line that prints it.
    int Write();
    TableWriter writer;
    TableCells cells;
};

// The connection holder of one import: the connection (owned by the caller), the
// store's shape, the writers of its tables and the lookups and updates, each
// prepared once and reset for every row.
class SmsStore {
public:
    SmsStore(SQLite3Wrapper& db, const SmsStoreShape& shape);
    SQLite3Wrapper& db() const { return db_; }
    const SmsStoreShape& shape() const { return shape_; }
    // `statement` prepared from `sql`, reset and without bindings; null when
    // it cannot be prepared (its FailureCode() then says why).
    SQLite3Statement* Kept(SQLite3Statement& statement, const char* sql);
    // The connection's current error message.
    std::string Error() const;

    SmsTableWriter handle;
    SmsTableWriter chat;
    SmsTableWriter message;
    SmsTableWriter messageWithDestination;  // the row with "destination_caller_id"
    SmsTableWriter chatMessageJoin;
    SmsTableWriter chatHandleJoin;
    SmsTableWriter attachment;              // of the store's form (full_attachment_form)
    SmsTableWriter messageAttachmentJoin;
    SmsTableWriter recoverableJoin;
    SQLite3Statement handleLookup;
    SQLite3Statement chatLookup;
    SQLite3Statement attachmentLookup;
    SQLite3Statement hasAttachments;
    SQLite3Statement attributedBody;

private:
    SQLite3Wrapper& db_;
    SmsStoreShape shape_;
};

// Finds out the shape of the store. Returns 0, 1304 when the message schema cannot
// be queried, 1307 when the store has no message table.
uint32_t ProbeSmsStore(SQLite3Wrapper& db, SmsStoreShape& shape);

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X": the GUID in upper case.
std::string GuidToUpperString(const PlatformGuid& guid);
// A new GUID in that form (empty when the platform gives none).
std::string NewUpperGuidString();

// Writes one message. On the conversation's first stored message (`chat_id` 0) it
// finds or creates the counterpart's handle and the conversation's chat and hands
// their row ids back through `chat_id` and `handle_id`, whole: a store's row ids
// may pass 32 bits, and a cut one would join the message to no chat.
// Returns 0 when the message was handled: `message_id` is the new row, or 0 when
// the store already holds a message with that guid (logged, nothing written).
// Returns -1 when there is no connection, a first message has an empty identifier,
// or no chat row could be found (nothing of the message written), and 1306 when
// the store fails a write of the handle, chat, message or join rows: the import
// must not go on with that store.
int32_t addsms_sqliteEx(SmsStore& db, std::string text, const std::string& guid, std::string chat_identifier,
                        const std::string& room_name, int64_t date, int32_t is_from_me, std::string belong_number,
                        const std::vector<SmsAttachment>& attachments, bool is_first, int64_t& chat_id,
                        int64_t& handle_id, int32_t send_status, int32_t has_dd_results, bool deleted,
                        int64_t& message_id);

// Records a deleted message as recoverable. 0, or 1306 when the store fails the write.
int32_t AddRecoverableMessageJoin(SmsStore& db, int64_t chat_id, int64_t message_id, int64_t delete_date);

// Sets the message's attributedBody (NULL when empty). 0, 1304, 1305 or 1309.
int32_t UpdateMessageAttributedBody(SmsStore& db, int64_t message_rowid, const std::vector<char>& body);

// Where the import's progress reports put the bar, in the units of the request's
// messages as shares of their number: the rows as they are written up to `rows`,
// the committed import at `committed`. The caller's closing steps take the rest
// and end the request's progress.
struct SmsImportShares {
    double rows = 1;
    double committed = 1;
};

// Imports the request text into the open working copy `db`, inside one
// transaction: either every conversation is written or the store is left as it
// was. Appends the "media_backup_path" of every attachment of the imported
// messages to `media_backup_paths`. Without a manifest (`has_manifest` false)
// messages that carry "media_info" are not imported. Reports progress by message
// count, as `shares` says; `message_count` (when given) gets the number of
// messages in the request. The connection stays open: the caller owns and closes it.
// Returns 0; 1302 for a request text the import cannot take; 1304 or 1307 from the
// store probe; 1306 (or the failing step's code) when the store fails a write.
uint32_t restoresms_sqliteEx(SQLite3Wrapper& db, const char* request_text, uint32_t request_length,
                             std::vector<std::string>& media_backup_paths, ProgressHandle progress,
                             bool has_manifest, const SmsImportShares& shares = SmsImportShares(),
                             size_t* message_count = nullptr);
