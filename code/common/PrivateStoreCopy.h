// Reading a source store without leaving anything beside it. A store with no
// "-wal" or "-journal" beside it holds everything in its file and is opened
// as it is (immutable, see OpenSqliteSourceReadOnly). With a journal beside
// it SQLite must read the journal, and even a read-only connection then
// writes beside the store (the "-shm" index of a write-ahead log; a hot
// journal it would roll back): such a store is read from a private copy of
// the store and its journal, in a folder of its own that goes with the object.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

class PrivateStoreCopy {
public:
    PrivateStoreCopy() = default;
    ~PrivateStoreCopy();
    PrivateStoreCopy(const PrivateStoreCopy&) = delete;
    PrivateStoreCopy& operator=(const PrivateStoreCopy&) = delete;

    // The path to open for reading `source` (UTF-8): `source` itself when no
    // journal lies beside it, else the copy. Empty when the copy cannot be
    // made; `error` then tells why.
    std::string PathToRead(const std::string& source, std::string& error);
    // Opens `source` read-only into `db` (closing what it held) from the path
    // PathToRead gives. SQLite's code; SQLITE_CANTOPEN, with a line, when the
    // copy cannot be made.
    int32_t OpenReadOnly(SQLite3Wrapper& db, const std::string& source);
    // Whether PathToRead made a copy.
    bool Copied() const { return !folder_.empty(); }

private:
    std::string folder_;
};
