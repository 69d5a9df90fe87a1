// The reader of an iOS WhatsApp store (ChatStorage.sqlite of an iOS backup) for
// an iOS-to-Android conversion. Parser-side steps fill the data manager with the
// chats, their users, the groups with their members and membership changes and
// the Business labels; GetMsg then reads the messages one page at a time.
//
// Every query runs on the data manager's source connection, which the drivers
// open read-only: nothing here writes to the backup.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"

class SQLite3Wrapper;

class WhatsappIosParserAlgorithm {
public:
    WhatsappIosParserAlgorithm() = default;
    explicit WhatsappIosParserAlgorithm(WhatsappDataManager* dataManager) : data_manager(dataManager) {}
    WhatsappIosParserAlgorithm(const WhatsappIosParserAlgorithm&) = delete;
    WhatsappIosParserAlgorithm& operator=(const WhatsappIosParserAlgorithm&) = delete;

    // Every step reads its rows to the end: a row SQLite cannot read (a damaged
    // page) ends the step with 1307, never as if the rows had run out.

    // --- Chats and groups -------------------------------------------------------
    // The chat sessions, with a user for each chat JID. 0, 1304, 1307 or 1315.
    uint32_t GetChat();
    // The members of every group and broadcast chat, then the membership changes.
    // 0, 1304, 1305 or 1307.
    uint32_t GetGroup();
    // The summary text of each message's first data item. 0, 1304 or 1307.
    uint32_t GetMsgSummary();

    // --- Messages ---------------------------------------------------------------
    // The next page of messages (data_manager->batchSize rows from readOffset),
    // each filed under its chat; readOffset then advances by a whole batch.
    // 0, 1304, 1305 or 1307.
    uint32_t GetMsg();

    // --- Business labels --------------------------------------------------------
    // The labels and the chats' label links of a Business backup's labels store.
    // 0 (also when nothing is read), 1300, 1304 or 1307.
    uint32_t GetIosBusinessLable();

    // --- Parts of the steps, open for the tests ----------------------------------
    uint32_t _GetCreatorOfGroup(int32_t chatKey, std::string& creator);
    uint32_t _GetGroupMemberChangeInfo();
    // Adds one change to a group's list, merging a run of one type within a
    // second of its first change; returns the new anchor time.
    static double _MergeMemberChange(double anchor, const WhatsappDataStorage::GroupMemberChange& change,
                                     std::vector<WhatsappDataStorage::GroupMemberChange>& changes);
    void _AddUserByJid(const std::string& jid);

    // 0, or 1304 when the media statement cannot be prepared (the message is
    // kept without media), 1307 when the media row cannot be read.
    // The page row gives the message's "_id" and "type".
    uint32_t _GetMediaInfo(const SQLite3Row& row, WhatsappDataStorage::WhatsappMsg& msg);
    uint32_t _GetMediaInfo(int64_t messageKey, int64_t type, WhatsappDataStorage::WhatsappMsg& msg);
    // The local year and month of the date in column `dateColumn` of the page
    // statement's current row. 0, or 1307 when it cannot be worked out.
    uint32_t _GetMessageMonth(const SQLite3Statement& page, int dateColumn, std::string& out);
    // Neutral message kind of a page row's "type" and "group_event" (needs msg.chatJid).
    static int32_t _GetMessageKind(const SQLite3Row& row, const WhatsappDataStorage::WhatsappMsg& msg);
    static int32_t _GetMessageKind(int64_t type, int64_t groupEvent, const WhatsappDataStorage::WhatsappMsg& msg);
    static int32_t _GetMessageStatus(int32_t groupEvent, int32_t status, int32_t type, bool fromMe);
    // Neutral media kind of a page row's "type" (needs the media record's
    // duration and origin).
    static int32_t _GetMediaKind(const SQLite3Row& row, const WhatsappDataStorage::WhatsappMsg& msg);
    static int32_t _GetMediaKind(int64_t type, const WhatsappDataStorage::WhatsappMsg& msg);

    // Readers of the media item's ZMETADATA bytes.
    static bool _IsForwarded(const std::vector<char>& metadata, bool fromMe);
    static void _GetMentionedJids(const std::vector<char>& metadata, std::string& out);
    static void _GetQuotedInfo(const std::vector<char>& metadata, WhatsappDataStorage::WhatsappMsg& msg);
    static void _GetEphemeralDuration(const std::vector<char>& metadata, WhatsappDataStorage::WhatsappMsg& msg);
    static int32_t _SkipMetadataHeader(const std::vector<char>& metadata);

    // Logs, once per kind, how many messages of the kinds no Android row exists
    // for were left out. Safe to call more than once; each count is logged once.
    void LogSkippedKinds();

    WhatsappDataManager* data_manager = nullptr;
    std::map<int32_t, std::string> chat_jids;    // ZWACHATSESSION Z_PK -> ZCONTACTJID
    std::map<int32_t, std::string> member_jids;  // ZWAGROUPMEMBER Z_PK -> ZMEMBERJID
    std::map<int32_t, std::string> summaries;    // message Z_PK -> ZSUMMARY of its first data item
    std::set<int64_t> missing_chat_ids;          // ZCHATSESSION values without a chat, logged once each
    std::map<int32_t, int64_t> skipped_kinds;    // kind -> messages left out on purpose

private:
    // Logs the failure of a query under `operation`; 1307.
    static uint32_t _QueryFailed(const char* operation, SQLite3Wrapper& db);

    // First ZWAMEDIAITEM Z_PK of each message, sorted by message key. Built once:
    // stores made by converters lack the index on ZMESSAGE, and a lookup by
    // ZMESSAGE per message would scan the whole table each time.
    // 0, 1304 (the messages keep no media) or 1307.
    uint32_t LoadMediaIndex();
    // Messages are read in key order, so the search starts where the one
    // before ended whenever that is not past the key.
    int64_t FindMediaKey(int64_t messageKey);

    // Where the page read last ended: the offset after it and the Z_PK of its
    // last row (past every key when it had none), for the page that follows it.
    int32_t last_page_offset_ = -1;
    int64_t last_page_key_ = INT64_MIN;

    SQLite3Statement month_statement_;
    bool month_failed_ = false;

    bool media_index_loaded_ = false;
    uint32_t media_index_code_ = 0;
    std::vector<std::pair<int64_t, int64_t>> media_index_;
    size_t media_cursor_ = 0;  // where FindMediaKey's last search ended
    SQLite3Statement media_statement_;
    // Place of each media column read in the media statement's result, -1
    // when the store's table has no column of that name.
    std::vector<int> media_columns_;
    std::set<int32_t> logged_skipped_kinds_;
};
