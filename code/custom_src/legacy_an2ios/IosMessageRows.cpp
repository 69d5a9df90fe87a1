// The ZWAMESSAGE rows of one page: the columns every message has, then those of
// the one kind handler that takes the message.
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"

namespace {

constexpr const char* kGenerate = "GenerateIOSMessageDatabase";

// The columns every event sets first.
void SetEventBase(DbOneLineData& row, const AnChatRecord& chat, bool withToJid = true) {
    // An event is stored as incoming from the chat with status 0. Kinds 18 to 20, business kind 30
    // and ordinary messages do not come through here.
    row.SetValue("ZISFROMME", 0);
    row.SetValue("ZMESSAGESTATUS", 0);
    row.SetValue("ZFROMJID", chat.jid);
    if (withToJid) row.SetValue("ZTOJID", GetAnToIosContext().ownUser.jid);
}

// ZGROUPMEMBER of the member `jid` of the chat's group, when it has a number.
bool SetGroupMember(DbOneLineData& row, const AnChatRecord& chat, const std::string& jid) {
    AnToIosContext& context = GetAnToIosContext();
    if (!context.groups.count(chat.jid)) return false;
    // The key is the chat JID and the member JID run together with no separator. False means that
    // the chat is not in the group map or the member has no number, and the column is then not
    // set.
    auto number = context.memberCounterMap.find(chat.jid + jid);
    if (number == context.memberCounterMap.end()) return false;
    row.SetValue("ZGROUPMEMBER", number->second);
    return true;
}

void SetGroupMemberOrWarn(DbOneLineData& row, const AnChatRecord& chat, const std::string& jid) {
    // A miss is only logged and the row is kept; it covers both a chat outside the group map and a
    // member without a number.
    if (!SetGroupMember(row, chat, jid)) LogEx(kLogTag, LogLevel::kWarning, "ZGROUPMEMBER not found in broadcast.");
}

}  // namespace

// Runs for each message before its kind handler, which may write some of these columns again, such
// as ZGROUPEVENTTYPE for calls. The chat is not const because its session key is cached in it.
int32_t SetIOSMessageCommonValues(SQLite3Wrapper& db, DbOneLineData& row, AnChatRecord& chat,
                                  const AnMessageRecord& record) {
    row.SetValue("Z_ENT", 9);
    row.SetValue("Z_OPT", 1);
    row.SetValue("ZCHILDMESSAGESDELIVEREDCOUNT", 0);
    row.SetValue("ZCHILDMESSAGESPLAYEDCOUNT", 0);
    row.SetValue("ZCHILDMESSAGESREADCOUNT", 0);
    row.SetValue("ZDATAITEMVERSION", 3);
    row.SetValue("ZENCRETRYCOUNT", 0);
    row.SetValue("ZFILTEREDRECIPIENTCOUNT", 0);
    row.SetValue("ZFLAGS", record.MediaFlags());
    row.SetValue("ZGROUPEVENTTYPE", record.GroupEventType());
    row.SetValue("ZMESSAGEERRORSTATUS", 0);
    row.SetValue("ZMESSAGETYPE", record.IosMessageType());
    row.SetValue("ZSPOTLIGHTSTATUS", -32768);
    // A positive key stays in the chat for its later messages, while zero or less is looked up
    // again at the next one.
    if (chat.sessionPk <= 0) chat.sessionPk = LookupChatSessionPk(chat.jid);
    chat.chatId = chat.sessionPk;
    row.SetValue("ZCHATSESSION", chat.sessionPk);
    row.SetValue("ZSTANZAID", record.keyId);
    // The media link needs only a key; the year-month section needs a media path as well, so an
    // item without a file has no section.
    if (record.mediaItemPk > 0) {
        row.SetValue("ZMEDIAITEM", record.mediaItemPk);
        if (!record.mediaPath.empty()) row.SetValue("ZMEDIASECTIONID", FormatLocalTime(record.timestamp, "%Y-%m"));
    }
    // To the millisecond, as the source keeps it and the app's own rows hold it.
    row.SetValue("ZMESSAGEDATE", UnixMsToAppleTime(record.orderTime));
    if (record.starred) row.SetValue("ZSTARRED", 1);
    return 0;
}

// The kind handlers share one contract: false means another kind and an untouched row, true means
// the row is taken and ends the chain in GenerateIOSMessageDatabase. This kind adds only the event
// columns, with no ZTEXT.
bool SetIOSMessageKind2Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 2) return false;
    SetEventBase(row, chat);
    return true;
}

bool SetIOSMessageKind3Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 3) return false;
    SetEventBase(row, chat);
    row.SetValue("ZTEXT", FormatString("%d", static_cast<int>(record.recipientCount)));
    return true;
}

bool SetIOSMessageKind4Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 4) return false;
    SetEventBase(row, chat);
    // Here the member is the participant; kinds 6, 8, 12, 14 and 21 take it from remoteResource
    // instead.
    SetGroupMemberOrWarn(row, chat, record.participantJid);
    return true;
}

// An event keeps the text its source row had, and gets none where it had none:
// a reader words the event by it, so the owner's JID or the chat's present
// subject would be read as what the event changed.
bool SetIOSMessageKind5Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 5) return false;
    SetEventBase(row, chat);
    SetGroupMemberOrWarn(row, chat, record.participantJid);
    return true;
}

bool SetIOSMessageKind6Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 6) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.remoteResource);
    // An empty text leaves ZTEXT unset; kind 12 below writes it even when empty.
    if (!record.data.empty()) row.SetValue("ZTEXT", record.data);
    return true;
}

bool SetIOSMessageKind7And24Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 7 && record.kind != 24) return false;
    SetEventBase(row, chat);
    return true;
}

bool SetIOSMessageKind8Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 8) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.remoteResource);
    return true;
}

bool SetIOSMessageKind9Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 9) return false;
    SetEventBase(row, chat);
    // For this kind mediaSize picks the form of the event. With 4 the member is remoteResource and
    // no text is written.
    if (record.mediaSize == 4) {
        SetGroupMember(row, chat, record.remoteResource);
    } else if (record.participantJid.find(';') == std::string::npos) {
        if (!record.remoteResource.empty()) row.SetValue("ZTEXT", record.remoteResource);
        SetGroupMember(row, chat, record.participantJid);
    } else {
        // Several participants: with remoteResource "r" and participants "a;b" the text becomes
        // "r;a,b", so the commas keep the list apart from the part before it. No ZGROUPMEMBER is
        // set, and the record in the context keeps the comma form.
        record.participantJid = ReplaceAll(record.participantJid, ';', ',');
        row.SetValue("ZTEXT", record.remoteResource + ";" + record.participantJid);
    }
    return true;
}

bool SetIOSMessageKind10Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 10) return false;
    SetEventBase(row, chat);
    if (!record.remoteResource.empty()) row.SetValue("ZTEXT", record.remoteResource);
    SetGroupMember(row, chat, record.participantJid);
    return true;
}

bool SetIOSMessageKind11Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 11) return false;
    // The one event kind that leaves ZTOJID unset while keeping the other base columns.
    SetEventBase(row, chat, false);
    SetGroupMember(row, chat, record.participantJid);
    return true;
}

bool SetIOSMessageKind12Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 12) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.remoteResource);
    row.SetValue("ZTEXT", record.data);
    return true;
}

bool SetIOSMessageKind13Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 13) return false;
    SetEventBase(row, chat);
    // The choice uses the same GroupEventType() that the common values stored in ZGROUPEVENTTYPE,
    // so text and type agree: 5 takes the name, everything else the caption, even if empty.
    row.SetValue("ZTEXT", record.GroupEventType() == 5 ? record.mediaName : record.mediaCaption);
    return true;
}

bool SetIOSMessageKind14Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 14) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.remoteResource);
    // Empty parts are dropped before counting, so "a;;b" gives two JIDs and the text is "b". With
    // fewer than two ZTEXT stays unset.
    const std::vector<std::string> jids = SplitStringSkipEmpty(record.eventJids, ";");
    if (jids.size() >= 2) row.SetValue("ZTEXT", jids[1]);
    return true;
}

bool SetIOSMessageKind15Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 15) return false;
    SetEventBase(row, chat);
    return true;
}

bool SetIOSMessageKind16Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 16) return false;
    SetEventBase(row, chat);
    return true;
}

bool SetIOSMessageKind18To20Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    (void)chat;
    if (!IsAnKindIn(record.kind, {18, 19, 20})) return false;
    // No event base here: direction, status and both JIDs stay unset, and the name is written even
    // when empty.
    row.SetValue("ZTEXT", record.mediaName);
    return true;
}

bool SetIOSMessageKind21Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 21) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.remoteResource);
    if (!record.data.empty()) row.SetValue("ZTEXT", record.data);
    return true;
}

bool SetIOSMessageKind22Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 22) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.participantJid);
    return true;
}

bool SetIOSMessageKind25To28Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (!IsAnKindIn(record.kind, {25, 26, 27, 28})) return false;
    SetEventBase(row, chat);
    SetGroupMember(row, chat, record.participantJid);
    return true;
}

bool SetIOSMessageKind31Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    if (record.kind != 31) return false;
    SetEventBase(row, chat);
    row.SetValue("ZTEXT", record.mediaUrl);
    return true;
}

bool SetIOSMessageBusinessKind30Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record) {
    (void)chat;
    // Outside a business conversion this returns false, and since no other kind handler takes 30
    // the message ends up in SetIOSMessageNormalValues. In a business one the 2 replaces the event
    // type from the common values.
    if (record.kind != 30 || !IsBusinessConversion()) return false;
    row.SetValue("ZGROUPEVENTTYPE", 2);
    return true;
}

// Returns true for a call even when the lookup fails; the failure travels in the last parameter,
// which the caller checks after the chain.
bool SetIOSMessageCallValues(SQLite3Wrapper& anDb, DbOneLineData& row, const AnChatRecord& chat,
                             AnMessageRecord& record, uint32_t& unreadable) {
    if (record.kind != 33) return false;
    SetEventBase(row, chat);
    row.SetValue("ZTEXT", record.data);
    // A store without a call log keeps its calls as voice calls; one whose call
    // log cannot be read fails the page rather than guess.
    int64_t video = 0;
    // The id looked up is "call:" plus the record's text. The flag starts at 0, so a call for
    // which the query sets nothing gets event type 40; any nonzero value gives 41.
    unreadable = UnreadableOnly(GetIntFieldValue(anDb, "SELECT video_call FROM call_log WHERE call_id = ?", video,
                                                 {"call:" + record.data}));
    row.SetValue("ZGROUPEVENTTYPE", video != 0 ? 41 : 40);
    SetGroupMember(row, chat, record.sender.jid);
    return true;
}

// Takes whatever no kind handler claimed and always returns true, so it has to be last in the
// chain: a handler after it would never run.
bool SetIOSMessageNormalValues(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record,
                               const std::map<std::string, int64_t>& broadcastMessagePks) {
    row.SetValue("ZSENTDATE", UnixMsToAppleTime(record.orderTime));
    row.SetValue("ZISFROMME", record.fromMe ? 1 : 0);
    if (record.mediaKind == 12 || record.mediaKind == 13)
        row.SetValue("ZMESSAGESTATUS", record.viewOnce ? 5 : 8);
    else
        row.SetValue("ZMESSAGESTATUS", GetIOSMessageStatus(record.status, record.fromMe, chat.IsGroup()));
    // Either way the JID stored is the chat's, as sender or as receiver; in a group the actual
    // sender of an incoming message is told by ZGROUPMEMBER.
    if (!record.fromMe) {
        SetGroupMember(row, chat, record.sender.jid);
        row.SetValue("ZFROMJID", chat.jid);
    } else {
        row.SetValue("ZTOJID", chat.jid);
    }
    if (!chat.IsBroadcast() && !chat.IsGroup()) {
        // A one-to-one copy is matched to its broadcast by key id. The map holds only broadcast
        // chats already passed, so a copy gets no parent if the broadcast chat comes later in
        // context.chats.
        auto parent = broadcastMessagePks.find(record.keyId);
        if (parent != broadcastMessagePks.end()) row.SetValue("ZPARENTMESSAGE", parent->second);
    }
    row.SetValue("ZTEXT", record.data);
    return true;
}

// Builds all rows in memory and writes them in one go, so a stop or a failed call lookup leaves
// the table without any of them. The counters in the context have moved on by then and are not
// wound back.
uint32_t GenerateIOSMessageDatabase(SQLite3Wrapper& anDb, SQLite3Wrapper& db) {
    AnToIosContext& context = GetAnToIosContext();
    DbOneTableData table;
    table.createSql = context.tableSql["ZWAMESSAGE"];
    table.ParseTableName();
    table.ParseColumns();
    table.lines.reserve(static_cast<size_t>(CountAnMessages()));
    std::map<std::string, int64_t> broadcastMessagePks;
    uint32_t unreadable = ResultCode::kSuccess;
    for (AnChatRecord& chat : context.chats) {
        if (RunState::ShouldStop(kGenerate)) return ResultCode::kStopped;
        // A chat without a sort counter is passed over whole: its messages get no key and no row
        // here.
        auto counter = context.chatSortCounters.find(chat.jid);
        if (counter == context.chatSortCounters.end()) continue;
        for (AnMessageRecord& record : chat.messages) {
            if (RunState::ShouldStop(kGenerate)) return ResultCode::kStopped;
            table.AddEmptyRows(1);
            DbOneLineData& row = table.lines.back();
            row.SetValue("Z_PK", context.nextMessagePk);
            record.messagePk = context.nextMessagePk;
            if (chat.IsBroadcast()) broadcastMessagePks[record.keyId] = context.nextMessagePk;
            ++context.nextMessagePk;
            // The counter lives in the context and carries on across calls: at 7 the row gets 7
            // and 8 is left for the next message.
            row.SetValue("ZSORT", counter->second++);
            SetIOSMessageCommonValues(db, row, chat, record);
            // Must follow the common values, which fill in chat.sessionPk; before them the first
            // message of a chat could be filed under an unset key.
            context.messageOrder[chat.sessionPk].push_back({record.orderTime, record.sortId, record.messagePk});
            // The chain stops at the first handler that returns true. The kinds tested do not
            // overlap, so the order among them is free, but the ordinary handler must stay last. A
            // kind none of them names, such as 17, lands there.
            SetIOSMessageKind2Values(row, chat, record) || SetIOSMessageKind3Values(row, chat, record) ||
                SetIOSMessageKind6Values(row, chat, record) || SetIOSMessageKind7And24Values(row, chat, record) ||
                SetIOSMessageKind4Values(row, chat, record) || SetIOSMessageKind9Values(row, chat, record) ||
                SetIOSMessageKind5Values(row, chat, record) || SetIOSMessageKind10Values(row, chat, record) ||
                SetIOSMessageKind8Values(row, chat, record) || SetIOSMessageKind11Values(row, chat, record) ||
                SetIOSMessageKind12Values(row, chat, record) || SetIOSMessageKind13Values(row, chat, record) ||
                SetIOSMessageKind14Values(row, chat, record) || SetIOSMessageKind15Values(row, chat, record) ||
                SetIOSMessageKind16Values(row, chat, record) || SetIOSMessageKind18To20Values(row, chat, record) ||
                SetIOSMessageKind22Values(row, chat, record) || SetIOSMessageKind21Values(row, chat, record) ||
                SetIOSMessageKind25To28Values(row, chat, record) || SetIOSMessageKind31Values(row, chat, record) ||
                SetIOSMessageBusinessKind30Values(row, chat, record) ||
                SetIOSMessageCallValues(anDb, row, chat, record, unreadable) ||
                SetIOSMessageNormalValues(row, chat, record, broadcastMessagePks);
            // Tested after each message, so the result of a later call cannot cover an earlier
            // failure.
            if (unreadable != ResultCode::kSuccess) {
                LogQueryFailed(kGenerate, anDb);
                return unreadable;
            }
        }
    }
    uint32_t rc = table.WriteToTable(db, true);
    if (rc == ResultCode::kSuccess) rc = UpdateIOSEntityMaxKey(db, "WAMessage", "ZWAMESSAGE");
    if (rc != ResultCode::kSuccess) LogEx(kLogTag, LogLevel::kError, "%s: %d", kGenerate, static_cast<int>(rc));
    return rc;
}
