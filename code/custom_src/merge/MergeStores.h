// What both merges ask of the store they write into before a row is written,
// how they name a write that failed for want of room, and how the merged store
// takes the place of the one the conversion wrote.
//
// The store is never written in place: the merge works on a copy of it, made
// beside it under its working name (OutputStage) from one moment of the store,
// and the whole merged copy, its log folded in and synced, takes the store's
// name in one rename. So at every moment the store file alone (the host copies
// it alone) reads whole and holds either the store as it was or the whole
// merge, a reader that holds the old store open keeps its old file, and what a
// killed merge left goes with the next one's copy.
#pragma once

#include <cstdint>
#include <string>

#include "common/OutputStage.h"
#include "common/SQLite3Wrapper.h"

namespace MergeStores {

// Opens into `db` the merge's copy of the store at `path` (which is never
// created), staged in `stage`. 0; 1308 when the store is missing; 1300 when it
// or its "-wal", "-shm" or "-journal" is a symbolic link (nothing is written
// through a link), or it is no SQLite store or is cut short; 1306 when it or
// its folder cannot be written (a read-only disk or folder), another
// connection is writing it, or its disk has no room left to open it or for the
// copy; 1315 on a stop. Each failure is logged with its cause, and the store
// and its folder are left as they were.
uint32_t OpenTransferStore(SQLite3Wrapper& db, OutputStage& stage, const std::string& path, const char* operation);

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

// Once the merge is committed in the copy `db` holds: the copy closed (its log
// folded in, none left beside it), synced to the disk, and renamed over the
// store in one step (the logs the old store left beside it go first), its
// folder synced. 0, or 1310 when the copy cannot be closed whole or take the
// store's name (the store then stays as it was).
uint32_t ReplaceTransferStore(SQLite3Wrapper& db, OutputStage& stage, const char* operation);

}  // namespace MergeStores
