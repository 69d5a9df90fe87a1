// What the two WhatsApp merges share: the records of the rows they read from
// the device's backup store and the freshly converted transfer store, the
// containers the merge contexts keep them in, and the operations that fill and
// search those containers.
//
// A record mirrors the columns of its row, the key the row has (or will have)
// in the transfer store, the key it had in the backup store and the flags the
// readers set. An add operation stores a heap copy of the record it is given
// (the Android message excepted: the reader makes it shared, and the message
// map and the category sets hold that one object). A handle a lookup returns
// shares the stored record, so the readers and writers complete records
// through it. The iOS merge's messages and media items, a million of them,
// are filled in place in a batch whose slots are used again (RecordBatch).
//
// Texts are UTF-8, empty for NULL; iOS dates are Core Data seconds as stored,
// Android timestamps the stored Unix milliseconds. Maps keyed by a number
// order it as unsigned 32 bits (the Android category map: signed), maps keyed
// by a text order it by bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class SQLite3Wrapper;

namespace WhatsappStandardIOS {

// One ZWACHATSESSION row.
struct WAChat {
    int32_t Z_PK = 0;             // transfer key
    int32_t backupPk = 0;         // backup key; 0 when the backup store lacks the chat
    int32_t ZARCHIVED = 0;        // from the backup store
    int32_t ZMESSAGECOUNTER = 0;  // the transfer store's value (0 for a new chat) plus the merged messages
    int32_t ZSESSIONTYPE = 0;
    int32_t ZUNREADCOUNT = 0;     // from the backup store
    int32_t ZLASTMESSAGE = 0;     // transfer key of the chat's newest message
    int32_t ZGROUPINFO = 0;       // transfer key of the chat's WAGroupInfo; 0 = none
    double ZLASTMESSAGEDATE = 0;  // date of that newest message
    bool isGroup = false;         // ZSESSIONTYPE == 1
    bool isNew = false;           // only in the backup store: only such chats are inserted
    std::string ZCONTACTJID;      // key of the chat map
    std::string ZPARTNERNAME;
};

// One ZWAGROUPINFO row.
struct WAGroupInfo {
    int32_t Z_PK = 0;          // transfer key (new)
    int32_t ZCHATSESSION = 0;  // transfer key of the group chat
    std::string ZCREATORJID;
    std::string ZSUBJECTOWNERJID;
};

// One ZWAGROUPMEMBER row. Z_PK orders the group member map only: the writer
// lets the store give an inserted member its key.
struct WAGroupMember {
    int32_t Z_PK = 0;
    int32_t ZISADMIN = 0;
    int32_t ZCHATSESSION = 0;  // transfer key of the group chat
    bool ZISACTIVE = false;
    std::string ZCONTACTNAME;
    std::string ZMEMBERJID;
};

// One ZWAMESSAGE row.
struct WAMessage {
    int32_t Z_PK = 0;        // transfer key (new)
    int32_t backupPk = 0;    // backup key: selects the media item in the backup store
    int32_t ZMEDIAITEM = 0;  // transfer key of the message's WAMedia; 0 = none
    int32_t ZFLAGS = 0;
    int32_t ZGROUPEVENTTYPE = 0;
    int32_t ZMESSAGETYPE = 0;
    int32_t ZSORT = 0;         // sort value within the transfer chat
    int32_t ZCHATSESSION = 0;  // transfer key of the chat
    int32_t ZLASTSESSION = 0;  // the chat's key on the chat's last message, else 0
    int32_t ZGROUPMEMBER = 0;  // transfer key of the sending member; 0 = none
    int32_t ZMESSAGESTATUS = 0;
    int32_t ZPARENTMESSAGE = 0;  // 0 = none
    int32_t ZSTARRED = 0;
    bool ZISFROMME = false;
    std::string ZSTANZAID;
    std::string ZTEXT;
    std::string ZTOJID;
    std::string ZFROMJID;
    std::string ZMEDIASECTIONID;
    double ZMESSAGEDATE = 0;
    double ZSENTDATE = 0;
};

// One ZWAMEDIAITEM row.
struct WAMedia {
    int32_t Z_PK = 0;      // transfer key (new)
    int32_t ZMESSAGE = 0;  // transfer key of the owning message
    int32_t ZFILESIZE = 0;
    int32_t ZMEDIAORIGIN = 0;
    int32_t ZMOVIEDURATION = 0;
    double ZLATITUDE = 0;
    double ZLONGITUDE = 0;
    std::string ZMEDIALOCALPATH;  // the file's path inside the app's "Message" folder
    std::string ZXMPPTHUMBPATH;
    std::string ZMEDIAURL;
    std::string ZVCARDNAME;
    std::string ZVCARDSTRING;
    std::string ZAUTHORNAME;
    std::string ZTITLE;
    std::vector<char> ZMEDIAKEY;
    std::vector<char> ZMETADATA;
};

// One ZWAMESSAGEINFO row.
struct WAMessageInfo {
    int32_t Z_PK = 0;      // transfer key (new)
    int32_t ZMESSAGE = 0;  // transfer key of the message
    std::vector<char> ZRECEIPTINFO;
};

// One Z_PRIMARYKEY row of the transfer store.
struct WAPrimaryKey {
    int32_t Z_ENT = 0;
    int32_t Z_MAX = 0;
    std::string Z_NAME;  // key of the primary-key map
};

// One ZWAPROFILEPICTUREITEM row.
struct WAProFilePicture {
    double ZREQUESTDATE = 0;
    std::string ZJID;  // key of the profile picture map
    std::string ZPATH;
    std::string ZPICTUREID;
};

// One media file of the backup store to restore.
struct CallBackInfo {
    std::string devicePath;  // ZMEDIALOCALPATH of a merged media item, as stored
    std::string localPath;   // the file's stored copy inside the backup folder
};

// Makes `record` a new record again, its texts' room kept for the texts that
// come next.
template <typename Record, size_t N>
void RenewKeepingRoom(Record& record, std::string Record::*const (&texts)[N]) {
    std::string room[N];
    for (size_t i = 0; i < N; ++i) room[i] = std::move(record.*texts[i]);
    record = Record();
    for (size_t i = 0; i < N; ++i) {
        record.*texts[i] = std::move(room[i]);
        (record.*texts[i]).clear();
    }
}
inline void Renew(WAMessage& message) {
    static std::string WAMessage::*const kTexts[] = {&WAMessage::ZSTANZAID, &WAMessage::ZTEXT, &WAMessage::ZTOJID,
                                                     &WAMessage::ZFROMJID, &WAMessage::ZMEDIASECTIONID};
    RenewKeepingRoom(message, kTexts);
}
inline void Renew(WAMedia& media) {
    static std::string WAMedia::*const kTexts[] = {&WAMedia::ZMEDIALOCALPATH, &WAMedia::ZXMPPTHUMBPATH,
                                                   &WAMedia::ZMEDIAURL,       &WAMedia::ZVCARDNAME,
                                                   &WAMedia::ZVCARDSTRING,    &WAMedia::ZAUTHORNAME,
                                                   &WAMedia::ZTITLE};
    RenewKeepingRoom(media, kTexts);
}

// The records of one batch of backup rows (messages, media items), in the
// order they were added, which is the order of their keys (drawn from a
// counter). The slots stay from batch to batch: a slot taken again is a new
// record whose texts keep the room of the one before, so a merge of a million
// messages does not allocate every text of every message anew.
template <typename Record>
class RecordBatch {
public:
    // The next record, with a new record's values.
    Record& Add() {
        if (size_ == slots_.size()) {
            slots_.emplace_back();
        } else {
            Renew(slots_[size_]);
        }
        return slots_[size_++];
    }
    // The record whose Z_PK is `key`, or null; the keys rise as unsigned 32 bits.
    Record* Find(uint32_t key) {
        Record* const found = std::lower_bound(begin(), end(), key, [](const Record& record, uint32_t wanted) {
            return static_cast<uint32_t>(record.Z_PK) < wanted;
        });
        return found != end() && static_cast<uint32_t>(found->Z_PK) == key ? found : nullptr;
    }
    Record& operator[](size_t slot) { return slots_[slot]; }
    Record* begin() { return slots_.data(); }
    Record* end() { return slots_.data() + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Empties the batch; the slots stay for the next one.
    void clear() { size_ = 0; }

private:
    std::vector<Record> slots_;
    size_t size_ = 0;
};

// The record containers of a merge into an iOS store; the iOS merge context
// holds them.
struct MergeContainers {
    std::map<std::string, std::shared_ptr<WAPrimaryKey>> primaryKeys;
    RecordBatch<WAMessage> messages;  // of the batch being merged
    std::map<std::string, std::shared_ptr<WAChat>> chats;     // every chat of both stores
    std::map<uint32_t, std::shared_ptr<WAGroupInfo>> groupInfos;
    std::map<uint32_t, std::shared_ptr<WAGroupMember>> groupMembers;
    RecordBatch<WAMedia> media;  // of the batch being merged
    std::map<uint32_t, std::shared_ptr<WAMessageInfo>> messageInfos;
    std::map<std::string, std::shared_ptr<WAProFilePicture>> profilePictures;
    std::vector<std::shared_ptr<CallBackInfo>> mediaList;  // in the order found
};

}  // namespace WhatsappStandardIOS

namespace WhatsappStandardAndroid {

// One jid row.
struct WAMemberInfo {
    int32_t _id = 0;      // transfer key (the transfer store's or a new one); key of the member-info map
    int32_t otherId = 0;  // the backup store's _id; 0 when the backup store lacks it
    int32_t type = 0;     // 1 = group
    bool isNew = false;   // only in the backup store: only such jids are inserted
    std::string raw_string;
};

// One chat row.
struct WAChat {
    int32_t _id = 0;                  // transfer key
    int32_t otherId = 0;              // the backup store's _id; 0 when the backup store lacks it
    int32_t jid_row_id = 0;           // transfer key of the chat's jid
    int32_t last_message_row_id = 0;  // the transfer store's value, raised by merged messages
    int64_t sort_timestamp = 0;
    int64_t created_timestamp = 0;
    bool isGroup = false;  // the chat's jid has type 1
    bool isNew = false;    // only in the backup store: only such chats are inserted
    std::string subject;
    std::string raw_string;  // the chat's JID; key of the chat map
};

// One group_participant_user row.
struct WAGroupMember {
    bool isUpdated = false;    // existing participant taking rank and add_timestamp from the backup store
    bool isNew = false;        // only the backed-up group has it: to be inserted
    bool notInBackup = false;  // a transfer-store participant the backed-up group lacks
    int32_t _id = 0;           // the transfer store's _id; 0 for a new participant until inserted
    int32_t rank = 0;
    int64_t add_timestamp = 0;
    int32_t group_jid_row_id = 0;  // transfer key of the group's jid
    int32_t user_jid_row_id = 0;   // transfer key of the participant's jid; never 0
};

// One message row with its message_system action.
struct WAMessage {
    int32_t otherId = 0;  // the backup store's _id: selects its side-table rows there
    int32_t _id = 0;      // transfer key (new); key of the message map
    int32_t chat_row_id = 0;
    int32_t sender_jid_row_id = 0;  // 0 = none
    int32_t message_type = 0;
    int32_t action_type = 0;  // 0 when the message has no system action
    int32_t starred = 0;
    int32_t status = 0;
    int32_t origin = 0;
    int32_t recipient_count = 0;
    int32_t broadcast = 0;
    int64_t timestamp = 0;  // Unix milliseconds
    bool from_me = false;
    std::string text_data;
    std::string key_id;
};

// A backed-up call: the call_log row id the call writer inserted for it (0
// until then) and the transfer keys of the messages that refer to it.
struct CallEntry {
    int32_t newRowId = 0;
    std::vector<int32_t> messageIds;
};

// The record containers of a merge into an Android store; the Android merge
// context holds them.
struct MergeContainers {
    std::map<std::string, std::shared_ptr<WAChat>> chats;
    std::map<uint32_t, std::shared_ptr<WAMessage>> messages;  // of the chat being merged
    // Looked up by text through FindAnSpareByText; nothing fills it.
    std::map<std::string, std::shared_ptr<WAMemberInfo>> spareByText;
    std::map<uint32_t, std::shared_ptr<WAMemberInfo>> spareByKey;   // nothing fills or reads it
    std::map<uint32_t, std::shared_ptr<WAMemberInfo>> memberInfos;  // every JID of both stores
    std::vector<std::shared_ptr<WAGroupMember>> groupMembers;       // repeats allowed
    std::vector<std::string> mediaPaths;
    std::map<uint32_t, CallEntry> calls;  // by backed-up call_log row id
    // Per category, the messages in it; a set holds a record once.
    std::map<int32_t, std::set<std::shared_ptr<WAMessage>>> categories;
};

}  // namespace WhatsappStandardAndroid

namespace WhatsappStandardData {

// Add operations: true when the record was stored. A key already present keeps
// the record stored first and the later one is dropped.
bool AddIosChat(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::WAChat* chat);
bool AddIosGroupInfo(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::WAGroupInfo* info);
bool AddIosGroupMember(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::WAGroupMember* member);
bool AddIosMessageInfo(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::WAMessageInfo* info);
bool AddIosPrimaryKey(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::WAPrimaryKey* key);
bool AddIosProFilePicture(WhatsappStandardIOS::MergeContainers* context,
                          const WhatsappStandardIOS::WAProFilePicture* picture);
bool AddIosCallBackInfo(WhatsappStandardIOS::MergeContainers* context, const WhatsappStandardIOS::CallBackInfo* info);

bool AddAnMemberInfo(WhatsappStandardAndroid::MergeContainers* context,
                     const WhatsappStandardAndroid::WAMemberInfo* info);
bool AddAnChat(WhatsappStandardAndroid::MergeContainers* context, const WhatsappStandardAndroid::WAChat* chat);
bool AddAnGroupMember(WhatsappStandardAndroid::MergeContainers* context,
                      const WhatsappStandardAndroid::WAGroupMember* member);
bool AddAnMessage(WhatsappStandardAndroid::MergeContainers* context,
                  const std::shared_ptr<WhatsappStandardAndroid::WAMessage>& message);
// Refuses only an empty handle: the set is made when absent; a record already
// in it stays once.
bool AddAnCategoryMessage(WhatsappStandardAndroid::MergeContainers* context, int32_t category,
                          const std::shared_ptr<WhatsappStandardAndroid::WAMessage>& message);
// Never refuses: an absent call entry is made with row id 0 and this one key.
bool AddAnCallMessage(WhatsappStandardAndroid::MergeContainers* context, int32_t backupCallId, int32_t messageId);
bool AddAnMediaPath(WhatsappStandardAndroid::MergeContainers* context, std::string path);

// Lookups; none changes a container.
std::shared_ptr<WhatsappStandardIOS::WAChat> FindIosChat(const WhatsappStandardIOS::MergeContainers* context,
                                                         const std::string& jid);
std::shared_ptr<WhatsappStandardIOS::WAPrimaryKey> FindIosPrimaryKey(
    const WhatsappStandardIOS::MergeContainers* context, const std::string& entityName);

// The lookups by raw_string and by otherId walk the member-info map from the
// smallest _id up: of two matches the smaller _id wins. Callers pass only
// non-zero backup ids (0 stands for "no jid").
std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo> FindAnMemberInfoByJid(
    const WhatsappStandardAndroid::MergeContainers* context, const std::string& jid);
std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo> FindAnMemberInfoByOtherId(
    const WhatsappStandardAndroid::MergeContainers* context, int32_t otherId);
int32_t FindAnMemberIdByOtherId(const WhatsappStandardAndroid::MergeContainers* context, int32_t otherId);
std::string GetAnMemberJidById(const WhatsappStandardAndroid::MergeContainers* context, int32_t id);
int32_t GetAnMemberOtherIdById(const WhatsappStandardAndroid::MergeContainers* context, int32_t id);
std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo> FindAnMemberInfoById(
    const WhatsappStandardAndroid::MergeContainers* context, int32_t id);
std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo> FindAnSpareByText(
    const WhatsappStandardAndroid::MergeContainers* context, const std::string& text);

}  // namespace WhatsappStandardData

// Column 0 of the first row of `sql` on `store` as a 64-bit integer into *value
// (0 for NULL, as the maximum of an empty table, and 0 without a row). With
// `key`, it is bound as parameter 1. 0, 1304 (prepare), 1305 (bind) or 1307
// (step; *value then unchanged).
int32_t GetTableLastNum(SQLite3Wrapper& store, const std::string& sql, int64_t* value,
                        std::optional<int32_t> key = std::nullopt);
