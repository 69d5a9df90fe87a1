// A source store with a "-wal" or "-journal" beside it cannot be read in place
// without SQLite creating a "-shm" (and possibly folding the log into the
// store) in the user's folder. Such a store is read from a private copy: the
// store and its log copied into a folder of our own under the system's
// temporary folder, which goes when the copy object does (and, when a kill
// left it, with the next copy any run makes). A store with nothing
// beside it is read in place (opened immutable, see OpenSqliteSourceReadOnly).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/ResultCodes.h"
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
    // Whether the last PathToOpen made a copy.
    bool Copied() const { return !folder_.empty(); }

private:
    void Remove();
    // A new private folder; false, with a log line, when none can be made.
    bool MakeFolder(const std::string& path);
    std::filesystem::path folder_;
};

// How OpenCheckedSourceStore reads a source store.
struct SourceStoreOpen {
    // A log the backup keeps apart under a name of its own (an iOS backup keeps
    // every file under its file id): copied with the store as its "-wal". Empty
    // for a store whose log, if it has one, lies beside it.
    std::string logPath;
    // Only the header is checked, not that the store reads whole: for a
    // manifest, of which a lookup reads a row now and then.
    bool headerOnly = false;
    // The code of a store (and log) that cannot be copied.
    uint32_t copyFailedCode = ResultCode::kStoreOpenFailed;
};

// The one way to open a source store: the store at `path` (UTF-8) into `db`
// for reading, through `copy` when a log lies beside it (or `how.logPath`
// names one): first checked to be a file that starts as an SQLite store does,
// then (unless `how.headerOnly`) to read whole (SourceStoreProblem). A private
// copy is opened for writing, so that SQLite can roll back a journal left hot
// in it, which a read-only connection refuses to read past; the source is
// opened read-only. 0; 1308 when there is no such file; 1300 when it is no
// such store, cannot be opened, is unreadable or cut short (and
// `how.copyFailedCode` when it cannot be copied); each logged under `name`.
// A failure leaves `db` closed, so a caller that names the store in a line of
// its own finds the reason in `cause` when it asks for it: "no such file", "not
// an SQLite store", "it cannot be copied", SQLite's text of a failed open or
// what SourceStoreProblem found.
uint32_t OpenCheckedSourceStore(const std::string& path, PrivateSourceCopy& copy, SQLite3Wrapper& db,
                                const char* name, const SourceStoreOpen& how = SourceStoreOpen(),
                                std::string* cause = nullptr);
