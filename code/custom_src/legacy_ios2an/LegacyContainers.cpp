/*
 * Sets up the table writers of a conversion and hands out its thumbnail templates after a length
 * check. The writers all work on the one store passed in, which is held by reference and must
 * outlive them.
 */
#include "custom_src/legacy_ios2an/LegacyContainers.h"

#include "common/Logging.h"

namespace LegacyIos2An {

namespace {
constexpr const char* kWriterName = "LegacyIos2An::AndroidWriters";
}  // namespace

// Each writer gets its table and the name of the step that uses it. The db reference is declared
// first, ahead of the writers.
AndroidWriters::AndroidWriters(SQLite3Wrapper& store)
    : db(store),
      jid(store, "jid", "InsertAndroidJidRecord", true),
      chatList(store, "chat_list", "InsertAndroidChatListRecord", true),
      chat(store, "chat", "InsertAndroidChatRecord", true),
      groupParticipants(store, "group_participants", "InsertGroupParticipants", true),
      participantsHistory(store, "group_participants_history", "ConvertGroupPaticipantsHistory", true),
      messages(store, "messages", "InsertAndroidMessage", true),
      quotes(store, "messages_quotes", "ConvertMsgHasQuote", true),
      missedCalls(store, "missed_call_logs", "InsertAndroidMissedCallLogs", true),
      missedCallParticipants(store, "missed_call_log_participant", "InsertAndroidMissedCallLogParticipant", true),
      products(store, "message_product", "InsertAndroidMessageProduct", true),
      labels(store, "labels", "UpadteLabelInfo", true),
      labeledJids(store, "labeled_jids", "UpdateLabelProxyInfo", true),
      callLog(store, "call_log", "InsertAndroidCallLog", true),
      callLogParticipants(store, "call_log_participant_v2", "InsertAndroidCallLogParticipant", true) {
    // A writer added to the struct must be added to this list too, or its empty texts are not kept
    // as the others' are.
    for (TableWriter* writer : {&jid, &chatList, &chat, &groupParticipants, &participantsHistory, &messages, &quotes,
                                &missedCalls, &missedCallParticipants, &products, &labels, &labeledJids, &callLog,
                                &callLogParticipants})
        writer->KeepEmptyValues();
}

// Returns a pointer into the configuration, so it is valid only as long as that map is unchanged.
// `minimum` must be above zero, because an absent key is recognized only by counting as zero
// bytes.
const std::vector<char>* TemplateSource::Get(const char* key, size_t minimum) {
    auto found = config_.find(key);
    const size_t size = found == config_.end() ? 0 : found->second.size();
    if (size >= minimum) return &found->second;
    // The insert succeeds only the first time a key falls short, which limits the warning to one
    // per template.
    if (logged_.insert(key).second)
        FW_LOG_AS(kWriterName, LogLevel::kWarning,
                  "Template \"%s\" holds %zu bytes, fewer than the %zu its blob needs: such blobs are left empty", key,
                  size, minimum);
    return nullptr;
}

}  // namespace LegacyIos2An
