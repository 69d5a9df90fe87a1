// The SMS import: adds the conversations of a request text to a working copy of
// the iOS sms.db (handles, chats, messages, attachments and their joins).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "platform/PlatformGuid.h"
#include "custom_src/sms/SmsRequestText.h"

// What the import learns of the target store before it writes.
struct SmsStoreShape {
    bool has_recoverable_join = false;       // "chat_recoverable_message_join" exists
    bool has_destination_caller_id = false;  // message.destination_caller_id exists
    bool full_attachment_form = false;       // attachment has every column of the 22-column row
};

// The connection holder of one import: the connection (owned by the caller), the
// store's shape and the statements prepared so far, each prepared once and reset
// for every row.
class SmsStore {
public:
    SmsStore(SQLite3Wrapper& db, const SmsStoreShape& shape) : db_(db), shape_(shape) {}
    SQLite3Wrapper& db() const { return db_; }
    const SmsStoreShape& shape() const { return shape_; }
    // The statement for `sql`, reset and without bindings; null (with the SQLite
    // code in `rc`) when it cannot be prepared.
    SQLite3Statement* Statement(const std::string& sql, int* rc);
    // The connection's current error message.
    std::string Error() const;

private:
    SQLite3Wrapper& db_;
    SmsStoreShape shape_;
    std::map<std::string, SQLite3Statement> statements_;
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

// Imports the request text into the open working copy `db`, inside one
// transaction: either every conversation is written or the store is left as it
// was. Appends the "media_backup_path" of every attachment of the imported
// messages to `media_backup_paths`. Without a manifest (`has_manifest` false)
// messages that carry "media_info" are not imported. Reports progress by message
// count. The connection stays open: the caller owns and closes it.
// Returns 0; 1302 for a request text the import cannot take; 1304 or 1307 from the
// store probe; 1306 (or the failing step's code) when the store fails a write.
uint32_t restoresms_sqliteEx(SQLite3Wrapper& db, const char* request_text, uint32_t request_length,
                             std::vector<std::string>& media_backup_paths, ProgressHandle progress,
                             bool has_manifest);
