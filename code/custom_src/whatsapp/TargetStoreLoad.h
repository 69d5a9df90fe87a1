// How the restore drivers make and fill the store they write: created from its
// statement list, filled batch by batch, and handed over in the journal mode
// the list gave it.
//
// The rows go in with the rollback journal kept in memory. A failed step is
// rolled back as before, but every page is written once, into the store, where
// the write-ahead log the list asks for would take each page twice (into the
// log, then into the store). Once the rows are in, the store is put back into
// write-ahead-log mode, so the file the host copies is marked as its statement
// list made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"

namespace TargetStoreLoad {

// Opens `path` as the new store and runs the statement list on it. 0, 1300
// when the store cannot be opened, 1301 when a statement fails (each with its
// failure line under `name`).
uint32_t Create(SQLite3Wrapper& db, const std::string& path, const std::vector<std::string>& statements,
                const std::string& name);

// Sets the connection up for the rows: the journal in memory and a 16 MiB page
// cache (connection settings, nothing in the file). A mode that cannot be set
// leaves the list's own, which only costs time.
void BeginRows(SQLite3Wrapper& db, const std::string& name);

// Builds the store's indexes once its rows are in, all in one transaction (a
// store with half its indexes is never handed over). With `progress`, reports
// from `from` to `to` (of 100) after each index, each weighted by the rows of
// its table: the large tables' indexes take the time. 0, 1315 on a stop (between
// two, or breaking one off), or 1301 when one cannot be built.
uint32_t CreateIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name,
                       ProgressHandle progress = nullptr, double from = 0, double to = 0);
// The same within the transaction the caller holds, which ends with the rows
// and the indexes or with neither.
uint32_t BuildIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name,
                      ProgressHandle progress = nullptr, double from = 0, double to = 0);

// Puts the store back into write-ahead-log mode. 0, or 1306 when the store
// cannot be switched (it would be handed over in another mode than its list's).
uint32_t EndRows(SQLite3Wrapper& db, const std::string& name);

}  // namespace TargetStoreLoad
