// libFuzzer target for the SMS request text (RestoreSms): the reader checks
// the whole text before a store is touched; whatever it takes must be walkable
// field by field.
#include <cstddef>
#include <cstdint>

#include "custom_src/sms/SmsRequestText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmsRequest request;
    if (ParseSmsRequest(reinterpret_cast<const char*>(data), size, request) != 0) return 0;
    size_t bytes = request.MessageCount();
    for (const SmsConversation& conversation : request.conversations) {
        bytes += conversation.identifier.size() + conversation.room_name.size();
        for (const SmsMessageEntry& message : conversation.messages) {
            bytes += message.text.size() + message.guid.size() + message.media_backup_paths.size();
            for (const SmsAttachment& attachment : message.attachments)
                bytes += attachment.attributedBody.size() + attachment.user_info.size() + attachment.media_path.size();
        }
    }
    // An identifier is never empty once read.
    for (const SmsConversation& conversation : request.conversations)
        if (conversation.identifier.empty()) __builtin_trap();
    return bytes == static_cast<size_t>(-1);
}
