// The read half of the merge into an Android target: reads both stores into
// the context's records. JIDs match by their text, chats by their JID's text,
// group participants by group and user once both are transfer keys, messages by
// the store's unique key (chat, from_me, key_id, sender). What only the backup
// store has gets a new key continuing the transfer store's numbering; each
// backed-up message joins the category sets that tell the writer which side
// tables to copy. Nothing is written to either store.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/SQLite3Statement.h"
#include "custom_src/merge/BackupColumns.h"
#include "custom_src/merge/MergeControlToAndroid.h"

// The side tables a message's categories name. 8 is not used.
namespace MergeCategory {
constexpr int32_t kMedia = 1;
constexpr int32_t kContact = 2;
constexpr int32_t kEphemeralSetting = 3;
constexpr int32_t kCall = 4;
constexpr int32_t kLocation = 5;
constexpr int32_t kLinkPreview = 6;
constexpr int32_t kViewOnce = 7;
constexpr int32_t kSystemAction = 9;
constexpr int32_t kSystemParticipants = 10;
constexpr int32_t kThumbnail = 11;
}  // namespace MergeCategory

class ParseMergeDataToAndroid {
public:
    explicit ParseMergeDataToAndroid(MergeControlToAndroid* context);

    // Every JID of both stores (the backup's of every type). 0, 1304, 1305, 1307.
    uint32_t GetJid();
    // The chats of both stores; a backed-up chat the transfer store lacks gets
    // a new key. 0, 1304, 1305, 1307.
    uint32_t GetChat();
    // Which participants of every group chat are added, updated or removed.
    // 0, 1304, 1305, 1307.
    uint32_t GetGroupMember();
    // The transfer store's messages of the chats both stores have, for finding
    // the backed-up copies of them and for ordering. 0, 1304, 1307.
    uint32_t GetTransferMessages();
    // The chat's backed-up messages into the message map and the category
    // sets; those the transfer store holds are noted as kept, those of a kind
    // the merge does not carry (or from a sender the backup store does not
    // know) are logged and counted. 0, 1304, 1305, 1307.
    uint32_t GetMsg(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);

    // The categories of a message by its type (and system action), at most two
    // into `out`; their number, or -1 for a message the merge leaves out.
    static int32_t GetMsgCategory(const WhatsappStandardAndroid::WAMessage& message, int32_t out[2]);

private:
    uint32_t SearchTransferJid();
    uint32_t SearchBackupJid();
    uint32_t SearchTransferChat();
    uint32_t SearchBackupChat();
    uint32_t SearchGroupMemberByUserTable(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    uint32_t SearchNewGroupMember(int32_t groupJidId);
    uint32_t SearchTransferGroupMember(std::list<int32_t>& members, int32_t groupJidId);
    // The records of the group being reconciled follow `first` in the
    // group-member list; `rows` counts the backed-up participant rows.
    uint32_t SearchBackupGroupMember(std::list<int32_t>& members,
                                     const std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo>& group,
                                     size_t first, int64_t& rows);
    void FlagMembersNotInBackup(const std::list<int32_t>& members, int32_t groupJidId, size_t first);
    uint32_t GetMsgOfMessage(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    // The group-participant statement of the backup store (slot 2 and 4 share it).
    uint32_t PrepareBackupMembers(const char* operation);

    MergeControlToAndroid* context_;
    BackupColumns columns_;
    SQLite3Statement messages_;        // backup: a chat's messages
    SQLite3Statement backupMembers_;   // backup: a group's participants
    SQLite3Statement transferMembers_; // transfer: a group's participants
    bool backupHasMembers_ = false;
    bool backupHasAddTimestamp_ = false;
};
