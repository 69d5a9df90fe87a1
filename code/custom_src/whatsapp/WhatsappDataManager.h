// The content of one WhatsApp conversion: the store readers fill it with chats,
// users, groups and messages, the store writers walk it, and the restore
// drivers give it the folders, connections and batch counters. Records live in
// the maps as shared pointers; a lookup hands out another reference to the
// stored record, so a reader completes chats and groups through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/OutputStage.h"
#include "common/SQLite3Wrapper.h"
#include "common/TextKeyIndex.h"

namespace Json {
class Value;
}

namespace WhatsappDataStorage {

// The media part of a message. Fields the two platforms name differently carry
// both names in their comment (Android column / iOS column). The fields every
// message's passes read come first (see WhatsappMsg).
struct WhatsappMsgMedia {
    int64_t aux = 0;                // set by the writers (the row id of the media row)
    int64_t origin = 0;             // "origin" / ZMEDIAORIGIN
    int64_t duration = 0;           // "media_duration" / ZMOVIEDURATION
    int64_t fileSize = -1;          // "media_size" or "file_length" / ZFILESIZE
    int64_t urlDate = 0;            // ZMEDIAURLDATE, whole seconds
    double latitude = 0;
    double longitude = 0;
    int32_t mediaKind = 16;         // neutral media kind; 16 = no media
    std::string url;                // "media_url" or "message_url" / ZMEDIAURL
    std::string localPath;          // the file's iOS media path / ZMEDIALOCALPATH
    std::string name;               // "media_name" / ZAUTHORNAME
    std::string androidFilePath;    // the "file_path" the Android writer stores
    std::string caption;            // "media_caption" / ZTITLE
    std::string mimeType;           // "media_mime_type" or "mime_type" / ZVCARDSTRING
    std::string hash;               // "media_hash" or "file_hash" / ZVCARDNAME
    std::string data;               // the vCard text of a contact message
    std::string auxText2;
    std::string filePath;           // the file's Android path, from the media row or the thumb_image blob
    std::string auxText3;
    std::string thumbPath;          // ZXMPPTHUMBPATH
    std::string metadataText;       // text taken out of ZMETADATA (mentioned JIDs)
    std::vector<char> mediaKey;     // the key form: 0x0A, varint length, key bytes
    std::vector<char> metadata;     // direct-path or link-preview form / ZMETADATA
    std::vector<char> rawData;      // "raw_data": contact cards of a multi-contact message
};

// One message, neutral between the platforms. A batch's records do not stay
// in the processor's cache from one pass over the batch to the next (reading,
// filing, the rows, the media list), so the fields every message's passes read
// lie together at the front, the media's among them, and those only some
// messages carry come after.
struct WhatsappMsg {
    int32_t fromMe = -1;          // 1 own message, 0 received
    int32_t kind = 38;            // neutral message kind
    int32_t sourceId = 0;         // "_id" / Z_PK of the source row; writers replace it with the new key
    bool metadataFlag = false;
    bool isBroadcast = false;
    bool isViewOnce = false;
    int64_t chatNumber = 0;       // the chat's number, set by the Android writer
    int64_t status = 0;
    int64_t starred = 0;
    int64_t recipientCount = 0;
    int64_t quotedRowId = 0;      // legacy Android "quoted_row_id"
    int64_t sortId = 0;           // the Android row's "sort_id" (0 in the old table)
    int64_t orderTime = 0;        // Android reader: the row's "timestamp" in Unix ms (order, iOS dates)
    int64_t timestamp = 0;        // Unix seconds
    int64_t receivedTime = 0;     // Android reader: Unix seconds; iOS reader: Unix milliseconds
    std::string keyId;            // "key_id" / ZSTANZAID
    std::string chatJid;          // the chat's JID; selects the chat in AddMessage
    std::string partyJid;         // the other party: empty for own messages, else the author
    std::string text;             // "text_data" or "data" / ZTEXT
    std::string toJid;
    std::string memberJid;
    std::string quotedKeyId;
    WhatsappMsgMedia media;
    std::string summary;
    std::string senderJid;        // group sender ("remote_resource" / "sender_jid_row_id")
    std::string eventJids;        // ";"-joined participants a system event names
    std::string targetJid;        // the JID a system event is about
    std::string quotedSenderJid;
    std::string quotedChatJid;    // empty when the quote is from the same chat
    std::string quotedText;       // the quoted message's text, where the store keeps a copy of it
    std::string dateText;
};

// Asks the processor for the first `bytes` of a record (and the shared
// pointer's count that make_shared puts just before it) ahead of the pass that
// reads it, so that the loads of the records that follow overlap the work on
// the one in hand instead of each waiting in turn.
inline void PrefetchRecord(const void* record, size_t bytes) {
    const char* at = static_cast<const char*>(record) - 16;
    for (size_t offset = 0; offset < bytes + 16; offset += 64) __builtin_prefetch(at + offset, 1);
}

// The bytes of a record every message's passes read (WhatsappMsg's front).
inline size_t HotRecordBytes() { return offsetof(WhatsappMsg, media) + offsetof(WhatsappMsgMedia, name); }

// One change of a group's members.
struct GroupMemberChange {
    std::string phashBeforeChange;
    std::vector<std::string> memberJids;
    int64_t changeType = 0;
    double changeDate = 0;        // seconds: Unix (Android reader) or since 2001-01-01 (iOS reader)
};

// Where a message thumbnail written into the output folder lies.
struct ThumbnailPaths {
    std::string an_device_path;
    std::string local_path;       // the ".thumb" file in the output folder
    std::string ios_path;         // its iOS media path, "Media/..."
};

// An entity's row of Z_PRIMARYKEY in an iOS Core Data store.
struct PrimaryKeyEntry {
    int32_t Z_ENT = 0;
    int32_t Z_SUPER = 0;
    int32_t Z_MAX = 0;
};

}  // namespace WhatsappDataStorage

// The keys of every message a chat has been given in one conversion, those of
// batches already written and let go included: a message repeated further
// apart than one batch is still a repeat. A key is held as two independent
// 64-bit hashes in an open-addressing table kept at most half full, about 32
// bytes a message instead of its text; two different keys would have to agree
// in all 128 bits to be taken for one another.
class SeenMessageKeys {
public:
    // The two hashes a key is held as.
    struct Hashes {
        uint64_t a = 0;
        uint64_t b = 0;
    };
    static Hashes HashesOf(std::string_view key);
    // True when the key was not there before (it is now).
    bool Insert(std::string_view key) { return Insert(HashesOf(key)); }
    bool Insert(const Hashes& key);
    // Asks the processor for the place a key would be looked up at, ahead of
    // its Insert (a table of 100000 keys is not in the cache).
    void Prefetch(const Hashes& key) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<size_t>(key.a) & (slots_.size() - 1)]);
    }
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t a = 0;
        uint64_t b = 0;  // never 0 in a used slot
    };
    void Grow();
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

namespace MiddleData {

// The messages of one chat's batch under their running index, in the order of
// the index, with the part of a std::map's interface the readers and writers
// use. The index only grows while a batch is filed, so a message goes at the
// end of one array: a tree node allocated for each message, walked and freed
// again with each batch cost more than the filing itself.
class FiledMessages {
public:
    using value_type = std::pair<uint32_t, std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using reverse_iterator = std::vector<value_type>::reverse_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    reverse_iterator rbegin() { return entries_.rbegin(); }
    reverse_iterator rend() { return entries_.rend(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Lets the messages go; the array keeps its memory for the next batch.
    void clear() { entries_.clear(); }
    iterator find(uint32_t index) {
        const iterator at = LowerBound(index);
        return at != entries_.end() && at->first == index ? at : entries_.end();
    }
    size_t count(uint32_t index) const { return const_cast<FiledMessages*>(this)->find(index) != entries_.end(); }
    std::shared_ptr<WhatsappDataStorage::WhatsappMsg>& at(uint32_t index) {
        const iterator found = find(index);
        if (found == entries_.end()) throw std::out_of_range("FiledMessages::at");
        return found->second;
    }
    size_t erase(uint32_t index) {
        const iterator found = find(index);
        if (found == entries_.end()) return 0;
        entries_.erase(found);
        return 1;
    }
    // Files the message under `index` unless one is filed there (as
    // std::map::emplace); true when it is filed.
    bool emplace(uint32_t index, std::shared_ptr<WhatsappDataStorage::WhatsappMsg> message) {
        if (entries_.empty() || entries_.back().first < index) {
            entries_.emplace_back(index, std::move(message));
            return true;
        }
        const iterator at = LowerBound(index);
        if (at != entries_.end() && at->first == index) return false;
        entries_.emplace(at, index, std::move(message));
        return true;
    }

private:
    iterator LowerBound(uint32_t index) {
        return std::lower_bound(entries_.begin(), entries_.end(), index,
                                [](const value_type& entry, uint32_t key) { return entry.first < key; });
    }
    std::vector<value_type> entries_;
};

// The duplicate key of a message, written into `key`: key id, direction and
// other party. Lengths keep the parts apart whatever bytes they hold.
std::string_view DuplicateKey(const WhatsappDataStorage::WhatsappMsg& message, std::string& key);

class DataManager {
public:
    struct User {
        std::string user;         // the part before "@"
        std::string jid;          // the key
        std::string server;       // the part after "@"
        int64_t type = 0;
        int64_t aux1 = 0;
        int64_t aux2 = 1;
    };

    struct Chat {
        bool convert = true;      // an ordinary chat to be written (not a server, broadcast or temporary one)
        bool isGroup = false;
        bool isBroadcast = false;
        int32_t number = 0;       // Android reader: 1, 2, ... over the valid chats; iOS reader: Z_PK
        int32_t archived = 0;
        int32_t hidden = 0;
        int64_t aux1 = -1;
        int64_t messageCount = 0;
        int64_t unseenCount = 0;
        int64_t messageCounter = 0;
        int32_t kind = 0;         // 0 one-to-one, 1 group, 2 broadcast
        int64_t lastMessage = -1;
        int32_t messageSeq = 0;   // index of the last message filed by AddMessage
        int64_t lastMessageTime = 0;  // milliseconds
        int64_t sortTimestamp = 0;    // Android reader: "sort_timestamp", Unix ms
        std::string subject;
        std::string jid;          // the key
        std::string chatText1;
        std::string groupJid;
        std::string picturePath;  // set by the iOS writer
        std::string pictureId;    // set by the iOS writer
        // The messages of the current batch under their running index.
        FiledMessages messages;

        // Every key filed in this conversion, across batches: the duplicate
        // test of AddMessage (a chat of 100000 messages walked message by
        // message would take billions of comparisons). Messages erased from
        // `messages` stay known.
        SeenMessageKeys seenKeys;
    };

    struct Group {
        int64_t number = -1;      // Android reader: 1, 2, ...; iOS reader: Z_PK of the group's chat
        std::string id;           // the group's JID; the key
        std::string creatorJid;
        // Participant JID -> level: 0 member, 1 admin, 2 creator or super admin;
        // 3 a participant recorded in member-change mode (Android reader), or no
        // longer active (iOS reader); 4 every member of a hidden group (iOS reader).
        std::map<std::string, int32_t> members;
        std::vector<WhatsappDataStorage::GroupMemberChange> changes;
    };

    struct Label {
        int32_t predefined_id = 0;
        int32_t color_id = 0;
        int32_t label_id = 0;
        int32_t sort_id = 0;
        std::string label_name;
    };

    DataManager(std::string sourceFolder, std::string destinationFolder, bool business);
    virtual ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    virtual std::shared_ptr<Chat> FindChat(const std::string& jid, bool logMiss) = 0;
    virtual std::shared_ptr<User> FindUser(const std::string& jid, bool logMiss) = 0;
    virtual std::shared_ptr<Group> FindGroup(const std::string& id, bool logMiss) = 0;
    virtual bool AddMessage(const WhatsappDataStorage::WhatsappMsg* message) = 0;
    virtual bool AddChat(const Chat* chat) = 0;
    virtual bool AddUser(const User* user) = 0;
    virtual bool AddGroup(const Group* group) = 0;

    // Renders the value with the JSON library's default writer (tab indentation,
    // keys in order, non-ASCII as escapes) into outputText and outputLength.
    void JsonValueToString(const Json::Value& value);
    // The iOS media path of a file: "Media/<folder>/h/h/<sha1 of name><ext>".
    std::string GetIOSMediaRelativePath(const std::string& name, const std::string& folder) const;
    // Drops the messages of every chat (after their batch was written), so that
    // memory holds one batch at a time. Running indexes keep counting. The
    // records nothing else holds any more are kept for the next batch.
    void ReleaseMessages();
    // Forgets every message key seen: what is filed next is a new reading of a
    // source, not a repeat of the one before.
    void ForgetSeenMessages();
    // A message record for a reader to fill. A record of an earlier batch that
    // the writers are done with is handed out again, reset to a new record's
    // values: its texts keep their memory, so reading a batch does not
    // allocate and later free every record and most of its texts anew.
    std::shared_ptr<WhatsappDataStorage::WhatsappMsg> NewMessageRecord();
    // Lets the records kept for reuse go (once no batch follows).
    void DropMessageRecords();
    // Gives a record the values of a new one, keeping the memory of its texts.
    static void ResetMessageRecord(WhatsappDataStorage::WhatsappMsg& record);

    std::map<std::string, std::shared_ptr<Chat>> chats;
    std::map<std::string, std::shared_ptr<User>> users;
    std::map<std::string, std::shared_ptr<Group>> groups;
    bool isBusiness;
    int32_t backupLayout = 1;
    int32_t mediaItemCount = 0;   // ZWAMEDIAITEM keys handed out so far by the iOS writer
    int32_t messageTotal = 0;
    int32_t convertedCount = 0;
    int32_t batchSize = 100000;
    int32_t readOffset = 0;       // first message of the next batch, raised by batchSize per batch
    SQLite3Wrapper sourceDb;
    SQLite3Wrapper targetDb;
    std::string sourceFolder;
    // The iOS backup folder the host named, once its store is found:
    // sourceFolder is then where the stored copies lie (it, or its "Snapshot").
    std::string backupFolder;
    std::string destinationFolder;
    // The files this conversion writes into the output folder (stores,
    // thumbnails), each under its working name until the conversion is done:
    // one that does not succeed, or is killed, leaves no half-written file
    // under a name the host or a retry would take for a finished one. The
    // lists name the files where they will be.
    OutputStage outputs;
    std::string outputText;
    int32_t outputLength = 0;
    std::map<std::string, WhatsappDataStorage::PrimaryKeyEntry> entityMap;
    std::map<std::string, WhatsappDataStorage::PrimaryKeyEntry> labelEntityMap;
    // By ThumbnailKey: a key id alone is not a message's (the same one stands
    // in other chats, or sent and received in one).
    std::map<std::string, WhatsappDataStorage::ThumbnailPaths> thumbnailMap;
    // The thumbnail map's key of a message: chat, direction, key id, kept apart
    // whatever bytes they hold.
    static std::string ThumbnailKey(const std::string& chatJid, int64_t fromMe, const std::string& keyId) {
        return std::to_string(chatJid.size()) + ':' + chatJid + ':' + (fromMe != 0 ? '1' : '0') + ':' + keyId;
    }
    std::unordered_map<std::string, std::vector<char>> thumbnailConfig;
    SQLite3Wrapper manifestDb;
    std::map<int32_t, std::string> chatJidMap;  // Android chat row _id -> chat JID
    SQLite3Wrapper labelsDb;
    std::map<int32_t, Label> labels;            // by label key
    std::map<std::string, std::set<int32_t>> labeledJids;  // chat JID -> label keys

private:
    std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>> handed_records_;  // since the last release
    std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>> spare_records_;
};

}  // namespace MiddleData

class WhatsappDataManager : public MiddleData::DataManager {
public:
    WhatsappDataManager(std::string sourceFolder, std::string destinationFolder, bool business);

    std::shared_ptr<Chat> FindChat(const std::string& jid, bool logMiss) override;
    std::shared_ptr<User> FindUser(const std::string& jid, bool logMiss) override;
    std::shared_ptr<Group> FindGroup(const std::string& id, bool logMiss) override;
    bool AddMessage(const WhatsappDataStorage::WhatsappMsg* message) override;
    // The same for a message the caller is done with: it is moved into the
    // chat instead of copied.
    bool AddMessage(WhatsappDataStorage::WhatsappMsg&& message);
    // Files the records of the list as AddMessage would, one after the other in
    // list order, and empties the list; records not filed are let go. Returns
    // the number filed.
    size_t AddMessages(std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>& messages);
    bool AddChat(const Chat* chat) override;
    bool AddUser(const User* user) override;
    bool AddGroup(const Group* group) override;

private:
    // AddMessages' chats numbered by their JID (in the order of `chats`),
    // kept from list to list and made again when the number of chats changed
    // (chats are added, never taken away, while messages are filed).
    TextKeyIndex chat_numbers_;
    std::vector<Chat*> chat_by_number_;
    // AddMessages' list of chats and places, and the room it is made in, their
    // memory kept from list to list.
    std::vector<std::pair<Chat*, size_t>> filing_order_;
    std::vector<uint32_t> filing_numbers_;
    std::vector<uint32_t> filing_starts_;
    std::vector<SeenMessageKeys::Hashes> filing_hashes_;
};
