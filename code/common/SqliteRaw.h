// The raw-handle half of the small SQL routines: what the SQLite wrapper
// classes themselves build on (so they include nothing that includes them
// back), and what the routines over raw handles need. RestoreCommon.h adds the
// routines that take the wrapper classes.
//
// Result codes are the library's (ResultCodes.h) where a function says "code";
// the binders return SQLite's codes. Store and request values reach SQL only as
// bound parameters; identifiers taken from stores go through QuoteIdentifier.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/SQLite3Row.h"

// SQLite's handles, declared: the one header of this layer that includes
// SQLite's own is SQLite3Statement.h, whose column readers are defined there.
struct sqlite3;
struct sqlite3_stmt;

// One parameter of a one-number query: a text (bound as a transient copy) or a
// 64-bit integer. Bound in order at positions 1, 2, ...
using SqlParam = std::variant<int64_t, std::string>;
using SqlParams = std::vector<SqlParam>;

// Binds the parameters in order at positions 1, 2, ...; false at the first
// failing bind.
bool BindSqlParams(sqlite3_stmt* stmt, const SqlParams& parameters);

// "name" with every inner " doubled: an SQL identifier whatever it holds.
std::string QuoteIdentifier(const std::string& name);

// Whether `path` (UTF-8) names a regular file that starts with the SQLite
// header "SQLite format 3\0": the check before trusting a source store.
bool IsSqliteFile(const std::string& path);

// "file:" URI of a local path (UTF-8), every byte outside the unreserved set
// escaped, for sqlite3_open_v2 with SQLITE_OPEN_URI.
std::string SqliteFileUri(const std::string& path);

// The process-wide check every connection the library opens consults while a
// statement runs (about every ten thousand virtual-machine steps): when it says
// true, the statement ends with SQLITE_INTERRUPT, so a stop asked for during one
// long statement (an index build, a whole-table read) ends it within a moment.
// Statements short enough never to reach the step count (a COMMIT, a ROLLBACK)
// are not interrupted. Set once, before any connection opens.
void SetSqliteInterruptCheck(bool (*check)());
// Puts a newly opened connection under that check.
void WatchForInterrupt(sqlite3* db);

// Opens a source store for reading only; never creates it. A store with no
// "-wal" or "-journal" beside it holds everything in the file itself and is
// opened immutable, because even a read-only connection to a WAL-mode store
// creates "-wal" and "-shm" files in the source folder. With a journal present
// it is opened plainly read-only so its pending content is seen. The connection
// has no lock of its own: one thread at a time may use it and its statements.
// SQLite's code.
int OpenSqliteSourceReadOnly(const std::string& path, sqlite3** db);

// Raw-statement binders: NULL when `nullIfEmpty` and the value is empty (no
// bytes, no characters, 0, |value| < 1e-15); SQLite's code; nothing logged.
int BindBlobOrNull(sqlite3_stmt* stmt, int pos, const std::vector<char>& bytes, bool nullIfEmpty);
int BindDoubleOrNull(sqlite3_stmt* stmt, int pos, double value, bool nullIfEmpty);
int BindInt64OrNull(sqlite3_stmt* stmt, int pos, int64_t value, bool nullIfEmpty);
int BindIntOrNull(sqlite3_stmt* stmt, int pos, int32_t value, bool nullIfEmpty);
int BindTextOrNull(sqlite3_stmt* stmt, int pos, const std::string& text, bool nullIfEmpty);

// The same with a true result on success. The Base64 form binds the decoded
// bytes (an empty text without the flag gives a zero-length blob); the double
// form counts only 0.0 and -0.0 as empty.
bool TryBindBase64BlobOrNull(const std::string& base64, int pos, sqlite3_stmt* stmt, bool nullIfEmpty);
bool TryBindDoubleOrNull(double value, int pos, sqlite3_stmt* stmt, bool nullIfEmpty);
bool TryBindInt64OrNull(int64_t value, int pos, sqlite3_stmt* stmt, bool nullIfEmpty);
bool TryBindTextOrNull(const std::string& text, int pos, sqlite3_stmt* stmt, bool nullIfEmpty);

// Binds values[0], values[1], ... at first, first + 1, ... while the position is
// below `end` and values remain; false at the first failing bind. Texts: an
// empty one is bound as NULL.
bool BindIntList(int first, int end, const std::vector<int32_t>& values, sqlite3_stmt* stmt);
bool BindTextList(int first, int end, const std::vector<std::string>& values, sqlite3_stmt* stmt);

// Whether `table` has a column `field` / whether a table `name` exists. False
// also when the query cannot be prepared, which alone is logged.
bool CheckIsFieldExist(sqlite3* db, const std::string& table, const std::string& field);
bool CheckIsTableExist(sqlite3* db, const std::string& name);

// Column 0 of the first row (0 when there is none). Code: 0, 1304 prepare,
// 1305 bind, 1307 step; `out` is written only on success.
uint32_t GetIntFieldValue(sqlite3* db, const std::string& sql, int64_t& out,
                          const SqlParams& parameters = SqlParams());
uint32_t GetIntValueBySql(sqlite3* db, const std::string& sql, int32_t& out,
                          const SqlParams& parameters = SqlParams());

// Finalizes `stmt` and closes `db` (either may be null), finalizing leftover
// statements when the close reports busy. The finalize's code, 0, or 1310 when
// the connection still cannot be closed.
int CloseSqliteHandle(sqlite3* db, sqlite3_stmt* stmt);

// "PRAGMA journal_mode=<mode>" ("memory", "wal", ...: one of SQLite's own
// names); true when the connection reports that mode afterwards.
bool SetJournalMode(sqlite3* db, const char* mode);

// Creates dbPath + "-wal" empty, as a new output file (WriteOutputFile: an
// earlier file or a link there is replaced). Code: 0 or 1311.
uint32_t CreateEmptyWalFile(const std::string& dbPath);

// sqlite3_exec row callback of SQLite3Wrapper::ExecList: logs "name = value".
int LogExecRow(void* unused, int columnCount, char** values, char** names);

// The connection's current SQLite error message; empty when there is none.
std::string GetSqliteErrorMessage(sqlite3* db);

// Raw-statement column readers (0-based column). A text is read whole, zero
// bytes in it included; NULL gives the empty text or no bytes.
std::vector<char> GetStmtColumnBlob(sqlite3_stmt* stmt, int i);
std::string GetStmtColumnText(sqlite3_stmt* stmt, int i);
// Column i into `row`, values only (no type recorded); NULL adds nothing.
void ReadStmtColumn(sqlite3_stmt* stmt, int i, SQLite3Row& row);

namespace sqlhelpers_detail {
// Tables named `name` in sqlite_master; a failed prepare is logged under `caller`.
int32_t CountTablesByName(sqlite3* db, const std::string& name, const char* caller);
}  // namespace sqlhelpers_detail
