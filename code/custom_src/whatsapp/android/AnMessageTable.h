// Which of the two message tables of an Android msgstore.db holds its history.
// Stores of the years in between hold both, the history in one of them: the
// newer "message" is read when it has rows or the older "messages" is absent
// (or empty), else the older one. The conversion's reader and the merge ask
// the same question of a source store and must get the same answer.
#pragma once

#include "common/Constants.h"
#include "common/SQLite3Wrapper.h"

namespace AnMessageTable {

// True when the history is in "message", false when it is in "messages".
inline bool HistoryInNewTable(SQLite3Wrapper& db) {
    bool newTable = db.CheckTableExistFromDb(kAnTableMessage);
    if (newTable && db.CheckTableExistFromDb(kAnTableMessages)) {
        const bool newRows = db.CountRows(kAnTableMessage, "rowid IN (SELECT rowid FROM message LIMIT 1)") > 0;
        const bool oldRows = db.CountRows(kAnTableMessages, "rowid IN (SELECT rowid FROM messages LIMIT 1)") > 0;
        newTable = newRows || !oldRows;
    }
    return newTable;
}

}  // namespace AnMessageTable
