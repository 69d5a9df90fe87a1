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

[[noreturn]] void Refuse(const char* key, const char* wanted) {
    throw KindError(std::string("member \"") + key + "\" is not " + wanted);
}

// Texts: a number or a Boolean reads as its JSON text, absent or null as empty.
std::string Text(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (value.isArray() || value.isObject()) Refuse(key, "a text");
    return value.asString();
}

std::vector<char> Bytes(const Json::Value& object, const char* key) {
    std::string bytes = Base64Decode(Text(object, key));
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Numbers: a real is truncated, a Boolean reads as 0 or 1, absent or null as 0.
int32_t Int32(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (!value.isConvertibleTo(Json::intValue) || value.isString()) Refuse(key, "a 32-bit number");
    return value.asInt();
}

int64_t Int64(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (value.isNull()) return 0;
    if (value.isBool()) return value.asBool() ? 1 : 0;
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
        errno = 0;
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || number > INT32_MAX || number < INT32_MIN) Refuse(key, "a 32-bit number");
        return static_cast<int32_t>(number);
    }
    return Int32(object, key);
}

// A list member: absent or null is an empty list.
const Json::Value& List(const Json::Value& object, const char* key) {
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
    a.attributedBody = body;
    return a;
}

SmsMessageEntry ReadMessage(const Json::Value& item) {
    RequireObject(item, "a message");
    SmsMessageEntry m;
    m.deleted = item.isMember("tag") && Text(item, "tag") == "deleted";
    m.has_dd_results = Int32(item, "has_dd_results");
    m.send_status = Int32(item, "send_status");
    m.text = Text(item, "text");
    m.guid = Text(item, "guid");
    m.date = Int64(item, "date");
    m.is_from_me = FromMe(item, "is_from_me");
    m.belong_number = Text(item, "belong_number");
    m.has_media_info = item.isMember("media_info");
    std::vector<char> body = Bytes(item, "attributedBody");
    const Json::Value& media = List(item, "media_info");
    for (Json::ArrayIndex i = 0; i < media.size(); ++i) {
        m.attachments.push_back(ReadAttachment(media[i], body));
        m.media_backup_paths.push_back(Text(media[i], "media_backup_path"));
    }
    return m;
}

}  // namespace

uint32_t ParseSmsRequest(const char* text, size_t length, SmsRequest& out) {
    out = SmsRequest();
    Json::Value root;
    if (!text) return ResultCode::kJsonParseFailed;
    if (uint32_t failed = ParseJsonString(std::string(text, length), &root)) return failed;
    // Where a kind error was met, for the log line.
    Json::ArrayIndex conversationAt = 0, messageAt = 0;
    try {
        RequireObject(root, "the request");
        SmsRequest request;
        const Json::Value& conversations = List(root, "SMS_content");
        for (conversationAt = 0; conversationAt < conversations.size(); ++conversationAt) {
            const Json::Value& item = conversations[conversationAt];
            RequireObject(item, "a conversation");
            SmsConversation conversation;
            conversation.identifier = Text(item, "chat_identifier");
            List(item, "members");  // only its kind is checked here; the numbers are read below
            if (conversation.identifier.empty()) conversation.identifier = GetMemberPhoneNumbers(item);
            conversation.room_name = Text(item, "room_name");
            const Json::Value& content = List(item, "content");
            for (messageAt = 0; messageAt < content.size(); ++messageAt)
                conversation.messages.push_back(ReadMessage(content[messageAt]));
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
