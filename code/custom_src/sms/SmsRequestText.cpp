/*
 * Turns the JSON text of an SMS import request into conversations, messages and attachments.
 * ParseSmsRequest builds the whole tree at once. SmsRequestReader::Open first tries to note only
 * where each conversation and message lies in the text, parses them one by one as they are asked
 * for, and falls back to ParseSmsRequest when that scan fails. Both ways use the same field
 * readers, which throw on a member of the wrong kind; the public functions catch this, log the
 * place and return kJsonParseFailed. The reader keeps the caller's text pointer, so the text must
 * stay in place until the last read.
 */
#include "custom_src/sms/SmsRequestText.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/Base64.h"
#include "common/JsonHelpers.h"
#include "common/JsonSpanScanner.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"

size_t SmsRequest::MessageCount() const {
    size_t count = 0;
    for (const auto& conversation : conversations) count += conversation.messages.size();
    return count;
}

namespace {

// A member whose kind its field cannot take. The text names the member.
class KindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Marked noreturn because it always throws, which lets Int64 end in a call to it without a return.
// A "date" holding a list gives: member "date" is not a 64-bit number.
[[noreturn]] void Refuse(const char* key, const char* wanted) {
    throw KindError(std::string("member \"") + key + "\" is not " + wanted);
}

// Texts: a number or a Boolean reads as its JSON text, absent or null as empty.
std::string Text(const Json::Value& object, const char* key) {
    // The const lookup gives a shared null value for an absent key and adds nothing to the object.
    // It needs an object, so RequireObject has to run on the item before any field is read.
    const Json::Value& value = object[key];
    // asString would throw on a list or object too, but without naming the member for the log
    // line.
    if (value.isArray() || value.isObject()) Refuse(key, "a text");
    return value.asString();
}

// A number or Boolean goes through Text first, so its JSON text is what gets decoded. Zero bytes
// inside the data are kept, as the copy goes by iterators and not by a terminator.
std::vector<char> Bytes(const Json::Value& object, const char* key) {
    std::string bytes = Base64Decode(Text(object, key));
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Numbers: a real is truncated, a Boolean reads as 0 or 1, absent or null as 0.
int32_t Int32(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    // Out-of-range numbers are refused, not cut: 2147483648 throws, while 3.9 reads as 3. Digits
    // in quotes are refused as well; only FromMe takes those.
    if (!value.isConvertibleTo(Json::intValue) || value.isString()) Refuse(key, "a 32-bit number");
    return value.asInt();
}

int64_t Int64(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (value.isNull()) return 0;
    if (value.isBool()) return value.asBool() ? 1 : 0;
    // A real without a fraction, such as 5.0, already passes here. The branch below is for
    // fractions, cut toward zero: 2.9 gives 2 and -2.9 gives -2. An integer of 2^63 or more passes
    // neither and is refused.
    if (value.isInt64()) return value.asInt64();
    if (value.type() == Json::realValue) {
        double real = value.asDouble();
        // 2^63 is the first double outside the range; NaN fails both tests.
        if (real > -9223372036854775808.0 && real < 9223372036854775808.0) return static_cast<int64_t>(real);
    }
    Refuse(key, "a 64-bit number");
}

// "is_from_me" comes as a number, a Boolean or a text holding a decimal number
// (leading digits count, anything else reads as 0). A Boolean true means sent.
int32_t FromMe(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (value.isString()) {
        std::string text = value.asString();
        // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
        // number. The text "1x" gives 1, "true" gives 0 although the Boolean true gives 1, and
        // "3000000000" is refused by the range test.
        errno = 0;
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || number > INT32_MAX || number < INT32_MIN) Refuse(key, "a 32-bit number");
        return static_cast<int32_t>(number);
    }
    return Int32(object, key);
}

// A list member: absent or null is an empty list.
const Json::Value& List(const Json::Value& object, const char* key) {
    // The result refers into the JSON tree and must not outlive it. A null value has size 0, so
    // callers can loop over it without a test of their own.
    const Json::Value& value = object[key];
    if (!value.isNull() && !value.isArray()) Refuse(key, "a list");
    return value;
}

void RequireObject(const Json::Value& value, const char* what) {
    if (!value.isObject()) throw KindError(std::string(what) + " is not an object");
}

SmsAttachment ReadAttachment(const Json::Value& item, const std::vector<char>& body) {
    RequireObject(item, "an attachment");
    SmsAttachment a;
    a.created_date = Int64(item, "created_date");
    a.start_date = Int64(item, "start_date");
    a.transfer_state = Int32(item, "transfer_state");
    a.is_outgoing = Int32(item, "is_outgoing");
    a.total_bytes = Int32(item, "total_bytes");
    a.is_sticker = Int32(item, "is_sticker");
    a.hide_attachment = Int32(item, "hide_attachment");
    a.ck_sync_state = Int32(item, "ck_sync_state");
    a.sr_ck_sync_state = Int32(item, "sr_ck_sync_state");
    a.attach_guid = Text(item, "attach_guid");
    a.media_path = Text(item, "media_path");
    a.uti = Text(item, "uti");
    a.mime_type = Text(item, "mime_type");
    a.transfer_name = Text(item, "transfer_name");
    a.ck_record_id = Text(item, "ck_record_id");
    a.sr_ck_record_id = Text(item, "sr_ck_record_id");
    a.attach_original_guid = Text(item, "attach_original_guid");
    a.user_info = Bytes(item, "user_info");
    a.sticker_user_info = Bytes(item, "sticker_user_info");
    a.attribution_info = Bytes(item, "attribution_info");
    a.ck_server_change_token_blob = Bytes(item, "ck_server_change_token_blob");
    a.sr_ck_server_change_token_blob = Bytes(item, "sr_ck_server_change_token_blob");
    // The body belongs to the message; each of its attachments gets its own copy.
    a.attributedBody = body;
    return a;
}

SmsMessageEntry ReadMessage(const Json::Value& item) {
    RequireObject(item, "a message");
    SmsMessageEntry m;
    // Only the exact text "deleted" counts; another text or an absent tag leaves the message
    // undeleted.
    m.deleted = item.isMember("tag") && Text(item, "tag") == "deleted";
    m.has_dd_results = Int32(item, "has_dd_results");
    m.send_status = Int32(item, "send_status");
    m.text = Text(item, "text");
    m.guid = Text(item, "guid");
    m.date = Int64(item, "date");
    m.is_from_me = FromMe(item, "is_from_me");
    m.belong_number = Text(item, "belong_number");
    // Presence alone decides: a "media_info" that is null or an empty list still sets the flag,
    // though it yields no attachments.
    m.has_media_info = item.isMember("media_info");
    // Decoded once ahead of the loop, since every attachment takes the same bytes; the entry
    // itself is given no copy here.
    std::vector<char> body = Bytes(item, "attributedBody");
    const Json::Value& media = List(item, "media_info");
    for (Json::ArrayIndex i = 0; i < media.size(); ++i) {
        m.attachments.push_back(ReadAttachment(media[i], body));
        // Pushed for every attachment, even when the path is empty, so that index i names the same
        // item in both lists.
        m.media_backup_paths.push_back(Text(media[i], "media_backup_path"));
    }
    return m;
}

// The conversation's own members; its messages are read apart.
SmsConversation ReadConversationHeader(const Json::Value& item) {
    RequireObject(item, "a conversation");
    SmsConversation conversation;
    conversation.identifier = Text(item, "chat_identifier");
    List(item, "members");  // only its kind is checked here; the numbers are read below
    // The members' numbers stand in only for an absent, null or empty identifier.
    if (conversation.identifier.empty()) conversation.identifier = GetMemberPhoneNumbers(item);
    conversation.room_name = Text(item, "room_name");
    return conversation;
}

using Span = JsonSpan;
using Scanner = JsonSpanScanner;

// The members of the object whose "{" comes next; `named` gets the span of the
// last member called `name` (the one the reader keeps), `found` whether there is one.
bool ScanObject(Scanner& scan, size_t depth, const char* name, Span& named, bool& found) {
    found = false;
    if (!scan.Take('{')) return false;
    if (scan.Take('}')) return true;
    for (;;) {
        std::string key;
        Span value;
        // The value's depth is counted from the root of the request, one more than that of the
        // object holding it. After a comma the loop comes back here, so another key must follow.
        if (!scan.Key(key) || !scan.Take(':') || !scan.Value(value, depth + 1)) return false;
        if (key == name) {
            named = value;
            found = true;
        }
        if (scan.Take('}')) return true;
        if (!scan.Take(',')) return false;
    }
}

// The elements of the list whose "[" comes next; each checked by `element`.
template <typename Element>
bool ScanList(Scanner& scan, Element element) {
    if (!scan.Take('[')) return false;
    if (scan.Take(']')) return true;
    for (;;) {
        // The callback must consume exactly one element from the same scanner, because the next
        // step expects "]" or a comma right behind it.
        if (!element()) return false;
        if (scan.Take(']')) return true;
        if (!scan.Take(',')) return false;
    }
}

// The text with the list at `list` left empty: the part around a list read apart.
std::string Without(const char* text, Span whole, Span list) {
    // Spans run from begin up to, but not including, end. With {"a":1,"c":[5,6],"b":2} and the
    // list at 11 to 16, the first 11 characters, "[]" and the last 7 give {"a":1,"c":[],"b":2}.
    // The empty list keeps the member in place and the JSON valid.
    std::string part(text + whole.begin, list.begin - whole.begin);
    part += "[]";
    part.append(text + list.end, whole.end - list.end);
    return part;
}

}  // namespace

uint32_t ParseSmsRequest(const char* text, size_t length, SmsRequest& out) {
    // Emptied first and filled only by the move at the end, so a refused request never leaves some
    // of its conversations behind.
    out = SmsRequest();
    Json::Value root;
    if (!text) return ResultCode::kJsonParseFailed;
    if (uint32_t failed = ParseJsonString(std::string(text, length), &root)) return failed;
    // Where a kind error was met, for the log line.
    Json::ArrayIndex conversationAt = 0, messageAt = 0;
    try {
        RequireObject(root, "the request");
        // A text without the conversations is another request's (or none): an
        // import of nothing would be taken for a job done.
        if (!root.isMember("SMS_content")) {
            FW_LOG_FAIL(LogLevel::kError,
                        "SMS request refused: it has no \"SMS_content\", the list of conversations to import");
            return ResultCode::kJsonParseFailed;
        }
        SmsRequest request;
        // A "SMS_content" that is present but null passes the test above and reads as an empty
        // list: success with no conversations.
        const Json::Value& conversations = List(root, "SMS_content");
        for (conversationAt = 0; conversationAt < conversations.size(); ++conversationAt) {
            const Json::Value& item = conversations[conversationAt];
            SmsConversation conversation = ReadConversationHeader(item);
            const Json::Value& content = List(item, "content");
            for (messageAt = 0; messageAt < content.size(); ++messageAt)
                conversation.messages.push_back(ReadMessage(content[messageAt]));
            // Without this reset, a bad header after a conversation of five messages would be
            // logged at message 5 of the next one.
            messageAt = 0;
            request.conversations.push_back(std::move(conversation));
        }
        out = std::move(request);
        return ResultCode::kSuccess;
    } catch (const std::exception& e) {
        FW_LOG_FAIL(LogLevel::kError, "SMS request refused at conversation %u, message %u: %s", conversationAt,
                    messageAt, e.what());
    }
    return ResultCode::kJsonParseFailed;
}

// On the span path, success says nothing yet about the members of a conversation or message: a
// wrong kind shows up only in ReadConversation or ReadMessage, perhaps after earlier ones were
// used. On the whole path such errors are met here. Opening again drops everything from the text
// before.
uint32_t SmsRequestReader::Open(const char* text, size_t length) {
    text_ = text;
    whole_ = false;
    request_ = SmsRequest();
    conversations_.clear();
    message_count_ = 0;
    if (!text) return ResultCode::kJsonParseFailed;
    // The root, then each conversation with the places of its messages.
    Scanner root(text, 0, length);
    Span list;
    bool found = false;
    // `found` is tested before the character because `list` is set only when the member exists.
    // AtEnd rejects text that has anything after the root object.
    bool plain = ScanObject(root, 0, "SMS_content", list, found) && root.AtEnd() && found && text[list.begin] == '[';
    std::vector<ConversationSpans> conversations;
    if (plain) {
        Scanner items(text, list.begin, list.end);
        plain = ScanList(items, [&] {
            ConversationSpans spans;
            // An element that is no object ends the scan, and the whole reading then refuses it
            // with its usual log line.
            if (!items.Peek('{')) return false;
            spans.object.begin = items.at();
            // Depths go on from the root although this scanner starts inside it: root object 0,
            // "SMS_content" 1, a conversation 2, its "content" 3, a message 4.
            if (!ScanObject(items, 2, "content", spans.content, spans.has_content)) return false;
            spans.object.end = items.at();
            if (spans.has_content) {
                // A null "content" lands here too. The whole reading takes it as an empty list and
                // refuses other kinds, so that decision stays in one place.
                if (text[spans.content.begin] != '[') return false;
                Scanner messages(text, spans.content.begin, spans.content.end);
                if (!ScanList(messages, [&] {
                        Span message;
                        if (!messages.Value(message, 4)) return false;
                        spans.messages.push_back(message);
                        return true;
                    }) ||
                    !messages.AtEnd())
                    return false;
            }
            conversations.push_back(std::move(spans));
            return true;
        }) && items.AtEnd();
    }
    if (plain) {
        // The parts around the conversations must read as they would in the whole.
        Json::Value rest;
        std::string errors;
        plain = ParseJsonFromString(Without(text, {0, length}, list), &rest, &errors);
    }
    if (!plain) {
        // Read whole as it always could be; only a stop waits for the reading.
        FW_LOG_AS("SmsRequestReader::Open", LogLevel::kFlow, "The request text is read whole (not plain JSON)");
        whole_ = true;
        // On failure request_ is left empty and message_count_ at 0, so the counts report nothing
        // to read.
        if (uint32_t failed = ParseSmsRequest(text, length, request_)) return failed;
        message_count_ = request_.MessageCount();
        return ResultCode::kSuccess;
    }
    // The spans were gathered in a local list, so a scan that broke off midway leaves the member
    // list empty.
    conversations_ = std::move(conversations);
    for (const auto& conversation : conversations_) message_count_ += conversation.messages.size();
    return ResultCode::kSuccess;
}

size_t SmsRequestReader::ConversationCount() const {
    return whole_ ? request_.conversations.size() : conversations_.size();
}

size_t SmsRequestReader::MessageCount() const { return message_count_; }

// The index must be below ConversationCount(); nothing checks it. Messages already handed out
// still count on the whole path, because ReadMessage moves their content away but leaves the
// element.
size_t SmsRequestReader::MessageCountOf(size_t conversation) const {
    return whole_ ? request_.conversations[conversation].messages.size()
                  : conversations_[conversation].messages.size();
}

// Fills in the identifier and room name only; `out.messages` stays empty and the messages come
// through ReadMessage. Unlike a message, a conversation may be read more than once, since the
// whole path copies here.
uint32_t SmsRequestReader::ReadConversation(size_t conversation, SmsConversation& out) {
    out = SmsConversation();
    if (whole_) {
        const SmsConversation& read = request_.conversations[conversation];
        out.identifier = read.identifier;
        out.room_name = read.room_name;
        return ResultCode::kSuccess;
    }
    const ConversationSpans& spans = conversations_[conversation];
    // The messages are cut out before parsing, so the cost of reading a header does not grow into
    // a tree of all its messages. Without "content" there is no list span to cut, and the object
    // is taken as it stands.
    const std::string part = spans.has_content
                                 ? Without(text_, spans.object, spans.content)
                                 : std::string(text_ + spans.object.begin, spans.object.end - spans.object.begin);
    Json::Value item;
    std::string errors;
    if (!ParseJsonFromString(part, &item, &errors)) {
        FW_LOG_FAIL(LogLevel::kError, "SMS request refused at conversation %zu: %s", conversation, errors.c_str());
        return ResultCode::kJsonParseFailed;
    }
    try {
        out = ReadConversationHeader(item);
        return ResultCode::kSuccess;
    } catch (const std::exception& e) {
        FW_LOG_FAIL(LogLevel::kError, "SMS request refused at conversation %zu, message 0: %s", conversation,
                    e.what());
    }
    return ResultCode::kJsonParseFailed;
}

// Both indexes must be in range, as nothing checks them. On the span path the JSON tree of one
// message lives only for this call, and on failure `out` keeps what it held before.
uint32_t SmsRequestReader::ReadMessage(size_t conversation, size_t message, SmsMessageEntry& out) {
    if (whole_) {
        // Each message is read once: it leaves the whole request as it goes.
        out = std::move(request_.conversations[conversation].messages[message]);
        return ResultCode::kSuccess;
    }
    const Span& span = conversations_[conversation].messages[message];
    Json::Value item;
    std::string errors;
    if (!ParseJsonFromString(std::string(text_ + span.begin, span.end - span.begin), &item, &errors)) {
        FW_LOG_FAIL(LogLevel::kError, "SMS request refused at conversation %zu, message %zu: %s", conversation,
                    message, errors.c_str());
        return ResultCode::kJsonParseFailed;
    }
    try {
        // The leading :: is needed: inside this class the plain name finds the member function
        // with three parameters, not the helper above that takes a JSON value.
        out = ::ReadMessage(item);
        return ResultCode::kSuccess;
    } catch (const std::exception& e) {
        FW_LOG_FAIL(LogLevel::kError, "SMS request refused at conversation %zu, message %zu: %s", conversation,
                    message, e.what());
    }
    return ResultCode::kJsonParseFailed;
}
