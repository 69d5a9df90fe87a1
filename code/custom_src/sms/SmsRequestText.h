// The SMS request text: conversations, their messages and attachments, read and
// checked in full before the store is touched, so that a text the import cannot
// take is refused whole instead of half imported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/JsonSpanScanner.h"

// One attachment of a message; every field is named after the request key it
// comes from. Byte fields hold the Base64-decoded bytes.
struct SmsAttachment {
    int32_t transfer_state = 0;
    int32_t is_outgoing = 0;
    int32_t total_bytes = 0;
    int32_t is_sticker = 0;
    int32_t hide_attachment = 0;
    int32_t ck_sync_state = 0;
    int32_t sr_ck_sync_state = 0;
    int64_t created_date = 0;
    int64_t start_date = 0;
    std::string attach_guid;
    std::string media_path;  // the attachment's "filename" on the phone
    std::string uti;
    std::string mime_type;
    std::string transfer_name;
    std::string ck_record_id;
    std::string sr_ck_record_id;
    std::string attach_original_guid;
    std::vector<char> user_info;
    std::vector<char> sticker_user_info;
    std::vector<char> attribution_info;
    std::vector<char> ck_server_change_token_blob;
    std::vector<char> sr_ck_server_change_token_blob;
    std::vector<char> attributedBody;  // the message's body, the same in every attachment of one message
};

struct SmsMessageEntry {
    bool deleted = false;         // "tag" is exactly "deleted"
    bool has_media_info = false;  // the member is present, even as an empty list
    std::string guid;
    std::string text;
    std::string belong_number;
    int64_t date = 0;  // already in the unit of the store's message dates
    int32_t is_from_me = 0;
    int32_t send_status = 0;
    int32_t has_dd_results = 0;
    std::vector<SmsAttachment> attachments;
    // "media_backup_path" of each attachment, in the same order (empty ones included).
    std::vector<std::string> media_backup_paths;
};

struct SmsConversation {
    // "chat_identifier", or the members' phone numbers when it is empty; never empty.
    std::string identifier;
    std::string room_name;
    std::vector<SmsMessageEntry> messages;
};

struct SmsRequest {
    std::vector<SmsConversation> conversations;
    size_t MessageCount() const;
};

// Reads `length` bytes of request text (no terminating zero needed). Returns 0, or
// 1302 with a log line when the text is not JSON, its top level is not an object,
// or a member has a kind its field cannot take (a list where a text belongs, a text
// where a number belongs, a number out of its field's range); `out` is then empty.
uint32_t ParseSmsRequest(const char* text, size_t length, SmsRequest& out);

// The request text read as the import goes, a message at a time: a request of
// hundreds of thousands of messages is tens of megabytes of text, and read whole
// before the first row it held off a stop for seconds and showed no progress.
// Open finds where each conversation and message lies (the parts around them are
// read and checked then); each one is read when the import comes to it. A text
// that is not plain JSON in the places this needs (comments, keys written with
// escapes, trailing commas, text after the end, nesting near the reader's limit)
// is read whole in Open instead, as ParseSmsRequest reads it, so both ways give
// the same conversations and messages and refuse the same texts.
class SmsRequestReader {
public:
    // 0, or 1302 with a log line (ParseSmsRequest's reasons) for what Open reads.
    uint32_t Open(const char* text, size_t length);
    size_t ConversationCount() const;
    size_t MessageCount() const;
    size_t MessageCountOf(size_t conversation) const;
    // The conversation's identifier and room name (`messages` left empty). 0 or
    // 1302 (logged) when the conversation's own members cannot be taken.
    uint32_t ReadConversation(size_t conversation, SmsConversation& out);
    // 0 or 1302 (logged) when the message cannot be taken.
    uint32_t ReadMessage(size_t conversation, size_t message, SmsMessageEntry& out);

    using Span = JsonSpan;
    struct ConversationSpans {
        Span object;
        bool has_content = false;
        Span content;  // the "content" list read for the conversation (the last one given)
        std::vector<Span> messages;
    };

private:
    const char* text_ = nullptr;
    bool whole_ = false;   // read whole into request_
    SmsRequest request_;
    std::vector<ConversationSpans> conversations_;
    size_t message_count_ = 0;
};
