// The chat-level rows of ChatStorage.sqlite: chat sessions (page by page, or
// the one placeholder), group information and members (after every page) and
// profile pictures.
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"

namespace {

// The reference is good until the next row is added, since growing `lines` can move its rows. The
// table must have been parsed, or the row has no cells.
DbOneLineData& NewRow(DbOneTableData& table) {
    table.AddEmptyRows(1);
    return table.lines.back();
}

// Writes the rows and sets the entity's Z_MAX to its largest key; with
// `rowIds`, the key each row got.
uint32_t WriteRows(SQLite3Wrapper& db, DbOneTableData& table, bool append, const char* entity, const char* caller,
                   std::vector<int64_t>* rowIds = nullptr) {
    // The order matters: Z_MAX is read back from the table, so the rows have to be in it first. If
    // the write fails, Z_MAX keeps its value.
    uint32_t rc = table.WriteToTable(db, append, rowIds);
    if (rc == ResultCode::kSuccess) rc = UpdateIOSEntityMaxKey(db, entity, table.tableName);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(caller, rc);
}

// Session rows written: each JID's key known from now on. A replacing write
// (`append` false) leaves only its own rows in the table.
uint32_t WriteSessionRows(SQLite3Wrapper& db, DbOneTableData& table, bool append, const char* caller) {
    std::vector<int64_t> keys;
    const uint32_t rc = WriteRows(db, table, append, "WAChatSession", caller, &keys);
    if (rc != ResultCode::kSuccess) return rc;
    std::unordered_map<std::string, int64_t>& sessions = GetAnToIosContext().sessionPks;
    // A replacing write removed the rows behind the known keys, so they are forgotten before the
    // new ones are entered. This waits for the write to succeed; after a failure the old keys
    // still hold.
    if (!append) sessions.clear();
    // Keys and rows share their index because WriteToTable collects the keys in row order. A row
    // whose JID was not set is passed over, and emplace keeps the first key of a JID met twice.
    for (size_t i = 0; i < keys.size() && i < table.lines.size(); ++i) {
        const DbOneFieldData* jid = nullptr;
        if (table.lines[i].FindColumn("ZCONTACTJID", jid) && jid->valueType == DbValueKind::kText)
            sessions.emplace(jid->text, keys[i]);
    }
    return rc;
}

}  // namespace

// True for JIDs that get no chat session row. The three markers are looked for anywhere in the
// JID, so one that merely contains "temp" counts as well.
bool IsAnPseudoChat(const std::string& jid) {
    static const std::string kServerJid = std::string("Server") + kUserJidSuffix;
    if (jid.empty() || jid.find(kServerJid) != std::string::npos || jid.find(kStatusBroadcastJid) != std::string::npos ||
        jid.find("temp") != std::string::npos)
        return true;
    // Printable ASCII alone passes, 0x20 to 0x7E. A control character or a byte of a multi-byte
    // UTF-8 letter, such as 0xC3, makes the JID a pseudo one.
    for (unsigned char c : jid)
        if (c < 0x20 || c > 0x7E) return true;
    return false;
}

// 0 stands for "no session row", as with pseudo chats; keys that SQLite assigns to a fresh table
// start at 1. The answer is complete once all pages of sessions are written.
int64_t LookupChatSessionPk(const std::string& jid) {
    const std::unordered_map<std::string, int64_t>& sessions = GetAnToIosContext().sessionPks;
    auto found = sessions.find(jid);
    return found == sessions.end() ? 0 : found->second;
}

// Works on the chats now in the context and appends, so it can run once per page. `groupList` has
// to be filled by then, because the group numbers are taken from it.
uint32_t GenerateIOSChatSessionDatabase(SQLite3Wrapper& db) {
    static const char* const kName = "GenerateIOSChatSessionDatabase";
    AnToIosContext& context = GetAnToIosContext();
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWACHATSESSION"]);
    for (const AnChatRecord& chat : context.chats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // Each JID is entered here, before the test below drops repeated and pseudo chats, so this
        // set can hold JIDs that have no row.
        context.sessionCountedJids.insert(chat.jid);
        // A chat whose messages span pages gets its one row on the first of them.
        if (!context.sessionWrittenJids.insert(chat.jid).second || IsAnPseudoChat(chat.jid)) continue;
        DbOneLineData& row = NewRow(table);
        row.SetValue("ZCONTACTJID", chat.jid);
        row.SetValue("Z_ENT", 4);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZARCHIVED", chat.archived);
        row.SetValue("ZCONTACTABID", 0);
        row.SetValue("ZFLAGS", 272);
        row.SetValue("ZHIDDEN", 0);
        row.SetValue("ZIDENTITYVERIFICATIONEPOCH", 0);
        row.SetValue("ZIDENTITYVERIFICATIONSTATE", 0);
        // Counter and last message are the final pass's: counted from the rows
        // the store holds then.
        row.SetValue("ZMESSAGECOUNTER", static_cast<int64_t>(chat.messages.size()) + 1);
        row.SetValue("ZREMOVED", 0);
        row.SetValue("ZPARTNERNAME", chat.IsBroadcast() ? std::string() : chat.DisplayName());
        row.SetValue("ZSESSIONTYPE", chat.ChatKind());
        row.SetValue("ZSPOTLIGHTSTATUS", chat.IsGroup() ? 1 : -5);
        row.SetValue("ZUNREADCOUNT", chat.unseenCount);
        if (chat.IsGroup()) {
            // The key of the group's own ZWAGROUPINFO row; a group without
            // participant rows has none, and names none.
            const int32_t group = JidToGroupId(chat.jid);
            // JidToGroupId answers one past the end for a group it does not know: with three
            // groups that is 4, which fails this test and leaves ZGROUPINFO NULL.
            if (group <= static_cast<int32_t>(context.groupList.size())) row.SetValue("ZGROUPINFO", group);
        }
        int64_t lastDate = chat.sortTimestamp;
        // Without a sort time the last message in the list supplies the date, which relies on the
        // messages being in time order.
        if (lastDate == 0 && !chat.messages.empty()) lastDate = chat.messages.back().timestamp;
        // Core Data counts from 2001, so 1500000000 becomes 521692800. A chat with neither a sort
        // time nor messages ends up at -978307200, the start of 1970.
        row.SetValue("ZLASTMESSAGEDATE", static_cast<double>(UnixToCoreDataTime(lastDate)));
        // Groups and broadcasts are no single person, so they name no contact. A chat partner
        // missing from the contacts leaves the column NULL.
        if (!chat.IsBroadcast() && !chat.IsGroup()) {
            auto contact = context.contacts.find(chat.jid);
            if (contact != context.contacts.end()) row.SetValue("ZCONTACTIDENTIFIER", contact->second.ABPersonId());
        }
    }
    return WriteSessionRows(db, table, true, kName);
}

// Meant for a store without chats: its write replaces all session rows and leaves "0@status" as
// the one JID with a known key. Run after real sessions, it would delete them.
uint32_t NoMsgToSetIosDatabase(SQLite3Wrapper& db) {
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWACHATSESSION"]);
    DbOneLineData& row = NewRow(table);
    row.SetValue("Z_ENT", 4);
    row.SetValue("Z_OPT", 2);
    row.SetValue("ZARCHIVED", 0);
    row.SetValue("ZCONTACTABID", 0);
    row.SetValue("ZFLAGS", 256);
    row.SetValue("ZHIDDEN", 0);
    row.SetValue("ZIDENTITYVERIFICATIONEPOCH", 1);
    row.SetValue("ZIDENTITYVERIFICATIONSTATE", 0);
    row.SetValue("ZMESSAGECOUNTER", 0);
    row.SetValue("ZREMOVED", 0);
    row.SetValue("ZSESSIONTYPE", 3);
    row.SetValue("ZSPOTLIGHTSTATUS", -5);
    row.SetValue("ZUNREADCOUNT", 0);
    row.SetValue("ZCONTACTJID", "0@status");
    row.SetValue("ZPARTNERNAME", "WhatsApp");
    return WriteSessionRows(db, table, false, "NoMsgToSetIosDatabase");
}

// Comes after the last page of sessions, because each group row names its session's key and a
// group without one is skipped.
uint32_t GenerateIOSGroupInfoDatabase(SQLite3Wrapper& db) {
    static const char* const kName = "GenerateIOSGroupInfoDatabase";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    AnToIosContext& context = GetAnToIosContext();
    // Without groups nothing is written, and Z_MAX of WAGroupInfo keeps its value.
    if (context.groupList.empty()) return ResultCode::kSuccess;
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWAGROUPINFO"]);
    for (size_t i = 0; i < context.groupList.size(); ++i) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const std::string& gjid = context.groupList[i];
        const int64_t session = LookupChatSessionPk(gjid);
        // A skipped group still uses up its number, as the key is its place in `groupList`. If the
        // second of three has no session, the rows get keys 1 and 3, and the sessions' ZGROUPINFO
        // still fits.
        if (session == 0) continue;
        // A group missing from the map gets an empty record through operator[], so its row is
        // written without an administrator.
        const AnGroupRecord& group = context.groups[gjid];
        DbOneLineData& row = NewRow(table);
        // The key the group's chat session names as its ZGROUPINFO.
        row.SetValue("Z_PK", static_cast<int64_t>(i + 1));
        row.SetValue("Z_ENT", 5);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZCHATSESSION", session);
        row.SetValue("ZCREATORJID", group.adminJid);
        row.SetValue("ZSUBJECTOWNERJID", group.adminJid);
    }
    const uint32_t rc = WriteRows(db, table, true, "WAGroupInfo", kName);
    if (rc == ResultCode::kSuccess) FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return rc;
}

// Goes through the known groups and writes their members under numbers assigned beforehand. Those
// numbers become Z_PK, so they must be unique across all groups: one duplicate makes the store
// refuse the row, and the whole write fails.
uint32_t GenerateIOSGroupMemberDatabase(SQLite3Wrapper& db) {
    static const char* const kName = "GenerateIOSGroupMemberDatabase";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    AnToIosContext& context = GetAnToIosContext();
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWAGROUPMEMBER"]);
    for (const auto& group : context.groups) {
        if (group.first == kStatusBroadcastJid) continue;
        auto members = context.groupMemberMap.find(group.first);
        if (members == context.groupMemberMap.end() || members->second.empty()) continue;
        const int64_t session = LookupChatSessionPk(group.first);
        for (const auto& member : members->second) {
            if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
            // The session belongs to the group, so without one none of its members can be written
            // and the loop moves on to the next group.
            if (session == 0) break;
            // The map's key is the group JID directly followed by the member JID, with nothing in
            // between. Code that fills the map has to join them in the same way.
            auto number = context.memberCounterMap.find(group.first + member.first);
            // A member without a positive number has no usable key. It is left out with a warning
            // and the others go on.
            if (number == context.memberCounterMap.end() || number->second <= 0) {
                FW_LOG_AS(kName, LogLevel::kWarning, "Member {%s} of {%s} has no number", member.first.c_str(),
                          group.first.c_str());
                continue;
            }
            DbOneLineData& row = NewRow(table);
            row.SetValue("Z_PK", number->second);
            row.SetValue("Z_ENT", 6);
            row.SetValue("Z_OPT", 1);
            row.SetValue("ZCONTACTABID", 0);
            row.SetValue("ZISACTIVE", member.second.memberFlag ? 1 : 0);
            // The test for an empty JID keeps a nameless member from passing as administrator of a
            // group whose administrator is unknown, where both texts would be empty and equal.
            row.SetValue("ZISADMIN", !member.first.empty() && member.first == group.second.adminJid ? 1 : 0);
            row.SetValue("ZCHATSESSION", session);
            // The owner's own entry gets no contact identifier, even if the contacts list that
            // JID.
            if (!IsSameAnPerson(member.second, context.ownUser)) {
                auto contact = context.contacts.find(member.first);
                if (contact != context.contacts.end())
                    row.SetValue("ZCONTACTIDENTIFIER", contact->second.ABPersonId());
            }
            // The name is the part before the '@'. A JID without one gives an empty name here,
            // whereas JidUserPart would return the whole text.
            const size_t at = member.first.find('@');
            row.SetValue("ZCONTACTNAME", at == std::string::npos ? std::string() : member.first.substr(0, at));
            row.SetValue("ZMEMBERJID", member.first);
        }
    }
    const uint32_t rc = WriteRows(db, table, true, "WAGroupMember", kName);
    if (rc == ResultCode::kSuccess) FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return rc;
}

// Unlike the other generators it opens the store itself, after the rows are built. It takes the
// chats from `seenChats`, and its write replaces the table, so a second run leaves no duplicates.
uint32_t GenerateIosProfilePictureItem(bool isBusiness) {
    static const char* const kName = "GenerateIosProfilePictureItem";
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWAPROFILEPICTUREITEM"]);
    for (const AnChatRecord& chat : GetAnToIosContext().seenChats) {
        if (chat.IsBroadcast()) continue;
        DbOneLineData& row = NewRow(table);
        row.SetValue("Z_ENT", 12);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZJID", chat.jid);
        // A chat without a picture still gets its row, with path and picture ID left NULL.
        if (!chat.picturePath.empty()) {
            row.SetValue("ZPATH", chat.picturePath);
            row.SetValue("ZPICTUREID", chat.pictureId);
        }
    }
    SQLite3Wrapper store;
    // Each step runs if the one before succeeded, so `rc` holds the first failure, and
    // CloseIosStore is reached after a good write alone.
    uint32_t rc = OpenIosStore(IosStorePath(isBusiness), store);
    if (rc == ResultCode::kSuccess) rc = WriteRows(store, table, false, "WAProfilePictureItem", kName);
    if (rc == ResultCode::kSuccess) rc = CloseIosStore(store, kName);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}
