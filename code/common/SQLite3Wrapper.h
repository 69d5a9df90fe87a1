// One SQLite connection, closed when the object ends.
//
// Statements made through it may outlive it: closing finalizes every statement
// still pending and marks the connection closed in OpenConnectionRegistry, so
// the statement objects then only forget their handles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"

class SQLite3Wrapper {
public:
    int64_t openTicks = 0;  // from OpenConnectionRegistry::NextOpenTicks at opening
    std::string path;       // UTF-8
    // Set on a UTF-8 store whose readers expect what a UTF-16 store gives
    // them (the iOS apps' stores): the table writer makes every text valid
    // UTF-8 first, each invalid sequence becoming U+FFFD the way SQLite
    // converts it into a UTF-16 store, since a UTF-8 store keeps such bytes as
    // they are.
    bool validUtf8Texts = false;
    // SQLite's code of the last statement of this connection that failed (0:
    // none yet): an Exec, ExecList, BEGIN or COMMIT, or a row a TableWriter
    // could not write. It stays when later statements succeed: what a caller
    // names a failure by (a full disk) once a rollback or a setting put back
    // has reset the connection's own.
    int32_t lastFailure = 0;

    SQLite3Wrapper() = default;
    explicit SQLite3Wrapper(const std::string& path);
    ~SQLite3Wrapper();
    SQLite3Wrapper(const SQLite3Wrapper&) = delete;
    SQLite3Wrapper& operator=(const SQLite3Wrapper&) = delete;
    SQLite3Wrapper(SQLite3Wrapper&& other) noexcept;
    // Closes this connection as Close does, then takes the other's connection and path.
    SQLite3Wrapper& operator=(SQLite3Wrapper&& other) noexcept;

    // Opens `path` through SQLite's UTF-16 call, creating a missing file (a new
    // store is UTF-16 unless its first statement sets another encoding). A
    // connection already held is closed first. Returns and stores the code.
    int32_t Open();
    // Open for a store this request writes into a folder the host names (a new
    // target store, a working copy): a symbolic link planted at the store's path
    // or at its "-wal", "-shm" or "-journal" is removed first, never followed, so
    // SQLite creates and writes files of that folder only. A regular file there
    // is opened as it is.
    int32_t OpenOutput();
    // Opens `path` read-only without creating it, as immutable when no "-wal" or
    // "-journal" lies beside it. A store with a log beside it is read in place,
    // where SQLite may leave a "-shm": a source store goes through
    // OpenCheckedSourceStore, which reads such a store from a private copy.
    int32_t OpenReadOnly();
    // The same for the store at `storePath`, which becomes `path`.
    int32_t OpenReadOnly(const std::string& storePath);
    // Closes; when SQLite reports busy, finalizes every pending statement and
    // closes again. Returns and stores 0 or the failing close's code; on failure
    // the handle is kept.
    int32_t Close();

    // Whether a connection is held (opened, and not closed since).
    bool IsOpen() const { return db != nullptr; }
    // SQLite's code of the last Open, Close, Begin, Commit, Rollback, Exec or ExecList.
    int32_t Code() const { return rc; }
    // The raw handle, for this layer's routines over raw handles only: code
    // outside it goes through the wrapper's members and the wrapper forms.
    sqlite3* Handle() const { return db; }

    // sqlite3_errmsg of the connection; empty without one.
    std::string GetErrorMessage() const;
    int32_t BeginTransaction();  // "BEGIN"
    // "BEGIN IMMEDIATE": the write lock at once, so a store that cannot be
    // written is known before anything is done.
    int32_t BeginImmediateTransaction();
    int32_t Commit();            // "COMMIT"
    int32_t Rollback();          // "ROLLBACK"

    // SELECT COUNT(*) FROM table [WHERE condition]; both are code-supplied SQL
    // text. 0 when the query cannot run.
    int64_t CountRows(const std::string& table, const std::string& condition = std::string());
    // Whether a table of exactly that name exists (views and indexes do not count).
    bool CheckTableExistFromDb(const std::string& name);
    // The number of tables of that name in sqlite_master; 0 when absent or when
    // the query cannot be prepared.
    int32_t CountTablesFromDb(const std::string& name);

    SQLite3Statement CreateStatement(const std::string& sql);
    // Keeps `statement` prepared from `sql` on this connection for lookups that
    // run again and again: a statement of another connection, or of one closed
    // since (its handle went with it), is prepared anew. False when the
    // connection is closed or the text cannot be prepared; a text this
    // connection refused is not compiled again (a table the store lacks stays
    // missing, and compiling it for every row cost more than the rows).
    // Called for every row that looks something up: a statement already
    // prepared here costs three comparisons, no text is built.
    bool KeepPrepared(SQLite3Statement& statement, const char* sql);
    bool KeepPrepared(SQLite3Statement& statement, const std::string& sql) {
        return KeepPrepared(statement, sql.c_str());
    }
    // Whether the store keeps its texts in UTF-16 of this machine's byte order.
    bool HasNativeUtf16Texts();
    // INSERT [OR IGNORE] INTO "table" ("c1","c2",...) VALUES (?,?,...) over the
    // typed columns of `row` in name order, identifiers quoted. A row without
    // typed columns gives an unprepared statement with rc SQLITE_MISUSE.
    SQLite3Statement PrepareInsert(const std::string& table, const SQLite3Row& row, bool orIgnore = false);

    // Copies the whole store this connection reads (its log's pages included)
    // into the store `target` holds, page by page, `pagesPerStep` pages at a
    // time; `keepGoing`, when given, is asked before each step. One read
    // transaction of this connection's, when the caller holds it, sees every
    // step: the copy is of one moment. Returns and stores SQLITE_OK,
    // SQLITE_INTERRUPT when `keepGoing` said no, or SQLite's code of the failure
    // (SQLITE_FULL: no room for the copy), its text then target's error message.
    int32_t CopyStoreTo(SQLite3Wrapper& target, int pagesPerStep, const std::function<bool()>& keepGoing = nullptr);

    // Rows the last INSERT, UPDATE or DELETE of this connection changed.
    int Changes() const;
    // The rowid SQLite gave the last row this connection inserted (0 when closed).
    int64_t LastInsertRowId() const;

    // Runs one code-supplied SQL text (no values in it: those are bound).
    // Returns and stores SQLite's code.
    int32_t Exec(const std::string& sql);
    // Runs each text in order; stops at and returns the first failing code.
    int32_t ExecList(const std::vector<std::string>& sqlTexts);

    // --- For a failure that left no connection to ask ---
    // SQLite's English text of a result code.
    static std::string ErrorString(int32_t code);

private:
    friend class BorrowedConnection;
    sqlite3* db = nullptr;  // null before Open and after a successful close
    int32_t rc = 0;         // SQLite code of the last Open/Close/Begin/Commit/ExecList
};

// A lookup statement kept prepared on one connection (SQLite3Wrapper::KeepPrepared)
// whose failure to prepare is logged once, not once per row that asks.
struct KeptStatement {
    SQLite3Statement statement;
    bool failureLogged = false;

    // Whether `statement` is ready on `db`. A failure is logged the first time as
    // "Sqlite error message:{...} !!! <what>:{<sql>}" under `name`; without a
    // name nothing is logged.
    bool Ready(SQLite3Wrapper& db, const char* sql, const char* name = nullptr,
               const char* what = "Prepare failed, sql");
};

// A connection someone else opened and will close (a caller that holds only the
// raw handle), seen through the wrapper so that the statements, lookups and the
// table writer of this layer serve it too. Ending it lets go of the handle
// without closing it. Whatever was made through it must end first; a statement
// left over then only forgets its handle.
class BorrowedConnection : public SQLite3Wrapper {
public:
    explicit BorrowedConnection(sqlite3* handle);
    ~BorrowedConnection();
    BorrowedConnection(BorrowedConnection&&) = delete;
    BorrowedConnection& operator=(BorrowedConnection&&) = delete;
};
