// The address book of the new store: "jid" rows for every JID the conversion
// met, the group membership tables and the "chat" rows.
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/android/AnTextRules.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int32_t WhatsappAnConvertAlgorithm::_GetJidRowId(const std::string& jid) {
    auto& users = data_manager->users;
    auto found = users.find(jid);
    if (found != users.end()) return static_cast<int32_t>(found->second->aux1);

    std::string user, server;
    if (!SplitJid(jid, user, server)) return 0;
    int64_t type = 0;
    if (server == kGroupJidServer) {
        type = 1;
    } else if (server == kBroadcastJidServer) {
        type = 3;
    } else if (server == kUserJidServer && EndsWith(user, kDeviceJidMarker)) {
        type = 17;
        user.resize(user.size() - (sizeof(kDeviceJidMarker) - 1));
    } else if (server == kLidJidServer) {
        type = 18;
    } else if (server == kNewsletterJidServer) {
        type = 21;
    }
    // Row ids are handed out in the order JIDs are met, 1, 2, 3 ... after the
    // users the reader registered; the "jid" rows are written with them at the end.
    MiddleData::DataManager::User record;
    record.user = user;
    record.jid = jid;
    record.server = server;
    record.type = type;
    record.aux1 = static_cast<int64_t>(users.size()) + 1;
    data_manager->AddUser(&record);
    return static_cast<int32_t>(record.aux1);
}

std::string WhatsappAnConvertAlgorithm::_GetDeviceJid(const std::string& jid) { return AnTextRules::DeviceJid(jid); }

uint32_t WhatsappAnConvertAlgorithm::ConvertGroup() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertGroup";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    uint32_t code = _ConvertGroupParticipantUser();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert group user failed.");
        return code;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    code = _ConvertGroupParticipantDevice();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert group user device failed.");
        return code;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    _RegisterChatAndLabelJids();
    code = _ConvertMember();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Jid failed.");
        return code;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnConvertAlgorithm::_ConvertGroupParticipantUser() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_ConvertGroupParticipantUser";
    TableWriter insert(data_manager->targetDb, kAnTableGroupParticipantUser, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    uint32_t counter = 0;
    for (const auto& entry : data_manager->groups) {
        const auto& group = *entry.second;
        const int32_t groupRow = _GetJidRowId(group.id);
        for (const auto& member : group.members) {
            // 3: no longer a member; 4: a member of a hidden group.
            if (member.second > 2) continue;
            // A member whose JID gets no "jid" row names nobody; two of them
            // would also share the group's unique (group, user) key.
            const int32_t userRow = _GetJidRowId(member.first);
            if (userRow <= 0) {
                FW_LOG_AS(kName, LogLevel::kWarning, "Group member without a JID left out: {%s}",
                          member.first.c_str());
                continue;
            }
            ++counter;
            SQLite3Row row;
            row.SetInt64("_id", counter);
            row.SetInt64("group_jid_row_id", groupRow);
            row.SetInt64("user_jid_row_id", userRow);
            row.SetInt64("rank", member.second);
            row.SetInt64("pending", 0);
            code = insert.Insert(row);
            if (code != ResultCode::kSuccess) return code;
            participant_rows[counter] = member.first;
        }
    }
    return insert.Commit();
}

uint32_t WhatsappAnConvertAlgorithm::_ConvertGroupParticipantDevice() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_ConvertGroupParticipantDevice";
    TableWriter insert(data_manager->targetDb, "group_participant_device", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& entry : participant_rows) {
        // Hidden-number ("lid") participants have no device JID of the user server.
        const std::string device = _GetDeviceJid(entry.second);
        if (device.empty()) continue;
        SQLite3Row row;
        row.SetInt64("group_participant_row_id", static_cast<int64_t>(entry.first));
        row.SetInt64("device_jid_row_id", _GetJidRowId(device));
        row.SetInt64("sent_sender_key", 0);
        row.SetInt64("sent_add_on_sender_key", 0);
        code = insert.Insert(row);
        if (code != ResultCode::kSuccess) return code;
    }
    return insert.Commit();
}

void WhatsappAnConvertAlgorithm::_RegisterChatAndLabelJids() {
    // The "chat" and "labeled_jid" rows are written after the "jid" rows; their
    // JIDs are registered now so that each of them has a row to point at.
    for (const auto& entry : data_manager->chats)
        if (entry.second->hidden == 0) _GetJidRowId(entry.second->jid);
    if (data_manager->isBusiness)
        for (const auto& entry : data_manager->labeledJids) _GetJidRowId(entry.first);
}

uint32_t WhatsappAnConvertAlgorithm::_ConvertMember() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_ConvertMember";
    TableWriter insert(data_manager->targetDb, kAnTableJid, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    std::map<std::string, int32_t> written;
    for (const auto& entry : data_manager->users) {
        const auto& user = *entry.second;
        SQLite3Row row;
        row.SetInt64("_id", user.aux1);
        row.SetText("user", user.user);
        row.SetText("server", user.server);
        row.SetInt64("agent", 0);
        row.SetInt64("device", 0);
        row.SetInt64("type", user.type);
        row.SetText("raw_string", user.jid);
        code = insert.Insert(row);
        if (code != ResultCode::kSuccess) return code;
        written.emplace(user.jid, static_cast<int32_t>(user.aux1));
    }
    code = insert.Commit();
    if (code != ResultCode::kSuccess) return code;
    // Only rows that are committed may be pointed at.
    jid_row_ids.insert(written.begin(), written.end());
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnConvertAlgorithm::ConvertChat() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertChat";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    uint32_t code = _UpdateLastMsgIdOfChat();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Update last message of chat failed.");
        return code;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    code = _ConvertChatForAnChat();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Chat failed.");
        return code;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnConvertAlgorithm::_UpdateLastMsgIdOfChat() {
    // The newest stored message of each chat was noted as its row went in: no
    // pass over the whole message table, and ties of one time are broken by
    // place in the chat and then by row, not left to whichever row a grouped
    // query happens to name.
    for (auto& entry : data_manager->chats) {
        auto& chat = *entry.second;
        const LastMessage* last = _LastMessageOf(chat.number);
        chat.lastMessage = last ? last->id : 0;
        chat.lastMessageTime = last ? last->timestamp : 0;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnConvertAlgorithm::_ConvertChatForAnChat() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_ConvertChatForAnChat";
    TableWriter insert(data_manager->targetDb, kAnTableChat, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& entry : data_manager->chats) {
        const auto& chat = *entry.second;
        if (chat.hidden != 0) continue;
        auto jidRow = jid_row_ids.find(chat.jid);
        if (jidRow == jid_row_ids.end() || jidRow->second <= 0) {
            // Only a JID that is no "user@server" has no row; its messages were
            // left out as well, so nothing points at the chat.
            FW_LOG_AS(kName, LogLevel::kWarning, "Chat without jid row left out: {id:%d}", chat.number);
            continue;
        }
        SQLite3Row row;
        row.SetInt64("_id", chat.number);
        row.SetInt64("jid_row_id", jidRow->second);
        row.SetInt64("hidden", chat.hidden);
        row.SetText("subject", chat.subject);
        row.SetInt64("display_message_row_id", chat.lastMessage);
        row.SetInt64("last_message_row_id", chat.lastMessage);
        row.SetInt64("last_read_receipt_sent_message_row_id", chat.lastMessage);
        row.SetInt64("sort_timestamp", chat.lastMessageTime);
        code = insert.Insert(row);
        if (code != ResultCode::kSuccess) return code;
    }
    return insert.Commit();
}
