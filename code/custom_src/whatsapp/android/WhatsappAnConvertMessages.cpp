// The "message" rows of one batch: the neutral kind of each record becomes the
// Android message type, sender and text, and the work of the detail tables is
// collected for the steps that follow.
#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/SQLite3Transaction.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/android/AnTextRules.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

namespace {

constexpr const char* kConvertMsgEx = "WhatsappAnConvertAlgorithm::ConvertMsgEx";

// The records of the rows this many places on are fetched while a row is made
// and stepped (twice as far while the records are let go).
constexpr size_t kFetchAhead = 4;

// A decimal number at the start of a text, 0 when there is none or it does not
// fit 32 bits (the iOS reader writes durations and counts as digits).
int32_t ParseInt32(const std::string& text) {
    const int64_t value = ParseInt64OrZero(text);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(value);
}

// Entries by their key `id`, equal keys in their order. A batch's keys are
// about as many as the span they cover (one page of the source's rows), so
// they are placed by key into that span rather than compared, with `sorted`
// and `start` for room.
template <typename Entry>
void SortByKey(std::vector<Entry>& entries, std::vector<Entry>& sorted, std::vector<uint32_t>& start) {
    if (entries.size() < 2) return;
    int64_t low = entries.front().id, high = low;
    for (const Entry& entry : entries) {
        low = std::min<int64_t>(low, entry.id);
        high = std::max<int64_t>(high, entry.id);
    }
    const int64_t span = high - low + 1;
    if (span > 4 * static_cast<int64_t>(entries.size())) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        return;
    }
    // Counts per key, then each entry at its place.
    start.assign(static_cast<size_t>(span) + 1, 0);
    for (const Entry& entry : entries) ++start[static_cast<size_t>(entry.id - low) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    sorted.resize(entries.size());
    for (const Entry& entry : entries) sorted[start[static_cast<size_t>(entry.id - low)]++] = entry;
    entries.swap(sorted);
}

}  // namespace

std::vector<std::string> WhatsappAnConvertAlgorithm::_MessageColumnNames() {
    std::vector<std::string> names(kMsgColumnCount);
    names[kMsgId] = "_id";
    names[kMsgChatRowId] = "chat_row_id";
    names[kMsgKeyId] = "key_id";
    names[kMsgStatus] = "status";
    names[kMsgBroadcast] = "broadcast";
    names[kMsgRecipientCount] = "recipient_count";
    names[kMsgParticipantHash] = "participant_hash";
    names[kMsgOriginationFlags] = "origination_flags";
    names[kMsgOrigin] = "origin";
    names[kMsgTimestamp] = "timestamp";
    names[kMsgReceiptServerTimestamp] = "receipt_server_timestamp";
    names[kMsgTextData] = "text_data";
    names[kMsgStarred] = "starred";
    names[kMsgLookupTables] = "lookup_tables";
    names[kMsgAddOnFlags] = "message_add_on_flags";
    names[kMsgViewMode] = "view_mode";
    names[kMsgSortId] = "sort_id";
    names[kMsgReceivedTimestamp] = "received_timestamp";
    names[kMsgSenderJidRowId] = "sender_jid_row_id";
    names[kMsgMessageType] = "message_type";
    names[kMsgFromMe] = "from_me";
    return names;
}

std::string WhatsappAnConvertAlgorithm::_GetFirstContactName(const std::string& text) {
    return AnTextRules::FirstContactName(text);
}

uint32_t WhatsappAnConvertAlgorithm::ConvertMsgEx() {
    if (!_HasDataManager(kConvertMsgEx)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, kAnTableMessage, kConvertMsgEx, true);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;

    TableWriter ephemeral(data_manager->targetDb, "message_ephemeral_setting",
                          "WhatsappAnConvertAlgorithm::_ConvertLimitTimeMessage");
    TableWriter missedCalls(data_manager->targetDb, kAnTableMissedCallLogs,
                            "WhatsappAnConvertAlgorithm::_ConvertMissedCallLogs");
    TableWriter missedCallParticipants(data_manager->targetDb, "missed_call_log_participant",
                                       "WhatsappAnConvertAlgorithm::_ConvertMissedCallLogs", true);
    TableWriter quoted(data_manager->targetDb, "message_quoted", "WhatsappAnConvertAlgorithm::_ConvertQuotedMessage");
    CompanionWriters writers{ephemeral, missedCalls, missedCallParticipants, quoted};
    _OrderBatchRows();
    code = _WriteMessageRows(insert, writers);
    if (code != ResultCode::kSuccess) return code;
    _LetBatchRecordsGo();
    return insert.Commit();
}

void WhatsappAnConvertAlgorithm::_OrderBatchRows() {
    // The rows go in in the order of their keys, not chat by chat: each then
    // lands at the end of the table, where chat by chat nearly every row went
    // into the middle of it and split its pages. What depends on the chats'
    // order, a copy of a broadcast list's message marked as one, is settled
    // first, chat by chat.
    // The media list and the legacy row's effects are taken in the same walk
    // over the chats, while each record is at hand: a pass of its own read
    // every record from memory once more.
    std::vector<WrittenRow>& order = written_rows_;
    order.clear();
    for (auto& chatEntry : data_manager->chats) {
        Chat& chat = *chatEntry.second;
        if (chat.messages.empty()) continue;
        // Hidden chats get no "chat" row, so their messages are not written
        // either; they are let go with the batch instead of piling up.
        if (chat.hidden != 0) {
            hidden_chat_messages_ += static_cast<int64_t>(chat.messages.size());
            chat.messages.clear();
            continue;
        }
        const ChatRowFacts facts = _ChatRowFactsOf(chat);
        const bool listsMedia = facts.listsMedia;
        if (facts.jidRow <= 0) {
            if (listsMedia)
                for (auto& entry : chat.messages)
                    if (entry.second) _ListMessageMedia(chatEntry.first, entry.first, chat, *entry.second);
            unaddressable_chat_messages_ += static_cast<int64_t>(chat.messages.size());
            chat.messages.clear();
            continue;
        }
        for (auto& entry : chat.messages) {
            MsgPtr& msg = entry.second;
            if (!msg) continue;
            if (listsMedia) _ListMessageMedia(chatEntry.first, entry.first, chat, *msg);
            bool broadcast = chat.isBroadcast;
            if (!_SkipsKind(*msg)) {
                if (chat.isBroadcast && !msg->keyId.empty())
                    broadcast_key_ids.insert(msg->keyId);
                else if (broadcast_key_ids.count(msg->keyId))
                    broadcast = true;
            }
            order.push_back({msg->sourceId, broadcast, listsMedia && _LegacyRowSetsMediaPath(*msg), &chat, &msg,
                             msg.get()});
        }
    }
    SortByKey(order, sorted_rows_, row_places_);
}

uint32_t WhatsappAnConvertAlgorithm::_WriteMessageRows(TableWriter& insert, CompanionWriters& writers) {
    const std::vector<WrittenRow>& order = written_rows_;
    TableCells row(_MessageColumnNames());
    bool sqlLogged = false;
    for (size_t place = 0; place < order.size(); ++place) {
        if (place + kFetchAhead < order.size()) {
            const WrittenRow& ahead = order[place + kFetchAhead];
            __builtin_prefetch(ahead.msg);
            __builtin_prefetch(ahead.chat);
            WhatsappDataStorage::PrefetchRecord(ahead.record, WhatsappDataStorage::HotRecordBytes());
        }
        const WrittenRow& written = order[place];
        Chat& chat = *written.chat;
        const MsgPtr& msg = *written.msg;
        msg->chatNumber = chat.number;
        _FillMessageColumns(row, written);

        PendingDetails pending;
        pending.mediaPathSet = written.mediaPathSet;
        if (_FillMessageByKind(row, *msg, pending)) {
            ++skipped_kinds_[msg->kind];
            continue;
        }

        if (msg->media.mediaKind != 16) pending.media = true;

        const uint32_t code = insert.Insert(row, [&msg] {
            return FormatString(" msg_remote_jid:{%s},msg_key_id:{%s}", msg->chatJid.c_str(), msg->keyId.c_str());
        });
        if (!sqlLogged && insert.Prepared()) {
            FW_LOG_RAW(LogLevel::kFlow, "\n[%s]\n", insert.Sql().c_str());
            sqlLogged = true;
        }
        if (code != ResultCode::kSuccess) return code;
        if (insert.Changes() == 0) {
            // An empty key id (the column is NOT NULL) or an id already stored:
            // the table keeps no row, so no detail row may point at one.
            ++refused_rows_;
            FW_LOG_AS(kConvertMsgEx, LogLevel::kWarning, "Message row refused: {id:%d},{key_id:%s}", msg->sourceId,
                      msg->keyId.c_str());
            continue;
        }
        _TakePending(chat, msg, pending, writers);
        _NoteLastMessage(chat.number, *msg);
    }
    return ResultCode::kSuccess;
}

void WhatsappAnConvertAlgorithm::_FillMessageColumns(TableCells& row, const WrittenRow& written) {
    const Chat& chat = *written.chat;
    const Msg& msg = **written.msg;
    row.Clear();
    row.SetInt(kMsgId, msg.sourceId);
    row.SetInt(kMsgChatRowId, chat.number);
    // The record and the chat outlive the row's insert: their texts are
    // bound where they are, not copied into the row.
    row.SetTextRef(kMsgKeyId, msg.keyId);
    row.SetInt(kMsgStatus, msg.status);
    row.SetInt(kMsgBroadcast, written.broadcast ? 1 : 0);
    row.SetInt(kMsgRecipientCount, msg.recipientCount);
    row.SetNull(kMsgParticipantHash);
    row.SetNull(kMsgOriginationFlags);
    row.SetInt(kMsgOrigin, msg.media.origin);
    row.SetInt(kMsgTimestamp, msg.receivedTime);
    row.SetInt(kMsgReceiptServerTimestamp, msg.receivedTime);
    row.SetTextRef(kMsgTextData, msg.text);
    row.SetInt(kMsgStarred, msg.starred);
    row.SetNull(kMsgLookupTables);
    row.SetNull(kMsgAddOnFlags);
    row.SetNull(kMsgViewMode);
    row.SetInt(kMsgSortId, msg.sortId);
    row.SetInt(kMsgReceivedTimestamp, msg.fromMe != 0 ? 0 : msg.receivedTime);
    int32_t sender = 0;
    if (chat.isGroup && msg.fromMe == 0 && !msg.memberJid.empty()) sender = _GetJidRowId(msg.memberJid);
    row.SetInt(kMsgSenderJidRowId, sender < 0 ? 0 : sender);
}

void WhatsappAnConvertAlgorithm::_LetBatchRecordsGo() {
    const std::vector<WrittenRow>& order = written_rows_;
    // Letting a record go writes its count, which lies in front of it: the
    // counts a few rows on are fetched while one is let go.
    for (size_t place = 0; place < order.size(); ++place) {
        if (place + kFetchAhead * 2 < order.size())
            __builtin_prefetch(reinterpret_cast<const char*>(order[place + kFetchAhead * 2].record) - 16, 1);
        order[place].msg->reset();
    }
    for (const WrittenRow& written : order) written.chat->messages.clear();
}

WhatsappAnConvertAlgorithm::ChatRowFacts WhatsappAnConvertAlgorithm::_ChatRowFactsOf(const Chat& chat) {
    constexpr int32_t kArrayedChats = 1 << 20;
    const bool arrayed = chat.number >= 0 && chat.number < kArrayedChats;
    const uint64_t jidHash = std::hash<std::string>()(chat.jid);
    if (arrayed && static_cast<size_t>(chat.number) < chat_row_facts_.size()) {
        const ChatRowFacts& known = chat_row_facts_[static_cast<size_t>(chat.number)];
        if (known.chat == &chat && known.jidHash == jidHash) return known;
    }
    ChatRowFacts facts;
    facts.chat = &chat;
    facts.jidHash = jidHash;
    std::string user, server;
    facts.listsMedia = SplitJid(chat.jid, user, server);
    facts.jidRow = _GetJidRowId(chat.jid);
    // A JID without a row id yet is asked again with the next batch.
    if (arrayed && facts.jidRow > 0) {
        if (static_cast<size_t>(chat.number) >= chat_row_facts_.size())
            chat_row_facts_.resize(static_cast<size_t>(chat.number) + 1);
        chat_row_facts_[static_cast<size_t>(chat.number)] = facts;
    }
    return facts;
}

void WhatsappAnConvertAlgorithm::_NoteLastMessage(int32_t chat, const Msg& msg) {
    // The app shows a chat's last message and sorts the chat list by it: among
    // messages of one time the later place in the chat, then the later row, wins.
    LastMessage candidate{msg.receivedTime, msg.sortId, msg.sourceId, true};
    constexpr int32_t kArrayedChats = 1 << 20;
    if (chat >= 0 && chat < kArrayedChats) {
        if (static_cast<size_t>(chat) >= last_by_number_.size()) last_by_number_.resize(static_cast<size_t>(chat) + 1);
        LastMessage& last = last_by_number_[static_cast<size_t>(chat)];
        if (!last.noted || std::tie(candidate.timestamp, candidate.sortId, candidate.id) >
                               std::tie(last.timestamp, last.sortId, last.id))
            last = candidate;
        return;
    }
    auto found = last_messages_.find(chat);
    if (found == last_messages_.end()) {
        last_messages_.emplace(chat, candidate);
        return;
    }
    const LastMessage& last = found->second;
    if (std::tie(candidate.timestamp, candidate.sortId, candidate.id) > std::tie(last.timestamp, last.sortId, last.id))
        found->second = candidate;
}

const WhatsappAnConvertAlgorithm::LastMessage* WhatsappAnConvertAlgorithm::_LastMessageOf(int32_t chat) const {
    if (chat >= 0 && static_cast<size_t>(chat) < last_by_number_.size()) {
        const LastMessage& last = last_by_number_[static_cast<size_t>(chat)];
        if (last.noted) return &last;
    }
    auto found = last_messages_.find(chat);
    return found == last_messages_.end() ? nullptr : &found->second;
}

void WhatsappAnConvertAlgorithm::_TakePending(const Chat& chat, const MsgPtr& msg, PendingDetails& pending,
                                              CompanionWriters& writers) {
    if (pending.ephemeral) _ConvertLimitTimeMessage(*msg, writers.ephemeral);
    if (pending.missedCall) _ConvertMissedCallLogs(*msg, pending.videoCall, writers);
    if (!msg->quotedKeyId.empty()) _ConvertQuotedMessage(chat, *msg, writers.quoted);
    if (pending.media) media_messages.push_back(msg);
    if (pending.text) text_messages.push_back(msg);
    if (pending.location) location_messages.push_back(msg);
    if (pending.vcard) vcard_messages.push_back(msg);
    if (pending.hasAction) system_actions.emplace(msg->sourceId, pending.action);
    if (!pending.participants.empty())
        system_participants[msg->sourceId].insert(pending.participants.begin(), pending.participants.end());
}

bool WhatsappAnConvertAlgorithm::_SkipsKind(const Msg& msg) {
    const int32_t kind = msg.kind;
    // Missed voice and video calls (15, 16) are written.
    return (kind == 9 && msg.toJid.empty()) || kind == 13 || kind == 14 || (kind >= 17 && kind <= 20) ||
           kind == 34 || kind == 35;
}

bool WhatsappAnConvertAlgorithm::_FillMessageByKind(TableCells& row, Msg& msg, PendingDetails& pending) {
    if (_SkipsKind(msg)) return true;
    const int32_t kind = msg.kind;
    row.SetInt(kMsgMessageType, 0);
    row.SetInt(kMsgFromMe, (kind == 0 || kind == 1) ? msg.fromMe : 1);

    auto action = [&pending](int32_t type) {
        pending.hasAction = true;
        pending.action = type;
    };
    auto participant = [&](const std::string& jid) {
        const int32_t id = _GetJidRowId(jid);
        if (id > 0) pending.participants.insert(id);
    };
    auto sender = [&](const std::string& jid) { row.SetInt(kMsgSenderJidRowId, _GetJidRowId(jid)); };
    auto system = [&](int32_t type) {
        row.SetInt(kMsgMessageType, 7);
        action(type);
    };
    // The sender and participant rules several kinds share.
    auto memberSender = [&] {
        if (!msg.memberJid.empty()) sender(msg.memberJid);
    };
    auto senderIfData = [&] {
        if (!msg.text.empty()) sender(msg.memberJid);
    };
    auto memberAndDataParticipant = [&] {
        if (!msg.text.empty()) sender(msg.memberJid);
        if (!msg.memberJid.empty()) participant(msg.text);
    };
    // The iOS store names some events' members in their text: the JIDs go to
    // the sender and participant rows, and the Android row keeps no text of its
    // own for them (a JID there would read as the event's text).
    auto noText = [&] { row.SetNull(kMsgTextData); };
    auto memberParticipant = [&] {
        if (!msg.memberJid.empty()) participant(msg.memberJid);
    };

    switch (kind) {
    case 0:
        row.SetTextRef(kMsgTextData, msg.text);
        if (!msg.media.url.empty()) pending.text = true;
        return false;
    case 1:
        _FillMessageByMediaKind(row, msg, pending);
        return false;
    case 2:
    case 28:
        system(67);
        return false;
    case 3:
        system(9);
        if (!msg.text.empty()) {
            row.SetInt(kMsgRecipientCount, ParseInt32(msg.text));
            row.SetNull(kMsgTextData);
        }
        if (auto group = data_manager->FindGroup(msg.chatJid, false))
            for (const auto& member : group->members)
                if (member.second < 3) participant(member.first);
        return false;
    case 4:
        system(4);
        memberSender();
        return false;
    case 5:
        system(7);
        memberSender();
        return false;
    case 6:
        // The subject the group was created with, as the source has it (none
        // where it names none; the chat's subject of today is not that text).
        system(11);
        memberSender();
        return false;
    case 7:
        system(15);
        memberAndDataParticipant();
        noText();
        return false;
    case 8:
        system(6);
        senderIfData();
        return false;
    case 9:
        system(12);
        sender(msg.toJid);
        memberParticipant();
        noText();
        return false;
    case 10:
        system(14);
        sender(msg.text.empty() ? msg.toJid : msg.text);
        memberParticipant();
        noText();
        return false;
    case 11:
        system(msg.text.empty() ? 13 : 14);
        if (msg.text.empty())
            row.SetInt(kMsgSenderJidRowId, 0);
        else
            sender(msg.text);
        memberParticipant();
        noText();
        return false;
    case 12:
        system(1);
        row.SetTextRef(kMsgTextData, msg.text);
        return false;
    case 15:
    case 16:
        // A missed voice or video call: a row of the caller's, of the type the
        // app's legacy rows of missed calls carry, pointed at by its
        // "missed_call_logs" row. Its text only lists a group call's others.
        row.SetInt(kMsgMessageType, 10);
        row.SetInt(kMsgFromMe, msg.fromMe);
        row.SetNull(kMsgTextData);
        pending.missedCall = true;
        pending.videoCall = kind == 16;
        return false;
    case 21:
        system(27);
        return false;
    case 22:
        system(20);
        row.SetInt(kMsgSenderJidRowId, 0);
        memberSender();
        return false;
    case 23:
        system(8);
        return false;
    case 24:
        system(16);
        memberAndDataParticipant();
        noText();
        return false;
    case 25:
        system(29);
        senderIfData();
        return false;
    case 26:
        system(56);
        pending.ephemeral = true;
        return false;
    case 27:
        row.SetInt(kMsgMessageType, 36);
        pending.ephemeral = true;
        return false;
    case 29:
        system(69);
        return false;
    case 30:
        system(18);
        return false;
    case 31:
        system(32);
        senderIfData();
        return false;
    case 32:
        system(31);
        senderIfData();
        return false;
    case 33:
        system(30);
        senderIfData();
        return false;
    default:
        break;
    }
    // A kind the reader did not recognise is kept as a plain row of its own
    // author: its direction and sender stay as read.
    row.SetInt(kMsgFromMe, msg.fromMe);
    return false;
}

void WhatsappAnConvertAlgorithm::_FillMessageByMediaKind(TableCells& row, Msg& msg, PendingDetails& pending) {
    auto& media = msg.media;
    auto mediaType = [&row](int64_t type) { row.SetInt(kMsgMessageType, type); };
    // The iOS store keeps the caption of an image, a video or a GIF with its
    // media item; the app's rows keep it as the message's text.
    auto captionAsText = [&] {
        if (msg.text.empty() && !media.caption.empty()) row.SetTextRef(kMsgTextData, media.caption);
    };
    switch (media.mediaKind) {
    case 0:
        mediaType(1);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        captionAsText();
        break;
    case 1:
        mediaType(2);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        break;
    case 2:
        mediaType(3);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        captionAsText();
        break;
    case 3:
    case 4:
        mediaType(media.mediaKind == 3 ? 4 : 14);
        row.SetText(kMsgTextData, _GetFirstContactName(media.hash));
        media.mediaKind = 16;
        pending.vcard = true;
        break;
    case 5:
        mediaType(5);
        pending.location = true;
        media.mediaKind = 16;
        break;
    case 6:
        mediaType(16);
        pending.location = true;
        _SetLiveLocationValues(msg);
        media.mediaKind = 16;
        row.SetNull(kMsgTextData);
        break;
    case 7:
        mediaType(9);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        if (!media.caption.empty()) media.name = media.caption;
        break;
    case 8:
        mediaType(13);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        captionAsText();
        break;
    case 9:
        mediaType(20);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        break;
    case 10:
        mediaType(15);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        break;
    case 11:
        mediaType(23);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        break;
    case 15:
        mediaType(28);
        _SetMediaFilePath(msg, pending.mediaPathSet);
        break;
    default:  // 12 to 14, and 16 (no media)
        mediaType(0);
        break;
    }
}

void WhatsappAnConvertAlgorithm::_SetMediaFilePath(Msg& msg, bool pathSet) {
    // The path is a hash of the iOS file's path: worked out once per message.
    if (!pathSet) msg.media.filePath = _GetAnMediaPath(msg);
    if (msg.media.androidFilePath.empty()) msg.media.androidFilePath = msg.media.filePath;
}

void WhatsappAnConvertAlgorithm::_SetLiveLocationValues(Msg& msg) {
    auto& media = msg.media;
    // The media date is the end of the sharing, in Core Data seconds.
    if (media.urlDate > 0)
        media.duration = (AppleTimeToUnixMs(static_cast<double>(media.urlDate)) - msg.receivedTime) / 1000;
    if (!media.name.empty()) media.fileSize = ParseInt64OrZero(media.name);
}

void WhatsappAnConvertAlgorithm::_ConvertLimitTimeMessage(const Msg& msg, TableWriter& insert) {
    SQLite3Row row;
    row.SetInt64("message_row_id", msg.sourceId);
    row.SetInt64("setting_duration", ParseInt32(msg.text));
    row.SetInt64("setting_reason", 0);
    // Runs inside the transaction of the message rows; a failure is logged and
    // the message row stays.
    insert.Insert(row);
}

void WhatsappAnConvertAlgorithm::_ConvertMissedCallLogs(const Msg& msg, bool video, CompanionWriters& writers) {
    SQLite3Row row;
    row.SetInt64("message_row_id", msg.sourceId);
    row.SetInt64("timestamp", msg.receivedTime);
    row.SetInt64("video_call", video ? 1 : 0);
    // A failed row is logged by the writer; the call's message row stays.
    if (writers.missedCalls.Insert(row) != ResultCode::kSuccess) return;
    const size_t semicolon = msg.text.find(';');
    if (semicolon == std::string::npos) return;
    const int64_t callRow = writers.missedCalls.LastRowId();
    for (const std::string& jid : SplitString(msg.text.substr(semicolon + 1), ",")) {
        if (jid.empty()) continue;
        SQLite3Row participant;
        participant.SetInt64("call_logs_row_id", callRow);
        participant.SetText("jid", jid);
        participant.SetInt64("call_result", 2);
        writers.missedCallParticipants.Insert(participant);  // a repeated JID is one row
    }
}

void WhatsappAnConvertAlgorithm::_ConvertQuotedMessage(const Chat& chat, const Msg& msg, TableWriter& insert) {
    // The quoted message lies in the reply's chat unless the reply names
    // another chat that is written too.
    const Chat* quotedChat = &chat;
    std::shared_ptr<Chat> other;
    if (!msg.quotedChatJid.empty() && msg.quotedChatJid != chat.jid) {
        other = data_manager->FindChat(msg.quotedChatJid, false);
        std::string user, server;
        if (other && other->hidden == 0 && SplitJid(other->jid, user, server)) quotedChat = other.get();
    }
    // Until CompleteQuotedMessages finds the quoted message itself: a sender
    // other than the one-to-one chat's partner is the device's own user.
    const std::string& sender = msg.quotedSenderJid;
    const bool knownSender = !sender.empty() && sender != quotedChat->jid;
    const bool fromMe = knownSender && !quotedChat->isGroup;
    SQLite3Row row;
    row.SetInt64("message_row_id", msg.sourceId);
    row.SetInt64("chat_row_id", quotedChat->number);
    row.SetInt64("parent_message_chat_row_id", chat.number);
    row.SetInt64("from_me", fromMe ? 1 : 0);
    row.SetInt64("sender_jid_row_id", knownSender && quotedChat->isGroup ? std::max(_GetJidRowId(sender), 0) : 0);
    row.SetText("key_id", msg.quotedKeyId);
    row.SetNull("timestamp");
    row.SetInt64("message_type", 0);
    row.SetInt64("origin", 0);
    row.SetText("text_data", msg.quotedText);
    if (insert.Insert(row) == ResultCode::kSuccess) ++quoted_rows_;
}

uint32_t WhatsappAnConvertAlgorithm::CompleteQuotedMessages() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::CompleteQuotedMessages";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    if (quoted_rows_ == 0) return ResultCode::kSuccess;
    // One pass over the messages, each looked up among the quotes through an
    // index made for this pass alone: looking each quote up among the messages
    // would index the whole message table instead. Nothing of it stays in the
    // store, and a failure undoes the pass.
    static const char* const kSteps[] = {
        "CREATE INDEX message_quoted_key_lookup ON message_quoted (chat_row_id, key_id)",
        "UPDATE message_quoted SET from_me = m.from_me, sender_jid_row_id = m.sender_jid_row_id, "
        "timestamp = m.timestamp, message_type = m.message_type, origin = m.origin, text_data = m.text_data "
        "FROM message AS m WHERE m.chat_row_id = message_quoted.chat_row_id AND m.key_id = message_quoted.key_id",
        "DROP INDEX message_quoted_key_lookup",
    };
    SQLite3Wrapper& db = data_manager->targetDb;
    SQLite3Transaction transaction(db);
    int found = 0;
    for (const char* sql : kSteps) {
        if (!SqlOk(transaction.BeginResult()) || !SqlOk(db.Exec(sql))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Update failed, sql:{%s}",
                           db.GetErrorMessage().c_str(), sql);
            return ResultCode::kInsertFailed;
        }
        if (sql == kSteps[1]) found = db.Changes();
    }
    if (!SqlOk(transaction.Commit())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Commit failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "Quotes: %lld, found in the store: %d", static_cast<long long>(quoted_rows_),
              found);
    return ResultCode::kSuccess;
}
