// The merge into an iOS store: the WhatsApp store of the device's own iOS
// backup (the backup store) joins the ChatStorage.sqlite a conversion has just
// written into the output folder (the transfer store). Chats are matched by
// their JID; the backup's chats, group information, members, profile
// pictures, messages and media items that the transfer store lacks are added
// under new keys, each merged chat is ordered by date, Z_PRIMARYKEY is raised,
// and the list of the media files to restore goes to the request's output.
//
// Every write of a merge commits together or not at all, into a copy of the
// transfer store beside it that takes the store's place in one step once it is
// whole (MergeStores): a failed step, a stop (1315) or a kill leaves the
// transfer store as it was and hands out no list. The backup is only read; a store whose log the
// backup holds beside it is read from private copies of both, so nothing ever
// appears in the backup folder.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/OutputStage.h"
#include "common/PrivateSourceCopy.h"
#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/merge/MergeKeyMap.h"
#include "custom_src/merge/MergeProgress.h"
#include "custom_src/merge/WhatsappStandardData.h"

// Chat key -> (member JID, member key) of every group member of the transfer store.
using MergeMemberMap = std::map<int32_t, std::vector<std::pair<std::string, int32_t>>>;

// A merged message whose parent is merged in a later chat: its parent's key
// is written once every chat is in.
struct PendingParent {
    int32_t message = 0;       // transfer key of the merged message
    int32_t backupParent = 0;  // backup key of its parent
};

class MergeDataManger;
class ParseMergeData;

class MergeControlToIOS : public WhatsappStandardIOS::MergeContainers {
public:
    MergeControlToIOS();
    ~MergeControlToIOS();
    MergeControlToIOS(const MergeControlToIOS&) = delete;
    MergeControlToIOS& operator=(const MergeControlToIOS&) = delete;

    // The whole merge: 0 only when every step has passed and the merged store
    // is whole in its own file; else the first failing step's code, with
    // nothing of the merge left in the transfer store.
    uint32_t MergeIosDatabase();
    // Finds and opens the three stores, reads the key counters and the primary keys.
    uint32_t InitWork(const std::string& backupFolder, const std::string& outFolder);
    // The Z_PRIMARYKEY rows of the entities the merge adds to.
    uint32_t GetPrimaryKeyValue();
    // Every group member of the transfer store (after the member merge), by chat.
    uint32_t SearchGroupMemberAfterMerge(MergeMemberMap& members);
    // The media list's text, empty when no media file is listed. 0, or 1315
    // on a stop.
    uint32_t GenerateIOSMediaJson(std::string* text);
    // `value` in the JSON library's default form, as an exactly sized heap block.
    static bool JsonToBuffer(const Json::Value& value, char** text, int32_t* length);
    // Whether a merge of `backupMessages` into a store whose largest message
    // key is `storeLargestKey` sets the message and media indexes aside and
    // builds them anew once its rows are in.
    static bool RebuildsIndexes(int64_t backupMessages, int64_t storeLargestKey);
    // The page cache the indexes are built anew under, in KiB: SQLite sorts
    // each index's keys in runs of the cache's size, and its 2 MB default
    // makes a million-message index merge many small runs. 64 MiB: at a
    // million messages each side the merge took 45 s against 72 s under the
    // default, its peak memory 180 MiB against 129 MiB (1.40x).
    static constexpr int64_t kIndexRebuildCacheKiB = 65536;

    // Set by the caller before MergeIosDatabase.
    char** outData = nullptr;
    int32_t* outLength = nullptr;
    std::string backupFolderArgument;
    std::string outFolderArgument;
    ProgressHandle progress = nullptr;

    SQLite3Wrapper backupDb;
    SQLite3Wrapper transferDb;
    SQLite3Wrapper manifestDb;
    // Largest keys of the transfer store when the merge began, raised by one
    // for every key drawn: a new row's key is the counter after raising it.
    int64_t chatCounter = 0;
    int64_t groupInfoCounter = 0;
    int64_t groupMemberCounter = 0;
    int64_t messageCounter = 0;
    int64_t mediaCounter = 0;
    int64_t messageInfoCounter = 0;
    int64_t profilePictureCounter = 0;
    int64_t backupMessageCount = 0;
    // The folder that holds the backup store (the backup folder or its
    // "Snapshot"), the layout of its stored copies, and the output folder.
    std::string backupFolder;
    int32_t backupLayout = 0;
    std::string outputFolder;

    // Backup message key -> the transfer key of the row that stands for it
    // (the merged row, or the transfer store's own copy of the message).
    MergeKeyMap messageKeys;
    std::vector<PendingParent> pendingParents;

    // The writing phase's progress, by its work: what each unit of it costs,
    // in about a microsecond, as measured on a merge of 300,000 messages into
    // as many (a backup message read and written with its media item; a
    // message of the transfer store moved in its chat; one row entered into
    // one index built anew; one row of an index set aside).
    MergeProgress work;
    static constexpr double kMessageCost = 10;
    static constexpr double kMovedMessageCost = 6;
    static constexpr double kIndexRowCost = 0.8;
    static constexpr double kDropRowCost = 0.2;

private:
    // Every step after InitWork, inside the merge's one transaction; the
    // media list's text into *list.
    uint32_t MergeInOneTransaction(std::string* list);
    // The media list into the output fields ("null" for none). 0, or 1306
    // when it cannot be handed over.
    uint32_t HandOverMediaList(const std::string& text);
    // An index of the message and media tables, set aside while a large merge
    // adds its rows and built again afterwards from the app's own statement of
    // it: building an index once over every row costs a fraction of keeping it
    // up to date row by row.
    struct SetAsideIndex {
        std::string name;
        std::string sql;
        bool ofMessages = false;  // of ZWAMESSAGE, else of ZWAMEDIAITEM
    };
    // The work of building the indexes again, in the units of `work` (its
    // share of the progress, before the rows are in).
    double IndexWork(const std::vector<SetAsideIndex>& indexes, int64_t messages, int64_t media) const;
    uint32_t FindIndexesToSetAside(std::vector<SetAsideIndex>* indexes);
    uint32_t SetIndexesAside(const std::vector<SetAsideIndex>& indexes);
    // Builds them again, progress from `from` to `to` by the rows of their tables.
    uint32_t RestoreIndexes(const std::vector<SetAsideIndex>& indexes, double from, double to);
    // The steps of MergeInOneTransaction, each named for what it does: the
    // transfer store's messages of the shared chats read (the member map then
    // let go); the indexes a large merge sets aside found and dropped, the
    // rows' span of the progress (from 46 to *rowsEnd) begun; the backup's
    // messages read and written batch by batch, their parents then keyed.
    uint32_t ReadTransferMessages(ParseMergeData& reader, MergeMemberMap& members);
    uint32_t SetIndexesAsideForRows(ParseMergeData& reader, std::vector<SetAsideIndex>* indexes, double* rowsEnd);
    uint32_t MergeMessagesInBatches(ParseMergeData& reader, MergeDataManger& writer);
    uint32_t ReadCounters();
    // The stored copy of the backup store's log, as Manifest.db lists it;
    // empty when the backup holds none (or an empty one).
    uint32_t FindBackupStoreLogPath(std::string* logPath);
    void Progress(double current) const;

    // The backup store with its log, when the backup holds one, copied to be
    // read together; removed when the merge ends.
    PrivateSourceCopy backupCopy_;
    // Manifest.db, when a log lies beside it, copied to be read with it.
    PrivateSourceCopy manifestCopy_;
    // The transfer store's copy the merge writes, under its working name until
    // it takes the store's place.
    OutputStage transferCopy_;
};
