// Which of the two message tables of an Android msgstore.db holds its history.
// Stores of the years in between hold both, the history in one of them: the
// newer "message" is read when it has rows or the older "messages" is absent
// (or empty), else the older one. The conversion's reader and the merge ask
// the same question of a source store and must get the same answer.
#pragma once

#include <cstdint>
#include <string>

#include "common/Constants.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"

namespace AnMessageTable {

// Whether `table` has a row: its own b-tree is read (an index would answer
// without it), so a damaged root or first page is an error, not "no rows".
inline uint32_t HasRows(SQLite3Wrapper& db, const char* table, bool& rows, const char* operation) {
    rows = false;
    const std::string what = std::string("The message table ") + table + " cannot be read";
    return ForEachRow(
        db, std::string("SELECT rowid FROM ") + table + " NOT INDEXED LIMIT 1",
        [&rows](SQLite3Statement&) { rows = true; }, operation, "Prepare failed, sql", what.c_str());
}

// 0, with `newTable` true when the history is in "message" and false when it
// is in "messages". 1307 (1304 when it cannot even be asked), with a failure
// line under `operation`, when the table the history is in, or one the choice
// rests on, cannot be read: a damaged table taken for an empty one would turn
// a whole history into an empty one.
inline uint32_t HistoryInNewTable(SQLite3Wrapper& db, bool& newTable, const char* operation) {
    newTable = db.CheckTableExistFromDb(kAnTableMessage);
    const bool oldTable = db.CheckTableExistFromDb(kAnTableMessages);
    bool newRows = false;
    if (newTable) {
        if (const uint32_t code = HasRows(db, kAnTableMessage, newRows, operation)) return code;
    }
    if (!oldTable || newRows) return ResultCode::kSuccess;
    bool oldRows = false;
    if (const uint32_t code = HasRows(db, kAnTableMessages, oldRows, operation)) return code;
    newTable = newTable && !oldRows;
    return ResultCode::kSuccess;
}

}  // namespace AnMessageTable
