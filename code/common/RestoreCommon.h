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
#include <utility>

#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "common/SqlOutcome.h"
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

// The code of a read of a table the store may lack (stores of older app
// versions lack some): one that does not prepare (1304), or whose value cannot
// be bound, gives nothing, as such a read always has (0); one whose table is
// there but cannot be read (1307) stays a failure, or the store would pass for
// one with fewer rows.
constexpr uint32_t UnreadableOnly(uint32_t code) {
    return code == ResultCode::kQueryFailed ? code : ResultCode::kSuccess;
}

// db.CreateStatement(sql) into `out`; false, with the "Prepare failed" line
// (LogPrepareFailed with `what`) logged under `name`, when it cannot be prepared.
bool PrepareOrLog(SQLite3Wrapper& db, const std::string& sql, const std::string& name, SQLite3Statement& out,
                  const char* what = "Prepare failed, sql");

// The one row walk. Each row, as the statement stepped onto it, goes to
// `visit`, which answers nothing, a code (one other than 0 ends the walk with
// it) or a RowWalk (kEnough ends it as a whole walk: 0). 0 once every row is
// visited. A step that ends in anything but the end of the rows is a failure,
// an interrupt (a stop breaking off the statement) as well: a walk cut short
// never passes for a whole one. A walk over rows is written:
//
//     return ForEachRow(db, "SELECT _id, jid FROM chat", [&](SQLite3Statement& row) -> uint32_t {
//         if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
//         chats.emplace(row.ColumnInt64(0), row.ColumnText(1));
//         return ResultCode::kSuccess;
//     }, kName);
//
// and over a kept statement with values bound, reset and bound first:
//
//     kept.Reset();
//     if (!SqlOk(kept.BindInt64(1, chat))) return LogBindFailed(kName);
//     if (const uint32_t code = ForEachRow(db, kept, visit, kName)) return code;
//
// The walk neither resets nor finalizes a statement it is given: the caller
// resets it before binding values anew (as for its next walk), and after the
// walk where the statement must hold nothing meanwhile.
namespace rowwalk_detail {
template <typename Visit>
using Answer = std::invoke_result_t<Visit&, SQLite3Statement&>;
}  // namespace rowwalk_detail

// The walk over a prepared statement as it stands; on a failing step the code
// `failed()` returns (the caller's own failure line). The form beneath the
// others, for callers whose failure lines are their own.
template <typename Visit, typename Failed>
uint32_t ForEachRow(SQLite3Statement& statement, Visit&& visit, Failed&& failed) {
    using Answer = rowwalk_detail::Answer<Visit>;
    // A bool would pass as a code: true would end the walk as 1.
    static_assert(!std::is_same_v<Answer, bool>, "a visit answers nothing, a result code or a RowWalk");
    for (;;) {
        switch (statement.Next()) {
        case StepOutcome::kRow:
            break;
        case StepOutcome::kEnd:
            return ResultCode::kSuccess;
        case StepOutcome::kFailed:
            return failed();
        }
        if constexpr (std::is_void_v<Answer>) {
            visit(statement);
        } else if constexpr (std::is_same_v<Answer, RowWalk>) {
            if (visit(statement) == RowWalk::kEnough) return ResultCode::kSuccess;
        } else if (const uint32_t code = visit(statement)) {
            return code;
        }
    }
}

// The walk over a statement of `db` kept and bound by the caller; 1307 with
// the LogQueryFailed line (`queryWhat`) under `name` on a failing step.
template <typename Visit>
uint32_t ForEachRow(SQLite3Wrapper& db, SQLite3Statement& statement, Visit&& visit, const char* name,
                    const char* queryWhat = "Query failed") {
    return ForEachRow(statement, std::forward<Visit>(visit), [&] { return LogQueryFailed(name, db, queryWhat); });
}

// The walk over the code-supplied query `sql` on `db`: 1304 with the
// LogPrepareFailed line (`prepareWhat`) or 1307 with the LogQueryFailed line
// (`queryWhat`) under `name`.
template <typename Visit>
uint32_t ForEachRow(SQLite3Wrapper& db, const std::string& sql, Visit&& visit, const char* name,
                    const char* prepareWhat = "Prepare failed, sql", const char* queryWhat = "Query failed") {
    SQLite3Statement statement;
    if (!PrepareOrLog(db, sql, name, statement, prepareWhat)) return ResultCode::kPrepareFailed;
    return ForEachRow(db, statement, std::forward<Visit>(visit), name, queryWhat);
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
