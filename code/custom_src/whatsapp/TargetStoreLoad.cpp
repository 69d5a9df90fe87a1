#include "custom_src/whatsapp/TargetStoreLoad.h"

#include <sqlite3.h>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "custom_src/RunState.h"

namespace TargetStoreLoad {

uint32_t Create(SQLite3Wrapper& db, const std::string& path, const std::vector<std::string>& statements,
                const std::string& name) {
    db.Close();
    db.path = path;
    if (path.empty() || db.OpenOutput() != SQLITE_OK) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Dst Database {%s} open failed",
                       db.GetErrorMessage().c_str(), path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // The store is a new file of our own, of use only once the conversion is
    // done: creating its tables needs no flush to the disk after each one. The
    // lists themselves end with the same setting for the rows.
    db.Exec("PRAGMA synchronous=OFF");
    for (const std::string& sql : statements) {
        db.rc = db.Exec(sql.c_str());
        if (db.rc != SQLITE_OK) {
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError,
                           "Sqlite error message:{%s} !!! Failed Create Dst iOS Database: Failed to execute {%s}",
                           db.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    return ResultCode::kSuccess;
}

void BeginRows(SQLite3Wrapper& db, const std::string& name) {
    if (!db.db) return;
    if (!SetJournalMode(db.db, "memory"))
        FW_LOG_AS(name.c_str(), LogLevel::kWarning, "Journal kept in the store's own mode: %s",
                  db.GetErrorMessage().c_str());
    db.Exec("PRAGMA cache_size=-16384");
}

uint32_t BuildIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name) {
    for (const std::string& sql : statements) {
        if (RunState::ShouldStop(name.c_str())) return ResultCode::kStopped;
        if (db.Exec(sql) != SQLITE_OK) {
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Index not built: {%s}",
                           db.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    return ResultCode::kSuccess;
}

uint32_t CreateIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name) {
    SQLite3Transaction transaction(db);
    if (transaction.BeginResult() != SQLITE_OK) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! BEGIN failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kSchemaCreateFailed;
    }
    if (const uint32_t built = BuildIndexes(db, statements, name)) return built;
    if (transaction.Commit() != SQLITE_OK) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kSchemaCreateFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t EndRows(SQLite3Wrapper& db, const std::string& name) {
    if (db.db && SetJournalMode(db.db, "wal")) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Store not put back into WAL mode",
                   db.GetErrorMessage().c_str());
    return ResultCode::kInsertFailed;
}

}  // namespace TargetStoreLoad
