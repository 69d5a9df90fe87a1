/*
 * Takes a new output store through its life in SQLite. Create opens it and runs the table
 * statements, BeginRows sets the connection up for bulk inserts, CreateIndexes adds the indexes
 * once the rows are in, and EndRows returns the file to WAL mode. Both journal switches belong
 * outside any transaction, since SQLite cannot enter or leave WAL mode within one.
 */
#include "custom_src/whatsapp/TargetStoreLoad.h"

#include <map>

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
    // An empty path is refused before the open, because SQLite takes an empty name for a temporary
    // database and the rows would vanish on close.
    if (path.empty() || !SqlOk(db.OpenOutput())) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Dst Database {%s} open failed",
                       db.GetErrorMessage().c_str(), path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // The store is a new file of our own, of use only once the conversion is
    // done: creating its tables needs no flush to the disk after each one. The
    // lists themselves end with the same setting for the rows.
    db.Exec("PRAGMA synchronous=OFF");
    for (const std::string& sql : statements) {
        // The first failing statement ends the set-up, leaving the connection open and the tables
        // made so far in place.
        db.Exec(sql.c_str());
        if (!SqlOk(db.Code())) {
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError,
                           "Sqlite error message:{%s} !!! Failed Create Dst iOS Database: Failed to execute {%s}",
                           db.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    return ResultCode::kSuccess;
}

// A closed store is ignored and a refused journal mode is only logged, since both settings affect
// speed and not the rows written.
void BeginRows(SQLite3Wrapper& db, const std::string& name) {
    if (!db.IsOpen()) return;
    if (!SetJournalMode(db, "memory"))
        FW_LOG_AS(name.c_str(), LogLevel::kWarning, "Journal kept in the store's own mode: %s",
                  db.GetErrorMessage().c_str());
    // A negative cache_size counts KiB, so this allows 16 MiB of pages whatever the page size; it
    // lasts only as long as the connection.
    db.Exec("PRAGMA cache_size=-16384");
}

namespace {

// The table an index statement of our own lists builds on: the word after " ON ".
std::string IndexedTable(const std::string& sql) {
    // The match is case-sensitive. In "CREATE INDEX a ON message (x)" it is found at 14, the name
    // starts at 18 and ends before 25, giving "message".
    const size_t on = sql.find(" ON ");
    if (on == std::string::npos) return std::string();
    const size_t start = sql.find_first_not_of(' ', on + 4);
    if (start == std::string::npos) return std::string();
    const size_t end = sql.find_first_of(" (", start);
    return sql.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What building each index costs, by the rows of its table (one more, so that
// an index of an empty table still counts).
std::vector<double> IndexWeights(SQLite3Wrapper& db, const std::vector<std::string>& statements) {
    // Counts are kept per table, so several indexes on one table scan it only once.
    std::map<std::string, double> rows;
    std::vector<double> weights;
    for (const std::string& sql : statements) {
        const std::string table = IndexedTable(sql);
        auto found = rows.find(table);
        if (found == rows.end()) {
            int64_t count = 0;
            if (!table.empty()) GetIntFieldValue(db, "SELECT count(*) FROM \"" + table + "\"", count);
            found = rows.emplace(table, static_cast<double>(count)).first;
        }
        weights.push_back(found->second + 1);
    }
    return weights;
}

}  // namespace

uint32_t BuildIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name,
                      ProgressHandle progress, double from, double to) {
    // Without a progress handle the row counts are skipped; whole then stays 0, which also turns
    // the reporting below off.
    const std::vector<double> weights = progress ? IndexWeights(db, statements) : std::vector<double>();
    double whole = 0;
    for (double weight : weights) whole += weight;
    double done = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
        const std::string& sql = statements[i];
        // Checked before each index, so a stop request need not wait for the rest of the list.
        if (RunState::ShouldStop(name.c_str())) return ResultCode::kStopped;
        if (!SqlOk(db.Exec(sql))) {
            // A stop breaks the statement under way off: no index fault.
            if (RunState::StopRequested()) return ResultCode::kStopped;
            FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Index not built: {%s}",
                           db.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kSchemaCreateFailed;
        }
        if (whole > 0) {
            // With tables of 299 and 99 rows the weights are 300 and 100; from 82 to 99, the first
            // index brings progress to 82 + 17 * 300 / 400 = 94.75.
            done += weights[i];
            ProgressReport::Update(progress, 100, from + (to - from) * done / whole);
        }
    }
    return ResultCode::kSuccess;
}

uint32_t CreateIndexes(SQLite3Wrapper& db, const std::vector<std::string>& statements, const std::string& name,
                       ProgressHandle progress, double from, double to) {
    // SQLite refuses a BEGIN inside an open transaction, so the rows must be committed before this
    // call.
    SQLite3Transaction transaction(db);
    if (!SqlOk(transaction.BeginResult())) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! BEGIN failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kSchemaCreateFailed;
    }
    // The code passes through unchanged, so the caller can tell a stop from a failed index; either
    // way Commit is not reached.
    if (const uint32_t built = BuildIndexes(db, statements, name, progress, from, to)) return built;
    if (!SqlOk(transaction.Commit())) {
        FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kSchemaCreateFailed;
    }
    return ResultCode::kSuccess;
}

// Unlike BeginRows, this fails on a closed store or a refused switch: WAL mode is recorded in the
// file itself, so whoever opens the store next would find the wrong mode.
uint32_t EndRows(SQLite3Wrapper& db, const std::string& name) {
    if (db.IsOpen() && SetJournalMode(db, "wal")) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(name.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Store not put back into WAL mode",
                   db.GetErrorMessage().c_str());
    return ResultCode::kInsertFailed;
}

}  // namespace TargetStoreLoad
