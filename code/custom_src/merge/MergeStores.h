// What both merges ask of the store they write into before a row is written,
// and how they name a write that failed for want of room: a host that is told
// only "its schema cannot be read" cannot tell a read-only folder or a full
// disk from a damaged store.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

namespace MergeStores {

// Opens the store a merge writes into, as it is (never created). 0; 1308 when
// it is missing; 1306 when it or its folder cannot be written (a read-only
// disk or folder) or its disk has no room left even to open it; 1300 when it
// is no SQLite store or is cut short. Each failure is logged with its cause.
uint32_t OpenTransferStore(SQLite3Wrapper& db, const std::string& path, const char* operation);

// After a step on the transfer store failed with `code`: when the disk had no
// room for the write, that is logged (after the step's own line: the last,
// what a host shows as the reason) and the merge's code is 1306; else `code`.
// Asked before the failed transaction is rolled back.
uint32_t NameFullDisk(SQLite3Wrapper& db, uint32_t code, const char* operation);

// Right before the commit of a store in write-ahead-log mode: once committed,
// the merge lies in the log, and the store must take it in as it closes,
// growing by as much as the log holds. Without room for that (and for what
// the commit still adds to the log) the merge would be committed but the store
// not whole in its own file: it is not committed. 0, or 1306 logged with the
// room needed.
uint32_t RoomToCommit(SQLite3Wrapper& db, const char* operation);

}  // namespace MergeStores
