// The pieces every step of the msgstore.db writer shares: its transactions, the
// data-manager check, the thumbnail templates and the account of messages left out.
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

#include <string>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

bool WhatsappAnConvertAlgorithm::_HasDataManager(const char* operation) const {
    if (data_manager) return true;
    FW_LOG_FAIL_AS(operation, LogLevel::kError, "No data manager.");
    return false;
}

const std::vector<char>* WhatsappAnConvertAlgorithm::_Template(const char* key, size_t minimum) {
    auto found = data_manager->thumbnailConfig.find(key);
    if (found != data_manager->thumbnailConfig.end() && found->second.size() >= minimum) return &found->second;
    // The templates come from files of the host's resource folder: one that is
    // missing or cut short gives no bytes, once told in the log.
    if (short_templates_.insert(key).second)
        FW_LOG_AS("WhatsappAnConvertAlgorithm::_Template", LogLevel::kWarning,
                  "Thumbnail template \"%s\" has %zu bytes, %zu needed: its byte values are left out.", key,
                  found == data_manager->thumbnailConfig.end() ? size_t{0} : found->second.size(), minimum);
    return nullptr;
}

void WhatsappAnConvertAlgorithm::LogSkippedMessages() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::LogSkippedMessages";
    if (!skipped_kinds_.empty()) {
        std::string counts;
        for (const auto& entry : skipped_kinds_) {
            if (!counts.empty()) counts += ", ";
            counts += "kind " + std::to_string(entry.first) + ": " + std::to_string(entry.second);
        }
        FW_LOG_AS(kName, LogLevel::kWarning, "Messages of kinds the Android store has no row for, left out: %s",
                  counts.c_str());
    }
    if (hidden_chat_messages_ > 0)
        FW_LOG_AS(kName, LogLevel::kWarning, "Messages of hidden chats, left out: %lld",
                  static_cast<long long>(hidden_chat_messages_));
    if (unaddressable_chat_messages_ > 0)
        FW_LOG_AS(kName, LogLevel::kWarning, "Messages of chats whose JID is no \"user@server\", left out: %lld",
                  static_cast<long long>(unaddressable_chat_messages_));
    if (refused_rows_ > 0)
        FW_LOG_AS(kName, LogLevel::kWarning, "Message rows the table refused (empty key id or a repeated id): %lld",
                  static_cast<long long>(refused_rows_));
}
