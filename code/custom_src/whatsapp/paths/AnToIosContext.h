// The process-wide context of the Android message reading and of the legacy
// Android-to-iOS converter, with its records. One request at a time uses it (the
// library serves requests one after the other); every request that reads Android
// messages starts from a fresh context, so nothing of one request leaks into the
// next and the maps do not grow over the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/OutputStage.h"
#include "common/ProgressReport.h"
#include "custom_src/whatsapp/ios/MessageOrder.h"

struct DbOneLineData;

// One account: a message sender, an event participant, a group member or the owner.
struct AnUserRecord {
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string countryCode;
    std::string jid;
    std::string abId;
    std::string pushName;  // also the display name
    std::string phone;     // country code followed by the number (the owner only)
    bool memberFlag = true;

    // "<abId>:ABPerson", the iOS contact identifier; empty without an address-book id.
    std::string ABPersonId() const;
};

// A thumbnail written for one message: the file and its iOS media relative path.
struct AnThumbnailEntry {
    std::string name;  // left empty by the reading; the legacy converter's own use
    std::string localPath;
    std::string iosPath;
};

// One message of the older Android `messages` table.
struct AnMessageRecord {
    int32_t kind = 0;         // 0 text, 1 media, 2..33 system events and calls
    int32_t mediaKind = 14;   // media sub-kind; 14 is "no media"
    std::string mediaName;
    std::string mediaCaption;
    std::string mediaPath;    // relative path of the media file, "Media/WhatsApp..."
    std::vector<char> mediaKeyRecord;
    std::vector<char> mediaInfoRecord;
    std::string mediaUrl;
    std::string mediaMimeType;
    std::string mediaHash;
    std::string vcardText;
    std::string vcardList;
    std::vector<char> vcardBlob;
    int64_t mediaDuration = -1;
    int64_t mediaSize = -1;   // for system rows this column holds the event's action code
    int64_t mediaItemPk = -1;
    int64_t origin = 0;
    double latitude = 0;
    double longitude = 0;
    AnUserRecord sender;
    bool fromMe = false;
    bool starred = false;
    bool viewOnce = false;
    int64_t status = 0;
    int64_t timestamp = -1;          // Unix seconds
    int64_t orderTime = 0;           // Unix ms: the message's place in its chat by time,
    int64_t sortId = 0;              // then by the store's own sort key (newer schema), then by row
    int64_t receivedTimestamp = -1;  // Unix seconds
    int64_t recipientCount = 0;
    int64_t quotedRowId = 0;
    int64_t messagePk = 0;
    std::string data;
    std::string keyId;
    std::string eventJids;  // the JIDs an event concerns, ';'-separated
    std::string participantJid;
    std::string remoteResource;
    std::string chatJid;
    std::string quotedKeyId;
    std::string quotedSenderJid;
    std::string quotedChatJid;

    // False for the kinds no target can show (23 and 34).
    bool IsConvertible() const;
    // Enters the participants of a group event into the context's group members.
    void SplitEventJids() const;

    // The legacy Android-to-iOS converter's readings of a record.
    // The link-preview record and the thumbnail file of a text with a link.
    void StoreTextThumbnail(const DbOneLineData& thumbnailRow);
    int32_t GroupEventType() const;  // ZGROUPEVENTTYPE
    int32_t IosMessageType() const;  // ZMESSAGETYPE
    int32_t MediaFlags() const;      // ZFLAGS
    // Whether the record carries a link preview (a text with a URL, title or caption).
    bool HasLinkPreview() const;
};

// One chat of the legacy Android-to-iOS converter, with its messages of the page
// being converted.
struct AnChatRecord {
    std::string subject;
    int64_t chatId = 0;     // the Android chat row id
    int64_t sessionPk = 0;  // the Z_PK of its ZWACHATSESSION row once written; 0 before
    int64_t sortTimestamp = 0;  // Unix seconds
    int64_t unseenCount = 0;
    int64_t archived = 0;
    std::string jid;
    std::vector<AnMessageRecord> messages;
    std::string picturePath;
    std::string pictureId;

    bool IsBroadcast() const;
    bool IsGroup() const;
    // The subject, or the JID's user part when there is no subject.
    std::string DisplayName() const;
    // 2 broadcast list, 1 group, 0 any other chat.
    int32_t ChatKind() const;
};

// A group or broadcast list; its members are the context's groupMemberMap entry
// of the same JID, which the event messages extend while they are read.
struct AnGroupRecord {
    std::string gjid;
    std::string adminJid;
};

// A file for the media list: copied from the Android device (anDevicePath) or from
// a local folder (localPath) to iosPath below the app's backup domain.
struct AnMediaFileEntry {
    std::string anDevicePath;
    std::string localPath;
    std::string iosPath;
};

struct AnToIosContext {
    int64_t nextMessagePk = 1;
    int64_t nextMediaItemPk = 1;
    std::map<std::string, AnThumbnailEntry> thumbnailMap;  // by AnThumbnailKey
    std::string thumbnailFolder;  // where link-preview thumbnails go; none are written while empty
    AnUserRecord ownUser;
    std::map<std::string, AnUserRecord> userMap;  // by JID
    std::map<std::string, std::map<std::string, AnUserRecord>> groupMemberMap;  // group JID -> member JID
    std::map<std::string, int64_t> memberCounterMap;  // group JID followed by member JID -> 1-based number
    std::string lastMemberKey;

    // The legacy Android-to-iOS converter's own state; the Android-to-Android
    // reading leaves it alone.
    std::map<std::string, std::string> tableSql;       // ChatStorage.sqlite: table name -> CREATE TABLE
    std::map<std::string, std::string> labelTableSql;  // the Business labels store
    std::string sourceFolder;  // the Android backup folder, the one holding "apps"
    std::string outputFolder;  // receives the stores and the ".thumb" files
    // The files of the output folder are written under working names until
    // the conversion has succeeded (the lists name them where they will be);
    // without a stage, in place. AnWorkingPath gives the working name.
    OutputStage* outputStage = nullptr;
    std::map<std::string, std::string> workingPaths;  // final path -> working path
    std::map<std::string, AnUserRecord> contacts;  // by JID; nothing fills it yet
    std::map<std::string, AnGroupRecord> groups;   // by group JID
    // The groups (not broadcast lists) met in the participant rows, once each, in
    // the order met: a group's position is the Z_PK of its ZWAGROUPINFO row.
    std::vector<std::string> groupList;
    std::vector<AnChatRecord> chats;      // the chats of the page being converted
    std::vector<AnChatRecord> seenChats;  // every chat of every page, once, without messages
    std::set<std::string> seenChatJids;   // the JIDs of seenChats
    std::map<std::string, int64_t> chatSortCounters;  // chat JID -> next ZSORT
    // Chat session Z_PK -> the order keys of its written messages, in the order
    // written: the final pass numbers ZSORT by them.
    std::map<int64_t, std::vector<MessageSortKey>> messageOrder;
    int64_t callRowsLeftOut = 0;  // call rows of the older message table, which are no messages
    int64_t rowsWithoutTime = 0;  // messages of chats that are read, left out for their time of 0 (or NULL)
    std::set<std::string> sessionCountedJids;
    std::set<std::string> sessionWrittenJids;
    // Chat JID -> the Z_PK of its ZWACHATSESSION row, entered as the rows are
    // written (the first row of a JID, as the store would name it): a chat's
    // key is found without a look at the table, whatever its size.
    std::unordered_map<std::string, int64_t> sessionPks;
    ProgressHandle progress = nullptr;
    std::vector<AnMediaFileEntry> mediaFiles;
    std::string callHistoryDevicePath;  // nothing fills it yet
};

// The key of a message's thumbnail: its chat, direction and key id. A key id
// alone is not a message's: the same one stands in other chats, or sent and
// received in one chat.
std::string AnThumbnailKey(const std::string& chatJid, bool fromMe, const std::string& keyId);
inline std::string AnThumbnailKey(const AnMessageRecord& record) {
    return AnThumbnailKey(record.chatJid, record.fromMe, record.keyId);
}

// Where the file that will be `finalPath` is written during the conversion: its
// working name when the context has a stage (the same one however often asked),
// else the path itself.
std::string AnWorkingPath(const std::string& finalPath);
// A file asked for with AnWorkingPath that could not be written: it is no
// output of the conversion after all.
void AnForgetWorkingPath(const std::string& finalPath);

// The one context of the process.
AnToIosContext& GetAnToIosContext();
// Replaces the context by a freshly constructed one.
void ResetAnToIosContext();

// A fresh context for the life of one request, and an empty one again after it,
// whichever way the request ends: nothing of one request reaches the next.
class FreshAnContext {
public:
    FreshAnContext() { ResetAnToIosContext(); }
    ~FreshAnContext() { ResetAnToIosContext(); }
    FreshAnContext(const FreshAnContext&) = delete;
    FreshAnContext& operator=(const FreshAnContext&) = delete;
};
