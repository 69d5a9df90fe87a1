// Chats, groups and labels of an Android msgstore.db, and the helpers the
// message pages share (WhatsappAnParserMessages.cpp, WhatsappAnParserMedia.cpp).
#include "custom_src/whatsapp/android/WhatsappAnParserAlgorithm.h"

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"

namespace {

constexpr const char* kGetChat = "WhatsappAnParserAlgorithm::GetChat";
constexpr const char* kGetGroup = "WhatsappAnParserAlgorithm::GetGroup";

// The server account's own chat, which carries no conversation.
const std::string kServerJid = std::string("Server") + kUserJidSuffix;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

namespace {
const std::string kNoJid;
}  // namespace

const std::string& WhatsappAnParserAlgorithm::JidOfRow(int64_t rowId) const {
    auto found = jids.find(rowId);
    return found == jids.end() ? kNoJid : found->second;
}

const std::string& WhatsappAnParserAlgorithm::ChatJidOfRow(int64_t chatRowId) const {
    if (chatRowId < INT32_MIN || chatRowId > INT32_MAX) return kNoJid;
    const auto& map = data_manager->chatJidMap;
    auto found = map.find(static_cast<int32_t>(chatRowId));
    return found == map.end() ? kNoJid : found->second;
}

std::string WhatsappAnParserAlgorithm::_GetJidUser(const std::string& jid) {
    size_t at = jid.find('@');
    return at == std::string::npos ? std::string() : jid.substr(0, at);
}

int32_t WhatsappAnParserAlgorithm::_GetChatType(bool isGroup, bool isBroadcast) {
    if (isGroup) return 1;
    if (isBroadcast) return 2;
    return 0;
}

std::string WhatsappAnParserAlgorithm::_GetChatDisplayName(MiddleData::DataManager::Chat& chat) {
    if (!chat.subject.empty()) return chat.subject;
    size_t at = chat.jid.find('@');
    chat.subject = at == std::string::npos ? chat.jid : chat.jid.substr(0, at);
    return chat.jid;
}

uint32_t WhatsappAnParserAlgorithm::_GetAnJid() {
    return ForEachRow(
        data_manager->sourceDb, "SELECT _id,raw_string FROM jid",
        [this](SQLite3Statement& statement) {
            SQLite3Row row = statement.GetRow();
            jids[row.GetInt64("_id")] = row.GetText("raw_string");
        },
        "WhatsappAnParserAlgorithm::_GetAnJid");
}

uint32_t WhatsappAnParserAlgorithm::_GetMessageCount(bool legacy, std::map<std::string, int64_t>& counts) {
    // A "message" row names its chat by the chat's row id, which is not the row
    // id of the chat's JID: the JID is found through the chat row. Counted per
    // chat row first, so that a chat and its JID are looked up once per chat
    // rather than once per message; the rows come in chat row order as before.
    const char* sql = legacy ? "select key_remote_jid,count(*) as msg_count from messages group by key_remote_jid"
                             : "select j.raw_string as key_remote_jid, x.msg_count as msg_count from "
                               "(select chat_row_id, count(*) as msg_count from message group by chat_row_id) x "
                               "join chat c on x.chat_row_id = c._id join jid j on c.jid_row_id = j._id "
                               "order by x.chat_row_id";
    return ForEachRow(
        data_manager->sourceDb, sql,
        [&counts](SQLite3Statement& statement) {
            SQLite3Row row = statement.GetRow();
            counts.emplace(row.GetText("key_remote_jid"), row.GetInt64("msg_count"));
        },
        "WhatsappAnParserAlgorithm::_GetMessageCount", "Search once message Failed");
}

int32_t WhatsappAnParserAlgorithm::_GetMessageCountOfJid(const std::string& jid) {
    if (jid.empty() || !data_manager) return 0;
    SQLite3Statement statement =
        data_manager->sourceDb.CreateStatement("SELECT count(*) AS count FROM messages WHERE key_remote_jid = ?");
    if (!SqlOk(statement.Code()) || !SqlOk(statement.BindText(1, jid, false))) return 0;
    if (statement.Next() != StepOutcome::kRow) return 0;
    return static_cast<int32_t>(statement.GetRow().GetInt64("count"));
}

uint32_t WhatsappAnParserAlgorithm::GetChat(bool legacy) {
    if (!data_manager) {
        FW_LOG_FAIL_AS(kGetChat, LogLevel::kError, "No data manager.");
        return ResultCode::kArgumentMissing;
    }
    // The JIDs name the senders of messages and the counts tell the chats that
    // have messages: read in part, the history would go across without them.
    if (jids.empty()) {
        if (const uint32_t code = _GetAnJid()) return code;
    }
    std::map<std::string, int64_t> counts;
    if (const uint32_t code = _GetMessageCount(legacy, counts)) return code;

    // Shorter JIDs first, as the app lists them; the row id keeps equal lengths
    // in a fixed order so the chat numbers do not depend on the query plan.
    // A chat without a sort time (stores restored or cleaned by other tools
    // leave it NULL, every chat of some) is still a chat with its messages: it
    // sorts by its newest message, or by 0 when it has none.
    static const char* const kNewSql =
        "SELECT jid.raw_string AS key_remote_jid, subject, archived, unseen_row_count, "
        "COALESCE(sort_timestamp, (SELECT max(m.timestamp) FROM message AS m WHERE m.chat_row_id = c._id), 0) "
        "AS sort_timestamp, last_message_row_id FROM chat as c LEFT JOIN jid on jid_row_id = jid.ROWID "
        "order by length(key_remote_jid), c._id";
    static const char* const kLegacySql =
        "SELECT jid.raw_string AS key_remote_jid, subject, archived, unseen_row_count, "
        "COALESCE(sort_timestamp, (SELECT max(m.timestamp) FROM messages AS m WHERE m.key_remote_jid = "
        "jid.raw_string), 0) AS sort_timestamp, last_message_row_id FROM chat as c LEFT JOIN jid on jid_row_id = "
        "jid.ROWID order by length(key_remote_jid), c._id";
    const char* const kSql = legacy ? kLegacySql : kNewSql;
    const std::string groupMarker = kGroupJidSuffix;  // "@g.us"
    int32_t validChats = 0;
    const uint32_t read = ForEachRow(data_manager->sourceDb, kSql, [&](SQLite3Statement& statement) {
        SQLite3Row row = statement.GetRow();
        MiddleData::DataManager::Chat chat;
        chat.subject = row.GetText("subject");
        chat.archived = static_cast<int32_t>(row.GetInt64("archived"));
        chat.sortTimestamp = row.GetInt64("sort_timestamp");
        chat.jid = row.GetText("key_remote_jid");
        chat.unseenCount = row.GetInt64("unseen_row_count");
        chat.isGroup = chat.jid.size() >= groupMarker.size() && Contains(chat.jid, groupMarker);
        chat.isBroadcast = chat.jid.size() >= 10 && Contains(chat.jid, kBroadcastJidSuffix);
        chat.kind = _GetChatType(chat.isGroup, chat.isBroadcast);

        // The pseudo-chats (the server account, broadcast lists, temporary
        // chats) are recognised by their JID; a subject is whatever a person
        // typed, so "Temperance society" stays an ordinary group.
        const std::string displayName = _GetChatDisplayName(chat);
        bool valid = !displayName.empty() && !chat.jid.empty() && !Contains(chat.jid, kServerJid) &&
                     !Contains(chat.jid, "broadcast") && !Contains(chat.jid, "temp");
        for (unsigned char c : chat.jid)
            if (c < 0x20 || c > 0x7E) valid = false;
        chat.convert = valid;
        if (valid) {
            chat.number = ++validChats;
            auto count = counts.find(chat.jid);
            chat.messageCount = count == counts.end() ? 0 : count->second;
        }
        data_manager->AddChat(&chat);
    }, kGetChat);
    if (read != ResultCode::kSuccess) return read;
    FW_LOG_AS(kGetChat, LogLevel::kFlow, "Get chat success, total count: {%d}",
              static_cast<int>(data_manager->chats.size()));
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnParserAlgorithm::GetGroup() {
    if (!data_manager) {
        FW_LOG_FAIL_AS(kGetGroup, LogLevel::kError, "No data manager.");
        return ResultCode::kArgumentMissing;
    }
    // Row id order, so that "the first row of a participant wins" is the same
    // on every run.
    static const std::string kLegacySql = "SELECT * FROM group_participants WHERE jid != '' ORDER BY _id";
    static const std::string kNewSql =
        "select j.raw_string as gjid, j2.raw_string as jid, g.rank as admin "
        "from group_participant_user as g left join jid as j on g.group_jid_row_id = j._id "
        "join jid as j2 on g.user_jid_row_id = j2._id where j2.raw_string != 'status_me' ORDER BY g._id";

    if (data_manager->sourceDb.CheckTableExistFromDb(kAnTableGroupParticipants)) {
        uint32_t code = _GetAnGroupParticipants(kLegacySql, false);
        if (code != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kGetGroup, LogLevel::kError, "Get Group User Part One failed.");
            return code;
        }
    } else {
        FW_LOG_AS(kGetGroup, LogLevel::kFlow, "{%s} tabel not exist", kAnTableGroupParticipants);
    }
    uint32_t code = _GetAnGroupParticipants(kNewSql, false);
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kGetGroup, LogLevel::kError, "Get Group User Part Two failed.");
        return code;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnParserAlgorithm::_GetAnGroupParticipants(const std::string& sql, bool memberChangeMode) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetAnGroupParticipants";
    const int64_t groupsAtStart = static_cast<int64_t>(data_manager->groups.size());
    int64_t created = 0;
    return ForEachRow(data_manager->sourceDb, sql, [&](SQLite3Statement& statement) {
        SQLite3Row row = statement.GetRow();
        const std::string groupJid = row.GetText("gjid");
        const std::string memberJid = row.GetText("jid");
        const int64_t admin = row.GetInt64("admin");
        if (!data_manager->FindChat(groupJid, false)) return;

        auto group = data_manager->FindGroup(groupJid, false);
        if (!group) {
            MiddleData::DataManager::Group fresh;
            fresh.number = groupsAtStart + created + 1;
            fresh.id = groupJid;
            if (data_manager->AddGroup(&fresh)) ++created;
            group = data_manager->FindGroup(groupJid, false);
        }
        if (group) {
            if (!memberChangeMode && ((admin == 1 && group->creatorJid.empty()) || admin == 2))
                group->creatorJid = memberJid;
            group->members.emplace(memberJid, memberChangeMode ? 3 : static_cast<int32_t>(admin));
            if (memberChangeMode) {
                WhatsappDataStorage::GroupMemberChange change;
                change.memberJids.push_back(memberJid);
                change.changeType = static_cast<int32_t>(row.GetInt64("type"));
                change.changeDate = static_cast<double>(row.GetInt64("timestamp")) / 1000.0;
                group->changes.push_back(std::move(change));
            }
        }
        if (!data_manager->FindUser(memberJid, false)) {
            MiddleData::DataManager::User user;
            user.user = _GetJidUser(memberJid);
            user.jid = memberJid;
            data_manager->AddUser(&user);
        }
    }, kName);
}

uint32_t WhatsappAnParserAlgorithm::GetBusinessLabelsInfo() {
    static const char* const kName = "WhatsappAnParserAlgorithm::GetBusinessLabelsInfo";
    if (!data_manager) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "No data manager.");
        return ResultCode::kArgumentMissing;
    }
    if (!data_manager->isBusiness) return ResultCode::kSuccess;
    uint32_t code = _GetLabels();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get Labesl failed.");
        return code;
    }
    code = _GetLabeledJids();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Get labels proxy failed.");
        return code;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnParserAlgorithm::_GetLabels() {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetLabels";
    // Stores of older app versions have no "sort_id" yet; their labels are read
    // with order 0 rather than failing the whole conversion.
    const bool hasSortId = CheckIsFieldExist(data_manager->sourceDb, kAnTableLabels, "sort_id");
    const char* sql = hasSortId ? "SELECT _id, label_name, predefined_id, color_id, sort_id FROM labels"
                                : "SELECT _id, label_name, predefined_id, color_id, 0 AS sort_id FROM labels";
    return ForEachRow(data_manager->sourceDb, sql, [this](SQLite3Statement& statement) {
        SQLite3Row row = statement.GetRow();
        auto& label = data_manager->labels[static_cast<int32_t>(row.GetInt64("_id"))];
        label.predefined_id = static_cast<int32_t>(row.GetInt64("predefined_id"));
        label.color_id = static_cast<int32_t>(row.GetInt64("color_id"));
        label.sort_id = static_cast<int32_t>(row.GetInt64("sort_id"));
        label.label_name = row.GetText("label_name");
    }, kName);
}

uint32_t WhatsappAnParserAlgorithm::_GetLabeledJids() {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetLabeledJids";
    if (data_manager->labels.empty()) return ResultCode::kSuccess;
    // Stores of older app versions have one of the two tables, not both: the
    // one a store lacks does not prepare and gives no assignments. A table that
    // is there but cannot be read fails: its chats would lose their labels.
    SQLite3Wrapper& db = data_manager->sourceDb;
    {
        SQLite3Statement statement = db.CreateStatement("SELECT label_id, jid FROM labeled_jids");
        if (SqlOk(statement.Code())) {
            if (const uint32_t code = ForEachRow(db, statement, [this](SQLite3Statement& read) {
                    SQLite3Row row = read.GetRow();
                    data_manager->labeledJids[row.GetText("jid")].insert(
                        static_cast<int32_t>(row.GetInt64("label_id")));
                }, kName))
                return code;
        }
    }
    if (data_manager->labeledJids.empty()) {
        SQLite3Statement statement = db.CreateStatement("SELECT label_id, jid_row_id FROM labeled_jid");
        if (SqlOk(statement.Code())) {
            if (const uint32_t code = ForEachRow(db, statement, [this](SQLite3Statement& read) {
                    SQLite3Row row = read.GetRow();
                    auto jid = jids.find(row.GetInt64("jid_row_id"));
                    if (jid == jids.end()) return;
                    data_manager->labeledJids[jid->second].insert(static_cast<int32_t>(row.GetInt64("label_id")));
                }, kName))
                return code;
        }
    }
    return ResultCode::kSuccess;
}
