// Small SQL routines the readers and writers call directly: null-if-empty
// binders, existence checks, one-number queries, closing raw handles, empty
// write-ahead-log files and single-column readers.
//
// Result codes are the library's (ResultCodes.h) where a function says "code";
// the binders return SQLite's codes. Store and request values reach SQL only as
// bound parameters; identifiers taken from stores go through QuoteIdentifier.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "common/SqliteRaw.h"

// Whether a table `name` exists in the wrapper's store.
bool CheckIsTableExist(SQLite3Wrapper& db, const std::string& name);

// Why a source store just opened on `db` from `path` cannot be trusted; null
// when it reads whole. Its schema must read to the end, and the file must hold
// every page its header counts (a store cut short in copying would otherwise
// read as empty, or fail halfway through), unless a "-wal" beside it supplies
// the later pages.
const char* SourceStoreProblem(SQLite3Wrapper& db, const std::string& path);

// Column 0 of the first row (0 when there is none). Code: 0, 1304 prepare,
// 1305 bind, 1307 step; `out` is written only on success.
uint32_t GetIntFieldValue(SQLite3Wrapper& db, const std::string& sql, int64_t& out,
                          const SqlParams& parameters = SqlParams());
// The raw-handle GetIntValueBySql, CheckIsFieldExist and SetJournalMode on the
// wrapper's connection, with their results and log lines.
inline uint32_t GetIntValueBySql(SQLite3Wrapper& db, const std::string& sql, int32_t& out,
                                 const SqlParams& parameters = SqlParams()) {
    return GetIntValueBySql(db.Handle(), sql, out, parameters);
}
inline bool CheckIsFieldExist(SQLite3Wrapper& db, const std::string& table, const std::string& field) {
    return CheckIsFieldExist(db.Handle(), table, field);
}
inline bool SetJournalMode(SQLite3Wrapper& db, const char* mode) { return SetJournalMode(db.Handle(), mode); }
// BindSqlParams on the statement.
inline bool BindSqlParams(SQLite3Statement& statement, const SqlParams& parameters) {
    return BindSqlParams(statement.Handle(), parameters);
}

// The failure lines of a statement, in the failure form under `name`, each
// returning its code: "Sqlite error message:{<error>} !!! <what>:{<sql>}" and
// 1304 for one that cannot be prepared; "Sqlite error message:{<error>} !!!
// <what>" and 1307 for a read or step that ends in an error; "Bind args
// failed!!!" (in the flow form) and 1305 for a value that cannot be bound.
uint32_t LogPrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql,
                          const char* what = "Prepare failed, sql");
uint32_t LogQueryFailed(const char* name, SQLite3Wrapper& db, const char* what = "Query failed");
uint32_t LogBindFailed(const char* name);

// db.CreateStatement(sql) into `out`; false, with the "Prepare failed" line
// (LogPrepareFailed with `what`) logged under `name`, when it cannot be prepared.
bool PrepareOrLog(SQLite3Wrapper& db, const std::string& sql, const std::string& name, SQLite3Statement& out,
                  const char* what = "Prepare failed, sql");

// Runs the code-supplied query `sql` on `db` and hands each row, as the
// statement stepped onto it, to `visit`, which returns nothing or a code: a
// code other than 0 ends the walk with it. 0 once every row is visited; 1304
// with the LogPrepareFailed line (`prepareWhat`) or 1307 with the
// LogQueryFailed line (`queryWhat`) under `name`. A step that ends in anything
// but the end of the rows is a failure, SQLITE_INTERRUPT (a stop breaking off
// the statement) as well: a walk cut short never passes for a whole one.
template <typename Visit>
uint32_t ForEachRow(SQLite3Wrapper& db, const std::string& sql, Visit&& visit, const char* name,
                    const char* prepareWhat = "Prepare failed, sql", const char* queryWhat = "Query failed") {
    SQLite3Statement statement;
    if (!PrepareOrLog(db, sql, name, statement, prepareWhat)) return ResultCode::kPrepareFailed;
    int32_t step;
    while ((step = statement.Step()) == SQLITE_ROW) {
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, SQLite3Statement&>>) {
            visit(statement);
        } else if (const uint32_t code = visit(statement)) {
            return code;
        }
    }
    return step == SQLITE_DONE ? ResultCode::kSuccess : LogQueryFailed(name, db, queryWhat);
}

// The wrapper's current SQLite error message; empty when there is none.
std::string GetSqliteErrorMessage(const SQLite3Wrapper& db);

// The first line "PRAGMA quick_check" gives on the wrapper's store: "ok" when
// every page is sound, else SQLite's description of the first damage found, or
// the error that kept the check from running.
std::string QuickCheckStore(SQLite3Wrapper& db);
// The same, with `onSteps` told as the check goes how far it came: the count
// of SQLite's progress calls (one per 10,000 of its steps), which follows the
// rows checked and so the time spent; a store's count is about the same from
// one check to the next. A stop breaks the check off as it does any statement
// (the result is then SQLite's "interrupted").
std::string QuickCheckStore(SQLite3Wrapper& db, const std::function<void(int64_t steps)>& onSteps);
