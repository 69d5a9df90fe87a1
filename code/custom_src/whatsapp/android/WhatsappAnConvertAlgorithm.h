// The writer of an Android msgstore.db in an iOS-to-Android conversion: it walks
// the data manager that the iOS reader fills and writes, through the data
// manager's targetDb, one batch of messages at a time (ConvertProtected of the
// store manager) and, at the end, the JIDs, groups, chats, labels and the list
// of media files the host copies to the phone (Convert).
//
// Every table step runs in one transaction that a failure rolls back, so a
// failed step never leaves a transaction open for the next one. Every column
// that names another row (`*_row_id`) points at a row this writer stored, or
// holds 0 where there is none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/android/AnMediaRestore.h"

class CPListArray;

class WhatsappAnConvertAlgorithm {
public:
    using Msg = WhatsappDataStorage::WhatsappMsg;
    using MsgPtr = std::shared_ptr<Msg>;
    using Chat = MiddleData::DataManager::Chat;

    // One media file for the host (AnMediaRestore builds the list's document).
    using MediaRestorePair = ::MediaRestorePair;

    WhatsappAnConvertAlgorithm() = default;
    WhatsappAnConvertAlgorithm(const WhatsappAnConvertAlgorithm&) = delete;
    WhatsappAnConvertAlgorithm& operator=(const WhatsappAnConvertAlgorithm&) = delete;

    // --- Per batch, in this order (each only after the one before succeeded). ---
    // The "message" rows, and with each row stored what belongs to it alone:
    // its "message_ephemeral_setting", the "missed_call_logs" row (and its
    // participants) of a missed call, the "message_quoted" row of a reply. Fills
    // the per-batch collections below and empties the chats' message maps.
    // Before that, chat by chat, gives media messages their Android path and
    // adds the media files to copy (those of chats without a row too).
    // 0, 1304 or 1306.
    uint32_t ConvertMsgEx();
    // The detail tables, each from its collection, which it empties on success.
    uint32_t ConvertMediaItem();
    uint32_t ConvertMessageText();
    uint32_t ConvertMessageLocation();
    uint32_t ConvertMessageVcard();
    uint32_t ConvertMessageSystem();
    uint32_t ConvertMessageSystemChatParticipant();

    // --- Once, after the last batch, in this order. ---
    // Gives each "message_quoted" row the values of the quoted message where the
    // store holds it (its direction, sender, time, type and text), whichever
    // batch it came in. 0 or 1306.
    uint32_t CompleteQuotedMessages();
    // "group_participant_user", "group_participant_device", then a "jid" row for
    // every JID the conversion met. 0, 1304, 1306 or 1315.
    uint32_t ConvertGroup();
    // The last message of each chat, then the "chat" rows. 0, 1304, 1306 or 1315.
    uint32_t ConvertChat();
    // Business labels and their assignments ("labels", "labeled_jids",
    // "labeled_jid"); 0 for a WhatsApp conversion. 0, 1304 or 1306.
    uint32_t ConvertLabels();
    // {"media_restore": [...]} into the data manager's output text.
    void BuildMediaRestoreList();
    // The files listed so far, and those listed since `from` put in the order
    // one pass over all their batches' messages lists them: chat by chat, each
    // chat's messages in the order they were filed. A driver that writes its
    // messages in smaller batches keeps the list of the larger batch.
    size_t MediaRestoreCount() const { return media_restore.size(); }
    void OrderMediaRestoreSince(size_t from);
    // One line per reason for which messages were left out, with their counts.
    void LogSkippedMessages();

    // The call history of the iOS backup ("call_log", "call_log_participant_v2").
    // Needs the "jid" rows of ConvertGroup. 0 when there is no archive, 1308
    // when its path names no file, else the first failure of a row (the walk
    // goes on after it), 0 when every row was written.
    uint32_t ConvertCallsLog();
    // One call record of the archive (the UID at `index` of the record list):
    // its values under the "call_log" column names and its participants (JID,
    // outcome) in archive order. False when the record or its date cannot be read.
    static bool _GetCallLogInfo(const CPListArray& objects, const CPListArray& calls, int32_t index, SQLite3Row& row,
                                std::vector<std::pair<std::string, int32_t>>& participants);

    // --- Lookups the steps share. ---
    // The "jid" row id a JID has, or gets once ConvertGroup writes the rows; 0
    // for a text that is not "user@server". Registers a JID met first as a user.
    int32_t _GetJidRowId(const std::string& jid);
    // "<user>.0:0@s.whatsapp.net" for a JID holding the user server suffix, else "".
    static std::string _GetDeviceJid(const std::string& jid);
    // Where the message's media file lies under the Android media root
    // ("Media/WhatsApp Images/202401/<sha1><ext>" and the like), "" without an
    // iOS media file. Every component is a single safe path component.
    std::string _GetAnMediaPath(const Msg& msg) const;
    // The extension of a path's last component, dot included ("" without one).
    static std::string GetFileExtension(const std::string& path);
    // The text before the first "_$!" (the contact name of a vCard message).
    static std::string _GetFirstContactName(const std::string& text);

    // --- The byte values of the legacy row (Java serialization streams built
    // on the thumbnail templates), by the shared builders of AnLegacyRowBlobs.
    // A template shorter than the ranges a builder copies gives no bytes. ---
    static std::vector<char> _BuildJavaStringBlob(const std::string& text);
    static std::vector<char> _BuildStringListBlob(const std::vector<char>& multcard,
                                                  const std::vector<std::string>& texts);
    static std::vector<char> _BuildBroadcastBlob(const std::vector<char>& broadcast,
                                                 const std::map<std::string, int32_t>& participants);
    static std::vector<char> _BuildContactListBlob(const std::vector<char>& multcard, const Msg& msg);
    static std::vector<char> _BuildMediaThumbBlob(const std::vector<char>& mediaNew, const std::string& mediaPath,
                                                  const Msg& msg);
    static std::vector<char> _BuildUndownloadedThumbBlob(const std::vector<char>& undownload, const Msg& msg);
    static std::vector<std::string> _SplitVcards(const std::string& text);
    static void _EraseAll(std::string& text, const std::string& pattern);
    // The media key of a key form (field 1 of 0x0A, varint length, key bytes, and
    // what the iOS app keeps after it): the bare key the Android store holds.
    // Bytes of another form are kept as they are; an empty key gives no bytes.
    static std::vector<char> _MediaKeyOfForm(const std::vector<char>& form);
    // A base-128 varint at `pos` (advanced past it); false when it runs past the
    // end or over ten bytes.
    static bool _ReadVarint(const std::vector<char>& bytes, size_t& pos, uint64_t& value);
    // Whether a UTF-16 text holds an "http://" or "https://" link.
    static bool _ContainsUrl(const std::u16string& text);
    // The row of the legacy "messages" table for a message, with the effects the
    // later steps rely on (the message's Android media path and name). The row
    // itself is not stored: the store keeps its history in the newer tables only.
    SQLite3Row _BuildLegacyRow(const Chat& chat, Msg& msg);

    std::string media_root;                    // "/sdcard/WhatsApp/" or "/sdcard/WhatsApp Business/"
    std::string backup_path_prefix = "Message/";
    WhatsappDataManager* data_manager = nullptr;

    std::map<std::string, int32_t> jid_row_ids;          // JID -> "jid"._id written
    std::map<uint32_t, std::string> participant_rows;    // group_participant_user._id -> participant JID
    std::map<int32_t, int32_t> system_actions;           // per batch: message _id -> action_type
    std::map<int32_t, std::set<int32_t>> system_participants;  // per batch: message _id -> jid row ids
    std::vector<MediaRestorePair> media_restore;
    // Beside each entry of media_restore: the JID of its message's chat and the
    // message's running index in it, for OrderMediaRestoreSince.
    std::vector<std::pair<const std::string*, uint32_t>> media_restore_places_;
    std::vector<MsgPtr> media_messages;       // per batch
    std::vector<MsgPtr> text_messages;        // per batch: link previews
    std::vector<MsgPtr> location_messages;    // per batch
    std::vector<MsgPtr> vcard_messages;       // per batch
    std::set<std::string> broadcast_key_ids;  // key ids of messages sent to broadcast lists

private:
    // What a message adds to the per-batch collections, kept aside until its
    // row is stored: a row refused by the table leaves no detail rows behind.
    struct PendingDetails {
        bool media = false;
        bool text = false;
        bool location = false;
        bool vcard = false;
        bool hasAction = false;
        int32_t action = 0;
        std::set<int32_t> participants;
        bool ephemeral = false;
        bool missedCall = false;
        bool videoCall = false;
        // Given, not collected: the record's file_path already holds its media
        // path (the legacy effects set it in the walk over the chats).
        bool mediaPathSet = false;
    };

    // The writers of the rows that go with a message row, inside the
    // transaction of the message rows of a batch.
    struct CompanionWriters {
        TableWriter& ephemeral;
        TableWriter& missedCalls;
        TableWriter& missedCallParticipants;
        TableWriter& quoted;
    };
    // A message row of the batch in hand, in the order the rows go in.
    struct WrittenRow {
        int32_t id;
        bool broadcast;
        bool mediaPathSet;  // the legacy effects gave the record its media path
        Chat* chat;
        MsgPtr* msg;        // let go once the batch's rows are in
        const Msg* record;  // *msg's record, fetched ahead of its row
    };
    // The newest message of a chat by (timestamp, sort_id, _id).
    struct LastMessage {
        int64_t timestamp = 0;
        int64_t sortId = 0;
        int64_t id = 0;
        bool noted = false;  // in last_by_number_: a message was noted
    };

    // Begins/commits a step's transaction; 0 or 1306 after a log line.
    bool _HasDataManager(const char* operation) const;

    uint32_t _ConvertGroupParticipantUser();
    uint32_t _ConvertGroupParticipantDevice();
    uint32_t _ConvertMember();
    void _RegisterChatAndLabelJids();
    uint32_t _UpdateLastMsgIdOfChat();
    uint32_t _ConvertChatForAnChat();

    // The columns of a "message" row, by their place in the row.
    enum MessageColumn : size_t {
        kMsgId, kMsgChatRowId, kMsgKeyId, kMsgStatus, kMsgBroadcast, kMsgRecipientCount, kMsgParticipantHash,
        kMsgOriginationFlags, kMsgOrigin, kMsgTimestamp, kMsgReceiptServerTimestamp, kMsgTextData, kMsgStarred,
        kMsgLookupTables, kMsgAddOnFlags, kMsgViewMode, kMsgSortId, kMsgReceivedTimestamp, kMsgSenderJidRowId,
        kMsgMessageType, kMsgFromMe, kMsgColumnCount
    };
    static std::vector<std::string> _MessageColumnNames();
    // The steps of ConvertMsgEx, in this order: the batch's rows in key order
    // (written_rows_), the chats' media listed on the way; the "message" rows
    // and what goes with each, inside the step's transaction (0, 1304 or 1306);
    // the records written let go and the chats' message maps emptied.
    void _OrderBatchRows();
    uint32_t _WriteMessageRows(TableWriter& insert, CompanionWriters& writers);
    void _LetBatchRecordsGo();
    // The columns of a message's row from its record and chat, before its kind
    // (_FillMessageByKind) sets its type and direction and may change some.
    void _FillMessageColumns(TableCells& row, const WrittenRow& written);
    // True when the message is not written.
    bool _FillMessageByKind(TableCells& row, Msg& msg, PendingDetails& pending);
    // The kinds _FillMessageByKind leaves out: calls and other events of tables
    // this writer does not fill, and a group change without its JID.
    static bool _SkipsKind(const Msg& msg);
    void _FillMessageByMediaKind(TableCells& row, Msg& msg, PendingDetails& pending);
    // What the legacy row of a message leaves behind besides itself (the media
    // path and name on the record, the line for a template cut short), without
    // assembling the row: kept in step with _BuildLegacyRow.
    void _ApplyLegacyRowEffects(const Chat& chat, Msg& msg);
    // Whether the legacy row of the message gives it its media path (a media
    // message with a file of its own kind).
    static bool _LegacyRowSetsMediaPath(const Msg& msg);
    // The legacy effects and the media files of one message of a chat that is
    // not hidden, listed under its place (chat JID, running index).
    void _ListMessageMedia(const std::string& chatJid, uint32_t index, const Chat& chat, Msg& msg);
    // `pathSet`: the record's file_path is its media path already.
    void _SetMediaFilePath(Msg& msg, bool pathSet);
    static void _SetLiveLocationValues(Msg& msg);
    // `insert` is the step's statement for "message_ephemeral_setting", kept
    // over the batch.
    void _ConvertLimitTimeMessage(const Msg& msg, TableWriter& insert);
    void _TakePending(const Chat& chat, const MsgPtr& msg, PendingDetails& pending, CompanionWriters& writers);
    // The "missed_call_logs" row of a missed call and a participant row for each
    // other participant its text names ("...;<jid>,<jid>").
    void _ConvertMissedCallLogs(const Msg& msg, bool video, CompanionWriters& writers);
    // The "message_quoted" row of a reply, with what the reply itself tells of
    // the quoted message; CompleteQuotedMessages fills in the rest.
    void _ConvertQuotedMessage(const Chat& chat, const Msg& msg, TableWriter& insert);
    void _NoteLastMessage(int32_t chat, const Msg& msg);
    static void _SplitPlaceName(Msg& msg);

    void _FillLegacyRowByKind(SQLite3Row& row, Msg& msg, const std::string& subject);
    void _FillLegacyRowByMediaKind(SQLite3Row& row, Msg& msg);
    void _FillBroadcastRow(SQLite3Row& row, const Msg& msg);
    static void _FillPreviewFields(SQLite3Row& row, const Msg& msg);
    void _FillMediaRow(SQLite3Row& row, Msg& msg);
    // The record's file_path, and its media_name when it has none: the
    // message's Android media path, which is returned.
    std::string _SetLegacyMediaPath(Msg& msg);
    void _FillContactRow(SQLite3Row& row, const Msg& msg);
    void _FillAddedParticipantsRow(SQLite3Row& row, const Msg& msg);
    void _FillSingleParticipantRow(SQLite3Row& row, const Msg& msg);
    static void _FillLiveLocationRow(SQLite3Row& row, const Msg& msg);
    void _AddMessageMediaRestore(const Msg& msg);
    std::string _GetBackupMediaFile(const Msg& msg);
    void _AddMediaRestorePair(const std::string& localPath, const std::string& mediaPath);
    // A thumbnail template of at least `minimum` bytes, or null after one log
    // line per template and conversion.
    const std::vector<char>* _Template(const char* key, size_t minimum);

    uint32_t _InsertCallLogs(const SQLite3Row& values, bool groupCall, int32_t& rowId);
    uint32_t _InsertAndroidCallLogParticipant(int32_t callLogRowId, int32_t jidRowId, int32_t result);

    // Messages left out, by reason, over the whole conversion.
    std::map<int32_t, int64_t> skipped_kinds_;  // neutral kind -> count
    int64_t hidden_chat_messages_ = 0;
    int64_t unaddressable_chat_messages_ = 0;
    int64_t refused_rows_ = 0;
    int64_t quoted_rows_ = 0;
    // Chat row id -> its newest stored message; looked up for every message
    // written. Row ids are counted from 1, so they index an array; one out of
    // its range (which a store does not give) goes to the hash.
    std::vector<LastMessage> last_by_number_;
    std::unordered_map<int32_t, LastMessage> last_messages_;
    const LastMessage* _LastMessageOf(int32_t chat) const;
    // What a chat's rows take from its JID, worked out once per chat instead
    // of once per batch: whether its media are listed (the JID is
    // "user@server"), and its "jid" row id once it has one (a row id, once
    // handed out, stays the JID's). Kept by the chat's row id, as the newest
    // messages are, with the chat and the hash of the JID they were worked
    // out for, which a chat met again must still have.
    struct ChatRowFacts {
        const Chat* chat = nullptr;
        uint64_t jidHash = 0;
        int32_t jidRow = 0;
        bool listsMedia = false;
    };
    std::vector<ChatRowFacts> chat_row_facts_;
    ChatRowFacts _ChatRowFactsOf(const Chat& chat);
    // ConvertMsgEx's rows and the room it sorts them in, their memory kept
    // from batch to batch.
    std::vector<WrittenRow> written_rows_, sorted_rows_;
    std::vector<uint32_t> row_places_;
    std::set<std::string> short_templates_;
    bool manifest_failed_ = false;
    SQLite3Statement manifest_lookup_;  // the file-id lookup, prepared on the first media file
};
