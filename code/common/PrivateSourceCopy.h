// A source store with a "-wal" or "-journal" beside it cannot be read in place
// without SQLite creating a "-shm" (and possibly folding the log into the
// store) in the user's folder. Such a store is read from a private copy: the
// store and its log copied into a folder of our own under the system's
// temporary folder, which goes when the copy object does. A store with nothing
// beside it is read in place (opened immutable, see OpenSqliteSourceReadOnly).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/SQLite3Wrapper.h"

class PrivateSourceCopy {
public:
    PrivateSourceCopy() = default;
    ~PrivateSourceCopy();
    PrivateSourceCopy(const PrivateSourceCopy&) = delete;
    PrivateSourceCopy& operator=(const PrivateSourceCopy&) = delete;

    // The path to open for the store at `path` (UTF-8): `path` itself when no
    // log lies beside it, else the private copy (an earlier copy of this
    // object is removed first). Empty, with a log line, when the copy cannot
    // be made.
    std::string PathToOpen(const std::string& path);
    // The same for a store whose log is kept apart under a name of its own (an
    // iOS backup keeps every file under its file id): both copied, the log as
    // the store's "-wal". Empty, with a log line, when they cannot be copied.
    std::string PathToOpenWithLog(const std::string& path, const std::string& logPath);
    // Opens the store at `path` read-only into `db` (closing what it held), in
    // place or from the copy as PathToOpen decides. SQLite's code;
    // SQLITE_CANTOPEN when the copy cannot be made.
    int32_t OpenReadOnly(SQLite3Wrapper& db, const std::string& path);
    // Whether the last PathToOpen made a copy.
    bool Copied() const { return !folder_.empty(); }

private:
    void Remove();
    // A new private folder; false, with a log line, when none can be made.
    bool MakeFolder(const std::string& path);
    std::filesystem::path folder_;
};

// Opens the source store at `path` (UTF-8) into `db` for reading, through
// `copy` when a log lies beside it: first checked to be a file that starts as
// an SQLite store does, then to read whole (SourceStoreProblem).
// 0; 1308 when there is no such file; 1300 when it is no such store, cannot be
// opened or copied, is unreadable or cut short; each logged under `name`.
uint32_t OpenCheckedSourceStore(const std::string& path, PrivateSourceCopy& copy, SQLite3Wrapper& db,
                                const char* name);
