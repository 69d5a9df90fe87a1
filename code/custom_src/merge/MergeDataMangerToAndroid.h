// The write half of the merge into an Android target: turns the records the
// reader filled into rows of the transfer store. Every statement runs inside
// the one transaction MergeAndroidDatabase holds on the transfer store, so a
// step that fails returns its code and leaves nothing behind once the
// transaction is rolled back. Each table's INSERT is prepared once for the
// whole merge, and reused for every chat.
//
// Rows copied from the backup store's side tables carry the columns of the
// fixed list of their table that the backup store has; the transfer store's
// defaults fill the others.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/TableWriter.h"
#include "custom_src/merge/BackupColumns.h"
#include "custom_src/merge/MergeControlToAndroid.h"

class MergeDataMangerToAndroid {
public:
    explicit MergeDataMangerToAndroid(MergeControlToAndroid* context);
    ~MergeDataMangerToAndroid();
    MergeDataMangerToAndroid(const MergeDataMangerToAndroid&) = delete;
    MergeDataMangerToAndroid& operator=(const MergeDataMangerToAndroid&) = delete;

    // --- Identities, chats and group participants. ---
    // A "jid" row for every JID only the backup store has. 0, 1304, 1306.
    uint32_t MergJid();
    // The chats only the backup store has; the chats both have take their
    // newest message. 0, 1304, 1305, 1306, 1307.
    uint32_t MergeChat();
    uint32_t UpdateChatInfo(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    // Participants added, removed and updated, then their device rows.
    uint32_t MergeGroupMember();
    uint32_t MergeGroupParticipantUser();
    uint32_t MergeGroupParticipantDevice();
    // "user" and "server" of a JID text, as the app splits it.
    static void SplitJid(const std::string& jid, std::string& user, std::string& server);
    // The _id of the user's primary-device JID ("<user>.0:0@s.whatsapp.net";
    // the account's own for "status_me"), 0 when the merge knows none.
    int32_t GetPrimaryDeviceJidId(int32_t userJidId);

    // --- Messages and their side tables, one chat at a time. ---
    // The chat's messages, their side-table rows and call links; the message
    // map and the category sets are emptied afterwards. 0 or the failing step's code.
    uint32_t MergeMsgInfo(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    // The "message" rows, placed among the chat's messages by their time; the
    // chat's newest message becomes its last. 0, 1304, 1305, 1306, 1307.
    uint32_t MergeMsg(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    uint32_t MergeMedia();
    uint32_t MergeContact();
    uint32_t MergeLimiteTime();
    uint32_t MergeLocation();
    uint32_t MergeUrl();
    uint32_t MergeOnlyOneMessage();
    uint32_t MergeSystemMessage();
    uint32_t MergeSystemParticipant();
    uint32_t MergeThumbnail();
    // The media rows of backed-up messages the transfer store holds without one.
    uint32_t MergeKeptMedia(const std::shared_ptr<WhatsappStandardAndroid::WAChat>& chat);
    // Notes the calls the chat's call messages link to. 0, 1304, 1305, 1307.
    uint32_t GetCallMsg();
    // The new sort_id of every message of the transfer store that the merged
    // ones moved, once all chats are merged. 0, 1304, 1305, 1307.
    uint32_t UpdateSortIds();

    // --- Calls, once after the chats. ---
    uint32_t MergeCall();
    uint32_t MergeCallLog();
    uint32_t MergeCallMsg();
    uint32_t MergeCallLogParticipant();

    // One side table copied for the messages of one category.
    struct SideTable;

private:
    struct Copier;
    uint32_t CopySideRows(Copier& copier);
    uint32_t CopySideRows(Copier& copier,
                          const std::vector<std::shared_ptr<WhatsappStandardAndroid::WAMessage>>& messages);
    uint32_t PrepareCopier(Copier& copier);
    // The messages of a category, in ascending transfer key.
    std::vector<std::shared_ptr<WhatsappStandardAndroid::WAMessage>> CategoryMessages(int32_t category) const;

    MergeControlToAndroid* context_;
    BackupColumns columns_;
    TableWriter messages_;
    std::vector<std::unique_ptr<Copier>> copiers_;  // in the order MergeMsgInfo runs them
    SQLite3Statement updateChat_;
    SQLite3Statement heldMedia_;  // transfer: whether a message has its media row
    SQLite3Statement systemParticipants_;
    TableWriter systemParticipantRows_;
    bool systemParticipantsAbsent_ = false;
    SQLite3Statement callLinks_;
    bool callLinksAbsent_ = false;
    // Backed-up calls the transfer store already holds (by backed-up _id):
    // their messages link to the kept row, their participants are its own.
    std::set<int32_t> keptCalls_;
};
