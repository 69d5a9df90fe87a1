// Reading a store of a source folder (an iOS backup, a folder the host pulled
// from a phone) so that nothing appears in that folder.
//
// A store with nothing beside it is opened read-only as immutable, in place.
// A store with a "-wal" or "-journal" beside it holds part of its content in
// that log, and SQLite, even on a read-only connection, creates a "-shm" file
// next to the store to read it. Such a store is read from a private copy of
// itself and its log, made in a fresh folder under the system's temporary
// folder; the copy goes when the object ends.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

class SourceStoreCopy {
public:
    SourceStoreCopy() = default;
    // Removes the private copy, if one was made. Close the connection first
    // (declare the copy before the wrapper that reads it).
    ~SourceStoreCopy();
    SourceStoreCopy(const SourceStoreCopy&) = delete;
    SourceStoreCopy& operator=(const SourceStoreCopy&) = delete;

    // Opens the source store `path` into `db` (a connection held is closed
    // first); never creates or changes anything beside the store. SQLite's
    // code; SQLITE_CANTOPEN when the private copy cannot be made.
    int32_t Open(SQLite3Wrapper& db, const std::string& path);
    // The private copy's folder, empty when the store is read in place.
    const std::string& Folder() const { return folder_; }

private:
    void Remove();
    std::string folder_;
};
