// Opens the store of a device backup for reading without changing anything in
// the backup. A store with no "-wal" or "-journal" beside it holds everything
// in its file and is opened read-only as immutable. With such a companion,
// SQLite would have to write to read it: a read-write open checkpoints the
// "-wal" into the store and deletes it, and even a read-only one leaves a
// "-shm" beside it. Then the store and its companions are copied into a
// private folder of their own, which is read instead and removed afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

class BackupStoreCopy {
public:
    BackupStoreCopy() = default;
    // Removes the private folder; the connection opened on it must be closed first.
    ~BackupStoreCopy();
    BackupStoreCopy(const BackupStoreCopy&) = delete;
    BackupStoreCopy& operator=(const BackupStoreCopy&) = delete;

    // Opens `path` into `db`, checked to be an SQLite store whose schema reads
    // and whose file holds every page it counts. 0; 1300 when it is not such a
    // store or cannot be opened; 1317 when it cannot be copied (each logged
    // under `operation`).
    uint32_t Open(const std::string& path, SQLite3Wrapper& db, const char* operation);
    // The folder of the private copy; empty when the store is read in place.
    const std::string& Folder() const { return folder_; }

private:
    uint32_t CopyPrivately(const std::string& path, std::string& copy, const char* operation);

    std::string folder_;
};
