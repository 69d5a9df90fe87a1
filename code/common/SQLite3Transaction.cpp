#include "common/SQLite3Transaction.h"

SQLite3Transaction::SQLite3Transaction(SQLite3Wrapper& db, bool immediate)
    : wrapper_(db), handle_(db.Handle()), beginResult_(immediate ? db.BeginImmediateTransaction() : db.BeginTransaction()) {}

SQLite3Transaction::~SQLite3Transaction() {
    if (committed_ || beginResult_ != SQLITE_OK) return;
    // Only the connection that began it, and only while a transaction is open
    // (SQLite may have rolled back by itself after some errors). The wrapper's
    // rc keeps the failure that made the caller give up.
    if (wrapper_.Handle() != handle_ || !handle_ || sqlite3_get_autocommit(handle_)) return;
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int32_t SQLite3Transaction::Commit() {
    if (beginResult_ != SQLITE_OK) return beginResult_;
    if (committed_) return SQLITE_OK;
    const int32_t result = wrapper_.Commit();
    if (result == SQLITE_OK) committed_ = true;
    return result;
}
