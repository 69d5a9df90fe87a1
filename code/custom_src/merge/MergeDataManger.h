// The write half of the merge into an iOS store: turns the records the reader
// left in the merge context's maps and batches into rows of the transfer
// store's Core Data tables (one table writer per table, each map or batch
// emptied once written) and
// writes the entities' largest keys back into Z_PRIMARYKEY.
//
// The steps write inside the merge's one transaction (MergeIosDatabase holds
// it), so a failure anywhere leaves none of their rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/TableWriter.h"
#include "custom_src/merge/MergeControlToIOS.h"

class MergeDataManger {
public:
    explicit MergeDataManger(MergeControlToIOS* owner);
    ~MergeDataManger();
    MergeDataManger(const MergeDataManger&) = delete;
    MergeDataManger& operator=(const MergeDataManger&) = delete;

    uint32_t MergeChat();
    uint32_t MergeGroupInfo();
    uint32_t MergeGroupMember();
    uint32_t MergeProFilePicture();
    // The message and media batches of the reader; the writers stay
    // prepared from batch to batch.
    uint32_t MergeMessage();
    uint32_t MergeMedia();
    // Receipts; the merge keeps them out and does not call it.
    uint32_t MergeMessageInfo();
    // The parents of merged messages that were merged after their children.
    uint32_t UpdateParentMessages();
    uint32_t UpdatePrimaryKeyValue();
    void AddPrimaryKeyMaxValue(const std::string& entityName, int32_t count);
    // ZLASTSESSION, ZSTARRED, ZMEDIASECTIONID, ZPARENTMESSAGE, ZGROUPMEMBER,
    // ZMEDIAITEM of a ZWAMESSAGE row: the record's value, or NULL for none.
    static void FillMessageRelations(TableCells& row, const WhatsappStandardIOS::WAMessage& message);

private:
    // Writes the records of `map` (a map of shared records or a batch) that
    // `keep` selects through `writer` (fixed `columns`, each row built by
    // `fill`), empties it and raises the
    // largest key of `entity` (none when null) by the rows written; 1315 when
    // a stop is asked for (logged under `name`).
    template <typename Map, typename Keep, typename Fill>
    uint32_t WriteMap(const char* name, TableWriter& writer, const std::vector<const char*>& columns, Map& map,
                      const char* entity, Keep keep, Fill fill);

    MergeControlToIOS* owner_;
    std::unique_ptr<TableWriter> messageWriter_;
    std::unique_ptr<TableWriter> mediaWriter_;
};
