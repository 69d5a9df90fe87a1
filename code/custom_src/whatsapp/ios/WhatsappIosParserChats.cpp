// Chats, users, groups, group members, membership changes and message summaries
// of an iOS store.
#include <string>

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace {

// Turns the chat sessions, group members and first-item summaries of the source store into the
// records and lookup maps that the message pages are built from. GetChat has to come first: it
// fills chat_jids, which GetGroup walks to find groups and broadcasts and GetMsg uses to place
// each message. GetGroup fills member_jids along the way and, once its groups are in the data
// manager, has the membership changes read into them. GetGroup and GetMsgSummary must both have
// run before GetMsg, which looks up senders and summaries in their maps.
std::string Tabs(int count) { return std::string(static_cast<size_t>(count), '\t'); }

// The statements carry the runs of tabs the app's own queries have; SQLite
// ignores them, the log lines show them as they are.
const std::string& ChatSql() {
    // Built on first use and kept from then on, so the returned reference stays valid. GetChat
    // reads the columns by these aliases: renaming one here means renaming it there.
    static const std::string sql = "select" + Tabs(12) + "Z_PK AS _id," + Tabs(12) + "ZARCHIVED AS archived," +
                                   Tabs(12) + "ZHIDDEN AS hidden," + Tabs(12) + "ZSESSIONTYPE AS type," + Tabs(12) +
                                   "ZGROUPINFO AS group_info," + Tabs(12) + "ZCONTACTJID AS jid," + Tabs(12) +
                                   "ZPARTNERNAME AS partner_name," + Tabs(12) +
                                   "ZUNREADCOUNT AS unseen_message_count" + Tabs(11) + "FROM ZWACHATSESSION";
    return sql;
}

const std::string& GroupMemberSql() {
    // The bound value is the chat session's Z_PK, the key of chat_jids. A row filtered out here
    // does not reach member_jids either, so a message that points at it gets no memberJid.
    static const std::string sql = "SELECT" + Tabs(11) + "Z_PK," + Tabs(11) + "ZISADMIN," + Tabs(11) +
                                   "ZMEMBERJID," + Tabs(11) + "ZISACTIVE" + Tabs(10) +
                                   "  FROM ZWAGROUPMEMBER WHERE ZCHATSESSION = ? AND ZMEMBERJID IS NOT NULL AND "
                                   "ZMEMBERJID != 'lid_me'";
    return sql;
}

constexpr const char* kCreatorSql = "SELECT ZCREATORJID FROM ZWAGROUPINFO WHERE ZCHATSESSION = ?";
constexpr const char* kSummarySql =
    "SELECT ZMESSAGE,ZSUMMARY FROM ZWAMESSAGEDATAITEM where ZINDEX = 0 and ZSUMMARY is not null";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

uint32_t WhatsappIosParserAlgorithm::GetChat() {
    static const char* const kName = "WhatsappIosParserAlgorithm::GetChat";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, ChatSql(), kName, statement)) return ResultCode::kPrepareFailed;
    // A chat session that cannot be read would take all its messages with it.
    return ForEachRow(statement, [&](SQLite3Statement& read) -> uint32_t {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const SQLite3Row row = read.GetRow();
        const std::string jid = row.GetText("jid");
        if (jid.empty()) {
            FW_LOG_RAW(LogLevel::kWarning, "chat cant't find jid:{chat_name:%s},{id:%lld}",
                       row.GetText("partner_name").c_str(), static_cast<long long>(row.GetInt64("_id")));
            return ResultCode::kSuccess;
        }
        // A chat skipped in this callback gets no entry in chat_jids, so GetMsg leaves its
        // messages out and logs the session id once. Without this test a JID such as
        // "status@broadcast" would be flagged as a broadcast chat below.
        if (Contains(jid, "@status") || Contains(jid, "status@")) return ResultCode::kSuccess;
        const int64_t type = row.GetInt64("type");
        if (type == 4) return ResultCode::kSuccess;

        MiddleData::DataManager::Chat chat;
        chat.convert = true;
        chat.kind = static_cast<int32_t>(type);
        chat.hidden = static_cast<int32_t>(row.GetInt64("hidden"));
        chat.archived = static_cast<int32_t>(row.GetInt64("archived"));
        chat.jid = jid;
        chat.unseenCount = row.GetInt64("unseen_message_count");
        chat.subject = row.GetText("partner_name");
        chat.number = static_cast<int32_t>(row.GetInt64("_id"));
        _AddUserByJid(jid);
        // Keyed by Z_PK because messages and group members refer to their chat by that number, in
        // ZCHATSESSION, and not by JID.
        chat_jids.emplace(chat.number, jid);
        // Either sign is enough: a linked group record or the JID's suffix. The broadcast flag is
        // worked out separately, and GetGroup reads members when at least one of the two is set.
        chat.isGroup = row.GetInt64("group_info") > 0 || Contains(jid, kGroupJidSuffix);
        chat.isBroadcast = Contains(jid, "broadcast");
        data_manager->AddChat(&chat);
        return ResultCode::kSuccess;
    }, [&] { return _QueryFailed(kName, db); });
}

// One prepared member statement serves all the groups, bound anew for each. A failed bind ends the
// loop but not the step: the groups added so far stay, the membership changes are still read, and
// kBindFailed is returned at the end. A failed row read returns at once, before the group at hand
// is added.
uint32_t WhatsappIosParserAlgorithm::GetGroup() {
    static const char* const kName = "WhatsappIosParserAlgorithm::GetGroup";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement members;
    if (!PrepareOrLog(db, GroupMemberSql(), kName, members)) return ResultCode::kPrepareFailed;
    uint32_t result = ResultCode::kSuccess;
    for (const auto& entry : chat_jids) {
        std::shared_ptr<MiddleData::DataManager::Chat> chat = data_manager->FindChat(entry.second, false);
        if (!chat || !(chat->isGroup || chat->isBroadcast)) continue;
        if (!SqlOk(members.BindInt(1, entry.first))) {
            FW_LOG_AS(kName, LogLevel::kError, "Bind args failed!!!");
            result = ResultCode::kBindFailed;
            break;
        }
        MiddleData::DataManager::Group group;
        group.number = entry.first;
        group.id = entry.second;
        // Only a failed read ends the step. If the creator statement cannot be prepared, the group
        // goes on with an empty creatorJid and its creator keeps the level that ZISADMIN gives.
        if (const uint32_t creator = _GetCreatorOfGroup(entry.first, group.creatorJid)) {
            if (creator == ResultCode::kQueryFailed) return creator;
        }

        const uint32_t read = ForEachRow(members, [&](SQLite3Statement& member) {
            const SQLite3Row row = member.GetRow();
            const std::string memberJid = row.GetText("ZMEMBERJID");
            // Recorded for inactive members and hidden groups too, since GetMsg finds the sender
            // of a group message through this map.
            member_jids.emplace(static_cast<int32_t>(row.GetInt64("Z_PK")), memberJid);
            // The order of these tests decides the level, the last match winning. A creator with
            // ZISADMIN 1 goes from 1 to 2, and ends at 3 if ZISACTIVE is 0; an active admin who is
            // not the creator stays at 1.
            int32_t level = static_cast<int32_t>(row.GetInt64("ZISADMIN"));
            if (memberJid == group.creatorJid) level = 2;
            if (row.GetInt64("ZISACTIVE") == 0) level = 3;
            // A member with a hidden-number ("lid") JID is an ordinary member of
            // the group: the group stays visible, its messages are converted, and
            // the member gets its own user (of the lid kind) like everyone else.
            group.members.emplace(memberJid, level);
        }, [&] { return _QueryFailed(kName, db); });
        if (read != ResultCode::kSuccess) return read;
        // In a hidden chat level 4 replaces whatever was worked out above, and the members get no
        // user records from here.
        if (chat->hidden == 1) {
            for (auto& member : group.members) member.second = 4;
        } else {
            for (const auto& member : group.members) _AddUserByJid(member.first);
        }
        data_manager->AddGroup(&group);
        // SQLite refuses to bind a statement that has been stepped and not reset, so the next
        // group's bind depends on this.
        members.Reset();
    }
    // The membership changes are not written into an Android store: one that
    // cannot be read costs nothing of the conversion (it logs its own line).
    _GetGroupMemberChangeInfo();
    return result;
}

// Takes the first row's value. When the group has no row, creator is left as the caller passed it
// and the result is still success.
uint32_t WhatsappIosParserAlgorithm::_GetCreatorOfGroup(int32_t chatKey, std::string& creator) {
    static const char* const kName = "WhatsappIosParserAlgorithm::_GetCreatorOfGroup";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, kCreatorSql, kName, statement)) return ResultCode::kPrepareFailed;
    statement.BindInt(1, chatKey);
    switch (statement.Next()) {
    case StepOutcome::kRow: creator = statement.GetColumnString(0); break;
    case StepOutcome::kEnd: break;
    case StepOutcome::kFailed: return _QueryFailed(kName, db);
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosParserAlgorithm::GetMsgSummary() {
    static const char* const kName = "WhatsappIosParserAlgorithm::GetMsgSummary";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, kSummarySql, kName, statement)) return ResultCode::kPrepareFailed;
    return ForEachRow(statement, [&](SQLite3Statement& row) {
        const int32_t message = static_cast<int32_t>(row.ColumnInt64(0));
        // The key is the message's Z_PK cut to 32 bits, the same form as the sourceId GetMsg
        // searches with. If a message has several such rows, the last one read wins.
        summaries[message] = row.GetColumnString(1);
    }, [&] { return _QueryFailed(kName, db); });
}

void WhatsappIosParserAlgorithm::_AddUserByJid(const std::string& jid) {
    // Splits at the last '@', so "a@b@c" gives user "a@b" and server "c". A JID without '@', or
    // with nothing after it, adds no user.
    const size_t at = jid.rfind('@');
    if (at == std::string::npos || at + 1 == jid.size()) return;
    MiddleData::DataManager::User user;
    user.user = jid.substr(0, at);
    user.jid = jid;
    user.server = jid.substr(at + 1);
    if (user.server == kGroupJidServer)
        user.type = 1;
    else if (user.server == kBroadcastJidServer)
        user.type = 3;
    else if (user.server == kLidJidServer)
        user.type = 18;
    else if (user.server == kNewsletterJidServer)
        user.type = 21;
    else
        user.type = 0;
    // One more than the number of users held before this one is added: with 4 users present it is
    // 5. It has to be taken before AddUser.
    user.aux1 = static_cast<int64_t>(data_manager->users.size()) + 1;
    data_manager->AddUser(&user);
}
