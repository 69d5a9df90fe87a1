// The read half of the merge into an iOS store: fills the merge context's
// record maps and batches from the backup store (and, for what both stores have, from the
// transfer store), and brings the transfer store's own rows in line with what
// joins them: the active flags of the members of groups both stores have, and
// the order and last message of chats both stores have.
//
// Messages are read in one pass over the backup store's messages in the order
// of their keys (each row with its group member's JID and its media item), in
// batches of at most kBatchSize; every chat keeps its place in the merged
// order from batch to batch. Reading in key order reads the store's pages
// once, one after the other, where reading chat by chat would fetch a page for
// nearly every message. A message whose (chat, ZISFROMME, ZSTANZAID) the
// transfer store already holds is not added again; what refers to it names
// the kept row, and the kept row takes the backup's media item where it has
// none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/SQLite3Statement.h"
#include "custom_src/merge/MergeControlToIOS.h"
#include "custom_src/merge/WhatsappStandardData.h"

class ParseMergeData {
public:
    using WAChat = WhatsappStandardIOS::WAChat;

    explicit ParseMergeData(MergeControlToIOS* owner);
    ~ParseMergeData();
    ParseMergeData(const ParseMergeData&) = delete;
    ParseMergeData& operator=(const ParseMergeData&) = delete;

    // The chats of both stores, matched by JID; backup chats the transfer
    // store lacks get new keys.
    uint32_t GetChat();
    // Group information of the added group chats.
    uint32_t GetGroupInfo();
    // Members of added groups, and for groups both stores have the members
    // the transfer store lacks plus the backup store's active flags.
    uint32_t GetGroupMember();
    // Profile pictures of JIDs the transfer store has none for.
    uint32_t GetFileProture();
    // The chats whose backed-up messages are merged, with the transfer
    // store's own messages of those both stores have (one pass) and the
    // members of their groups: `members` is the transfer store's group
    // members after the member merge.
    uint32_t GetTransferMessages(MergeMemberMap& members);
    // The next batch of the backup's messages into the message batch; *more
    // tells whether further ones follow.
    uint32_t GetWAMessage(bool* more);
    // The media items of the batch's messages into the media batch, their files
    // into the media list; a message the transfer store holds without a media
    // item takes the backup's.
    uint32_t GetMedia();
    // After the last batch is read (before it is written): every merged
    // chat's order by date and its newest message, in the transfer store and
    // in the records still to be written.
    uint32_t FinishChats();
    // Backup messages read so far.
    int64_t MessagesRead() const { return read_; }
    // The transfer store's messages in the chats both stores have: at most
    // that many change their place (once GetTransferMessages has read them).
    int64_t TransferMessagesOfSharedChats() const { return sharedMessages_; }
    // Receipts of the messages of the message batch; the merge keeps receipts
    // out (a restored phone gathers its own) and does not call it.
    uint32_t GetWAMessageInfo();

    static constexpr size_t kBatchSize = 20000;

private:
    // One message of the transfer store in a chat both stores have.
    struct TransferMessage {
        int32_t pk = 0;
        int32_t sort = 0;
        double date = 0;
        uint64_t key = 0;  // MessageKey of (ZISFROMME, ZSTANZAID); 0 without a stanza id
        bool lastSession = false;
    };
    // The transfer store's messages of a chat both stores have, by the
    // MessageKey of (ZISFROMME, ZSTANZAID): open addressing, so that finding a
    // repeat touches a slot or two rather than a binary search's worth of
    // cold memory.
    class KeptIndex {
    public:
        static constexpr size_t kStart = static_cast<size_t>(-1);
        // Room for `count` entries; then Add each (no more than `count`).
        void Reserve(size_t count);
        void Add(uint64_t key, int32_t pk);
        // The transfer key of the next message with `key` from *cursor on
        // (kStart for the first), 0 when there is none; equal keys come in no
        // particular order.
        int32_t Next(uint64_t key, size_t* cursor) const;

    private:
        struct Entry {
            uint64_t key = 0;  // 0 marks an empty slot (no MessageKey is 0)
            int32_t pk = 0;
        };
        std::vector<Entry> slots_;
        size_t mask_ = 0;
        int shift_ = 64;
    };
    // A merged chat, across the batches.
    struct ChatState {
        std::shared_ptr<WAChat> chat;
        std::vector<TransferMessage> existing;  // the transfer store's, in ZSORT order
        size_t nextExisting = 0;
        int32_t position = 0;  // ZSORT of the last message placed
        int32_t keyed = 0;  // of `existing`, those with a stanza id
        KeptIndex kept;     // ... by their MessageKey
        std::unordered_map<std::string, int32_t> members;  // member JID -> member key
        int32_t lastPk = 0;
        double lastDate = 0;
        int32_t added = 0;
    };
    // A media item read with its message, keyed when the batch's media are taken.
    struct PendingMedia {
        uint32_t message = 0;
        bool held = false;  // of a message the transfer store holds without a media item
        // Only its files listed: the held message names a media item of the
        // same file already (an earlier merge of this backup gave it).
        bool listOnly = false;
        size_t slot = 0;  // its record in the media batch (not for listOnly)
        std::string path, thumb;  // listOnly: the files listed
    };
    // The media item of the pass's current row, for the message of that key,
    // into the media batch.
    void ReadMedia(int32_t message, bool held);

    uint32_t SearchTransferDbOfChat();
    uint32_t SearchBackupDbOfChat();
    uint32_t SearchBackupDbOfGroupMember();
    // A member of a group both stores have, as the transfer store holds it.
    struct TransferMember {
        int32_t newActive = 0;       // the flag it is to get
        int32_t transferActive = 0;  // the flag it has
        int32_t key = 0;
    };
    using TransferMemberMap = std::map<std::string, TransferMember>;  // by member JID

    uint32_t SearchCommonGroupMember();
    uint32_t SearchCommonGroupMemberOfTransfer(SQLite3Statement& query, TransferMemberMap& members,
                                               int32_t transferKey);
    uint32_t SearchCommonGroupMemberOfBackup(SQLite3Statement& query, TransferMemberMap& members, int32_t transferKey,
                                             int32_t backupKey);
    uint32_t UpdateGroupMemberActive(SQLite3Statement& statement, const TransferMemberMap& members);
    uint32_t SearchTransferFileProture(std::unordered_set<std::string>& jids);
    uint32_t SearchBackupFileProture(const std::unordered_set<std::string>& jids);
    uint32_t UpdateMessageLastValue(const ChatState& state);
    uint32_t UpdateChatValue(double lastDate, int32_t counter, int32_t lastKey, const WAChat& chat);
    uint32_t SearchBackupMediaInfo(const std::string& mediaPath);
    // The backup's stored copies of an item's file and thumbnail (none for an
    // empty path), into the media list.
    uint32_t ListBackupFiles(const std::string& path, const std::string& thumb);
    // The group member record of a backup row, its contact name filled from the JID.
    void AddGroupMember(const SQLite3Statement& row, int32_t chatKey);

    // Places the chat's transfer messages dated up to `date` (all with
    // `all`) before the next merged one.
    void PlaceExisting(ChatState& state, double date, bool all);
    // The transfer store's message a backup row repeats: its key (0 when
    // none), whether it has a media item, and that item's file paths.
    struct Kept {
        int32_t pk = 0;
        bool hasMedia = false;
        std::string mediaPath;
        std::string thumbPath;
    };
    // The message the row's (ZISFROMME, ZSTANZAID) repeats in the chat.
    uint32_t FindKept(const ChatState& state, uint64_t key, bool fromMe, const std::string& stanza, Kept* kept);
    static uint64_t MessageKey(bool fromMe, const std::string& stanza);

    MergeControlToIOS* owner_;
    SQLite3Statement updateChat_;      // ZWACHATSESSION last message, date, counter
    SQLite3Statement messages_;        // the pass over the backup store's messages
    SQLite3Statement manifestLookup_;  // fileID of a media file
    SQLite3Statement keptLookup_;      // ZISFROMME, ZSTANZAID of a transfer row
    SQLite3Statement updateSort_;      // ZSORT of a transfer row
    SQLite3Statement updateLast_;      // ZLASTSESSION of a transfer row
    SQLite3Statement updateMediaItem_;  // ZMEDIAITEM of a transfer row
    SQLite3Statement messageInfo_;     // receipts (not used by the merge)
    bool messagesStarted_ = false;
    bool messagesDone_ = false;  // the pass has no further row
    std::unordered_map<int32_t, ChatState> chats_;  // by the backup's chat key
    // (Z_PK, new ZSORT) of the transfer rows a merged message comes before,
    // written in key order once every message is placed.
    std::vector<std::pair<int32_t, int32_t>> sortChanges_;
    std::vector<PendingMedia> pendingMedia_;
    int64_t read_ = 0;
    int64_t sharedMessages_ = 0;
    int64_t skipped_ = 0;  // messages of chats that take no part
    int64_t heldMedia_ = 0;  // held messages given the backup's media item
    std::unordered_set<int32_t> givenMedia_;  // ... by transfer key: a repeated backup row gives none again
};
