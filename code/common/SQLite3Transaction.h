// A transaction on a SQLite3Wrapper that cannot be left open: it begins in the
// constructor, Commit() makes it final, and the destructor rolls back whatever
// was not committed. A writer that returns early on a failure thus never leaves
// a transaction open for the next "BEGIN". The wrapper must outlive the guard.
#pragma once

#include <cstdint>

#include "common/SQLite3Wrapper.h"

class SQLite3Transaction {
public:
    // With `immediate` the transaction takes the store's write lock as it begins.
    explicit SQLite3Transaction(SQLite3Wrapper& db, bool immediate = false);
    ~SQLite3Transaction();
    SQLite3Transaction(const SQLite3Transaction&) = delete;
    SQLite3Transaction& operator=(const SQLite3Transaction&) = delete;

    // The code of "BEGIN" (0 when the transaction is open).
    int32_t BeginResult() const { return beginResult_; }
    // "COMMIT"; 0 makes the transaction final. A failed begin is returned as is;
    // a failed commit leaves the transaction to the destructor's rollback.
    int32_t Commit();
    bool Committed() const { return committed_; }

private:
    SQLite3Wrapper& wrapper_;
    sqlite3* handle_;
    int32_t beginResult_;
    bool committed_ = false;
};
