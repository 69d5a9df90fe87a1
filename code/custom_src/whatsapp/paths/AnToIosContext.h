// The process-wide context of the Android message reading and of the legacy
// Android-to-iOS converter, with its records. One request at a time uses it (the
// library serves requests one after the other); every request that reads Android
// messages starts from a fresh context, so nothing of one request leaks into the
// next and the maps do not grow over the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One account: a message sender, an event participant, a group member or the owner.
struct AnUserRecord {
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string countryCode;
    std::string jid;
    std::string abId;
    std::string pushName;
    bool memberFlag = true;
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
};

struct AnToIosContext {
    int64_t nextMessagePk = 1;
    int64_t nextMediaItemPk = 1;
    std::map<std::string, AnThumbnailEntry> thumbnailMap;  // by message key id
    std::string thumbnailFolder;  // where link-preview thumbnails go; none are written while empty
    AnUserRecord ownUser;
    std::map<std::string, AnUserRecord> userMap;  // by JID
    std::map<std::string, std::map<std::string, AnUserRecord>> groupMemberMap;  // group JID -> member JID
    std::map<std::string, int64_t> memberCounterMap;  // group JID followed by member JID -> 1-based number
    std::string lastMemberKey;
};

// The one context of the process.
AnToIosContext& GetAnToIosContext();
// Replaces the context by a freshly constructed one.
void ResetAnToIosContext();
