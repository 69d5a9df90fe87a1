// The reader of an Android msgstore.db: chats, groups, labels and, one batch
// per call, the messages of the newer ("message") or the legacy ("messages")
// schema, into the data manager. It reads through the data manager's sourceDb.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/RestoreCommon.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/android/AscendingKeyCursor.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"


class WhatsappAnParserAlgorithm {
public:
    WhatsappAnParserAlgorithm() = default;
    WhatsappAnParserAlgorithm(const WhatsappAnParserAlgorithm&) = delete;
    WhatsappAnParserAlgorithm& operator=(const WhatsappAnParserAlgorithm&) = delete;

    // Chats of the "chat" table with their message counts (`legacy`: the store
    // has no "message" table, so the counts come from "messages").
    uint32_t GetChat(bool legacy);
    // Groups, their participants and creators; participants become users.
    uint32_t GetGroup();
    // Labels and their assignments (WhatsApp Business only).
    uint32_t GetBusinessLabelsInfo();
    // One batch of messages: at most batchSize rows after the last row read, in
    // row id order. Adds batchSize to readOffset once the page has run to its end.
    uint32_t GetMsgFromMessage();
    uint32_t GetMsgFromMessages();
    // One flow line with the number of messages left out for having no time
    // (0 or NULL: the iOS store cannot place them), when there were any.
    void LogMessagesWithoutTime() const;

    // The number of legacy "messages" rows of one chat; 0 when none can be counted.
    int32_t _GetMessageCountOfJid(const std::string& jid);

    // The varint of the forms handed to the iOS writer (AnMediaForms builds them).
    static std::vector<char> _EncodeVarint(uint64_t value);
    static int32_t _GetAnMediaKind(int32_t mediaWaType);
    // True when the name is usable as a file name directly inside a folder.
    static bool IsPlainFileName(const std::string& name);

    WhatsappDataManager* data_manager = nullptr;

private:
    using Msg = WhatsappDataStorage::WhatsappMsg;
    using Media = WhatsappDataStorage::WhatsappMsgMedia;

    // The row a lookup finds for `key` (bound at 1), read by `take` when there is
    // one. 0 (found or not), 1304 when it cannot be prepared (logged once), 1307
    // when the step fails.
    uint32_t _LookUpRow(KeptStatement& kept, const char* sql, const char* name, int64_t key,
                        const std::function<void(const SQLite3Statement&)>& take);
    // The first row of a lookup the caller reset and bound, read by `take` when
    // there is one; the statement reset after it. 0 (found or not); 1307, with
    // the failure line under `name`, when the store cannot answer: a detail
    // table that is there but cannot be read must not pass for one without the
    // message's row.
    template <typename Take>
    uint32_t _FirstRow(SQLite3Statement& lookup, const char* name, Take&& take) {
        const uint32_t read = ForEachRow(data_manager->sourceDb, lookup, [&take](SQLite3Statement& row) {
            take(row);
            return RowWalk::kEnough;
        }, name);
        lookup.Reset();
        return read;
    }

    uint32_t _GetAnJid();
    uint32_t _GetMessageCount(bool legacy, std::map<std::string, int64_t>& counts);
    uint32_t _GetAnGroupParticipants(const std::string& sql, bool memberChangeMode);
    uint32_t _GetLabels();
    uint32_t _GetLabeledJids();
    std::string _GetChatDisplayName(MiddleData::DataManager::Chat& chat);
    static std::string _GetJidUser(const std::string& jid);
    static int32_t _GetChatType(bool isGroup, bool isBroadcast);
    // The JID of a "jid" row / of a chat row; an empty text when there is none.
    const std::string& JidOfRow(int64_t rowId) const;
    const std::string& ChatJidOfRow(int64_t chatRowId) const;

    // Maps built once per conversion (the tables are small beside "message");
    // 0 for a store without the table.
    uint32_t _LoadMissedCalls();
    uint32_t _LoadParticipantLists();
    uint32_t _GetAnMissedCall(std::map<int64_t, int32_t>& missedCalls);
    uint32_t _GetParticipantDealObjectLists(std::map<int32_t, std::vector<std::string>>& lists);

    // The page loop shared by both schemas.
    uint32_t _ReadPage(bool legacy);
    void _AdvanceOffset(int64_t nextRowId);
    // A page row of the newer schema, read in place from the page statement;
    // a row of the legacy one. 0, or the code of a detail of the message that
    // the store could not read (its line logged).
    uint32_t _ReadNewSchemaRow(const SQLite3Statement& row);
    uint32_t _ReadLegacyRow(const SQLite3Row& row);
    int64_t legacy_call_rows_ = 0;         // old-table call rows left out
    int64_t rows_without_time_ = 0;        // messages of chats that are read, left out for their time of 0
    int64_t legacy_call_rows_logged_ = 0;  // ... as far as the log has told

    // The message's kind into msg.kind; `kind` is the message's type number,
    // `action` its system action (-1 for none). 0, or 1307 when a table the
    // kind takes a value from cannot be read (so for _GetAnCallLogType, which
    // sets the kind of a call, and _GetAnEphemeralDuration).
    uint32_t _GetAnMessageType(int64_t rowId, int64_t kind, int64_t action, Msg& msg);
    uint32_t _GetAnCallLogType(Msg& msg);
    uint32_t _GetAnQuotedMsg(Msg& msg);
    uint32_t _GetAnQuotesMsgs(Msg& msg);
    // 0, or 1307 when the added member cannot be read.
    uint32_t _GetAnSystemParticipants(Msg& msg);
    bool _GetAnSystemParticipantsFromMessages(Msg& msg, const SQLite3Row& row);
    uint32_t _GetTargetContact(int32_t messageRowId, std::string& target);
    bool _GetAnMessageSender(Msg& msg);
    void _AddParticipantUsers(const Msg& msg);
    static std::vector<std::string> _SplitString(const std::string& text, char separator);
    uint32_t _UpdateDataFromFtsContent(Msg& msg);
    uint32_t _GetAnEphemeralDuration(Msg& msg);

    // The media details of a message of the newer schema from its side tables
    // (a table the store lacks gives none): 0, or 1307 when one that is there
    // cannot be read. And those of a legacy row, which are its own columns.
    uint32_t _GetAnMediaInfo(Msg& msg, int64_t messageType);
    bool _GetAnMediaInfoFromMessages(Msg& msg, const SQLite3Row& row);
    // Each detail lookup: 0 (found or not, or no such table), 1307 when the
    // store cannot answer.
    uint32_t _GetAnMediaInfoFromMsgMedia(Msg& msg, std::vector<char>& key, std::string& directPath);
    void _GetAnMediaKeyInfo(Media& media, const std::vector<char>& key, const std::string& directPath);
    void _GetAnMediaInfoFromThumbImage(Media& media, const std::vector<char>& thumbImage);
    uint32_t _GetAnMediaInfoFromMsgLocation(Media& media, int32_t messageRowId);
    uint32_t _GetAnVcard(int32_t messageRowId, std::string& cards);
    uint32_t _GetAnValueChangeOldData(int32_t messageRowId, std::string& oldData);
    uint32_t _GetAnMediaInfoFromMsgThumbnail(std::vector<char>& out, int32_t messageRowId);
    uint32_t _GetOnceMessageMedia(Msg& msg);
    int32_t _GetAnLinkPreview(Msg& msg, Media& media, const std::vector<char>& thumbnail);
    int32_t _WriteThumbnailFile(const std::vector<char>& bytes, const std::string& path);
    void _SetIosMediaPath(Msg& msg, Media& media);
    std::string _IosMediaPath(const std::string& name, const std::string& folder);

    KeptStatement fts_stmt;
    KeptStatement media_stmt;
    KeptStatement thumbnail_stmt;
    std::map<int64_t, std::string> jids;  // jid._id -> jid.raw_string
    KeptStatement target_contact_stmt;
    KeptStatement view_once_stmt;
    // Per-message lookups, prepared once per conversion as well.
    KeptStatement quoted_stmt;
    KeptStatement quotes_stmt;
    KeptStatement call_log_stmt;
    KeptStatement ephemeral_stmt;
    KeptStatement location_stmt;
    KeptStatement vcard_stmt;
    KeptStatement value_change_stmt;

    // Which messages of the page have a media row or a quote: a message
    // without one is not looked up.
    AscendingKeyCursor media_keys_{"message_media", "message_row_id"};
    AscendingKeyCursor quoted_keys_{"message_quoted", "message_row_id"};
    // The messages of the page being read, filed when it has been read.
    std::vector<std::shared_ptr<Msg>> page_messages;
    bool side_maps_loaded = false;
    std::map<int64_t, int32_t> missed_calls;                   // message row id -> 1 video, 0 voice
    std::map<int32_t, std::vector<std::string>> participants;  // message row id -> JIDs, in row order
    // Keyset paging: the first row id of the next page and the offset it
    // belongs to (kPastEnd once the last row id possible was read).
    static constexpr int64_t kPastEnd = INT64_MAX;
    int64_t next_row_id = INT64_MIN;
    int32_t last_offset = -1;
};
