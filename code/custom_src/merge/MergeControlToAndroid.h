// The merge into an Android target: the device's backed-up msgstore.db (the
// backup store) joins the msgstore.db a conversion has just written into the
// output folder (the transfer store). What the transfer store lacks is added
// under new keys that continue its numbering: JIDs, chats (matched by their JID
// text), group participants, every backed-up message with its side-table rows,
// and the calls those messages name. A message or a call the transfer store
// already holds (by the store's own unique keys) is not added twice.
//
// All writes of one merge form one transaction of a copy of the transfer
// store beside it, which takes the store's place in one step once it is whole
// (MergeStores): a merge that fails at any step, or is stopped or killed,
// leaves the store exactly as the conversion left it, and returns the failing
// step's code (1315 for a stop). The backup is only read: its store is
// opened read-only, from a private copy when a log lies beside it.
//
// The context lives on the stack of the export for one request: built empty,
// given the request's values, run once by MergeAndroidDatabase and destroyed.
// The reader (ParseMergeDataToAndroid) and the writer (MergeDataMangerToAndroid)
// work on its records.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/OutputStage.h"
#include "common/PrivateSourceCopy.h"
#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/merge/MergeProgress.h"
#include "custom_src/merge/WhatsappStandardData.h"

// A message the transfer store holds in a chat the backup store has too: what
// finds a backed-up copy of it (its unique key within the chat) and what places
// the chat's messages in order.
struct TransferMessage {
    int32_t id = 0;
    int32_t sender = 0;  // sender_jid_row_id, 0 for none
    int64_t timestamp = 0;
    int64_t sortId = 0;
    bool fromMe = false;
    std::string keyId;
};

class MergeDataMangerToAndroid;
class ParseMergeDataToAndroid;

class MergeControlToAndroid {
public:
    MergeControlToAndroid() = default;
    // Closes the backup connection, then the transfer connection (an open
    // transaction is rolled back), then drops the private backup copy.
    ~MergeControlToAndroid();
    MergeControlToAndroid(const MergeControlToAndroid&) = delete;
    MergeControlToAndroid& operator=(const MergeControlToAndroid&) = delete;

    // The whole merge: 0 only when every row is in the transfer store; else the
    // code of the first failing step (1315 on a stop), with the transfer store
    // as before.
    uint32_t MergeAndroidDatabase();
    // Builds the own JID, opens the backup store and the merge's copy of the
    // transfer store, and reads the key counters. 0, 1300, 1304, 1306, 1307,
    // 1308 or 1315.
    uint32_t InitWork(const std::string& backupFolder, const std::string& outFolder, const std::string& account);
    // {"media_restore": null} into the output fields. 0, or 1306 when the text
    // cannot be handed over.
    uint32_t GenerateIOSMediaJson();
    // Before a large merge's rows: drops the app's ordinary message and media
    // indexes, for CompleteIndexes to build; `setAside` tells whether it did.
    // 0, or 1307 when one cannot be dropped.
    uint32_t SetIndexesAside(bool& setAside);
    // Whether a merge of `backupMessages` into a store whose largest message
    // key is `storeLargestKey` sets those indexes aside, and their names.
    static bool SetsIndexesAside(int64_t backupMessages, int64_t storeLargestKey);
    static std::vector<const char*> AsideIndexNames();
    // Builds the app's indexes the transfer store lacks (within the merge's
    // transaction). 0, 1307 when the store's indexes cannot be read, 1301 when
    // one cannot be built, 1315 on a stop. Progress from `from` to `to` as
    // they are built.
    uint32_t CompleteIndexes(double from, double to);
    // `value` in the JSON library's default form, as an exactly sized heap block.
    static bool JsonToBuffer(const Json::Value& value, char** text, int32_t* length);

    // --- Set by the caller before MergeAndroidDatabase. ---
    char** outData = nullptr;
    int32_t* outLength = nullptr;
    std::string backupFolder;    // holds "apps/com.whatsapp/db/msgstore.db"
    std::string outFolder;       // holds the transfer store "msgstore.db"
    std::string resourceFolder;  // kept; the merge reads nothing from it
    std::string account;         // the phone number: the own JID's user
    ProgressHandle progress = nullptr;

    // --- Shared by the reader and the writer. ---
    SQLite3Wrapper backupDb;
    SQLite3Wrapper transferDb;
    // Key counters: the transfer store's largest _id, raised by one for every
    // new row of the table (the new row's _id is the raised value).
    int64_t jidCounter = 0;
    int64_t chatCounter = 0;
    int64_t messageCounter = 0;
    int64_t participantCounter = 0;
    int64_t callCounter = 0;
    std::string ownJid;
    WhatsappStandardAndroid::MergeContainers records;

    // The transfer key of a backed-up jid _id (the member-info record with the
    // smallest _id whose otherId it is), 0 for 0 and for an id the merge does
    // not know. The reader keeps the index behind it.
    int32_t TransferJid(int32_t backupJidId) const;
    // The _id of the member-info record with that JID text (the smallest), 0 when none.
    int32_t JidIdByText(const std::string& jid) const;
    std::unordered_map<int32_t, int32_t> jidByBackupId;
    std::unordered_map<std::string, int32_t> jidByText;

    // The transfer store's messages of the chats both stores have, by the
    // chat's transfer key; the writer takes each chat's list when it merges it.
    std::unordered_map<int32_t, std::vector<TransferMessage>> transferMessages;
    // Backed-up call and media messages of the chat being merged that the
    // transfer store already holds: (backed-up _id, transfer key of the row kept).
    std::vector<std::pair<int32_t, int32_t>> keptCallMessages;
    std::vector<std::pair<int32_t, int32_t>> keptMediaMessages;
    // The sort_id each message of the chat being merged gets, by transfer key.
    std::unordered_map<int32_t, int64_t> newSortIds;
    // Messages the transfer store holds whose place the merged ones changed:
    // (transfer key, new sort_id), for all chats.
    std::vector<std::pair<int32_t, int64_t>> movedMessages;

    // The progress of the long phases, by their rows; the reader counts the
    // backed-up messages it has read, the writer advances it as it writes them.
    MergeProgress work;
    int64_t messagesRead = 0;

    // What the closing line counts.
    struct Counts {
        int64_t messages = 0;         // backed-up messages added
        int64_t duplicates = 0;       // backed-up messages the transfer store already held
        int64_t keptMedia = 0;        // ... of them whose media row only the backup had, now given to them
        int64_t droppedKind = 0;      // left out for their kind
        int64_t droppedSender = 0;    // left out: their sender JID is not in the backup store
        int64_t calls = 0;            // calls added
        int64_t duplicateCalls = 0;   // calls the transfer store already held
        int64_t callsLeftOut = 0;     // calls whose peer JID is not in the backup store
        int64_t hiddenChats = 0;      // hidden backed-up chats, not merged
        int64_t orphaned = 0;         // transfer-store messages whose chat it lacks: left alone
    } counts;

private:
    // The steps of MergeAndroidDatabase after InitWork, each named for what it
    // does. Every write inside the merge's one transaction, committed once whole.
    uint32_t MergeInOneTransaction();
    // A backup whose history is in the old message table: its rows in the
    // newer form (LegacyBackupMessages).
    uint32_t TranscribeOldHistory();
    // Every chat's backed-up messages read and written, the progress from 24 to `end`.
    uint32_t MergeMessagesChatByChat(ParseMergeDataToAndroid& reader, MergeDataMangerToAndroid& writer, double end);
    // The new sort_ids of the transfer store's messages, the progress from `from` to `to`.
    uint32_t UpdateSortIds(MergeDataMangerToAndroid& writer, double from, double to);
    // The closing line, with what the merge added and left out.
    void LogMergedCounts() const;

    PrivateSourceCopy backupCopy_;
    // The transfer store's copy the merge writes, under its working name until
    // it takes the store's place.
    OutputStage transferCopy_;
};
