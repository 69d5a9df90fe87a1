// Which SQLite connections have been closed, so that a statement object that
// outlives its connection never hands a dead statement handle to SQLite.
//
// Closing a connection finalizes every statement still pending on it; the
// statement objects that held those handles then find their connection marked
// closed here and only forget them. Entries are keyed by the handle and the
// connection's opening tick count, because SQLite may hand out the same address
// to a later connection.
//
// Process-wide and unlocked: requests run one at a time on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// SQLite's connection, declared: the one header of this layer that includes
// SQLite's own is SQLite3Statement.h, whose column readers are defined there.
struct sqlite3;

class OpenConnectionRegistry {
public:
    enum class State { kAbsent, kOpen, kClosed };

    // One more live statement handle of the connection: makes its entry (marked
    // open) when there is none.
    static void Register(sqlite3* db, int64_t openTicks);
    // One statement handle of the connection less; the entry goes with the last.
    static void Release(sqlite3* db, int64_t openTicks);
    // Marks an existing entry closed; a missing entry is not created.
    static void MarkClosed(sqlite3* db, int64_t openTicks);
    static State Find(sqlite3* db, int64_t openTicks);
    static void Erase(sqlite3* db, int64_t openTicks);
    // The number of entries (connections with live statements).
    static size_t Size();

    // A tick count for a connection being opened: the wall clock in 100 ns units
    // since 1970-01-01 UTC, raised where needed so that no two calls in this
    // process ever return the same value, however coarse the clock.
    static int64_t NextOpenTicks();
};
