#include "custom_src/merge/MergeStores.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace MergeStores {

namespace {

// Less room than this and SQLite cannot even make the shared-memory file a
// store in write-ahead-log mode needs to be read.
constexpr uintmax_t kRoomToOpen = 64 * 1024;

std::string FolderOf(const std::string& path) {
    std::filesystem::path file;
    if (!TryMakeFsPath(path, file)) return std::string();
    return FsPathToUtf8(file.parent_path());
}

bool NoRoomLeft(const std::string& folder) {
    std::filesystem::path dir;
    std::error_code ec;
    if (!TryMakeFsPath(folder, dir)) return false;
    const std::filesystem::space_info space = std::filesystem::space(dir, ec);
    return !ec && space.available < kRoomToOpen;
}

}  // namespace

uint32_t OpenTransferStore(SQLite3Wrapper& db, const std::string& path, const char* operation) {
    if (!CheckPathAccess(path)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "File(%s) not found.", path.c_str());
        return ResultCode::kNotFound;
    }
    if (!IsSqliteFile(path)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "Sqlite error message:{not an SQLite store} !!! Src Database {%s} open failed", path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // The merge writes the store and, beside it, its log: both the file and
    // its folder must take writes, or SQLite fails on the first read with a
    // text that blames the store.
    const std::string folder = FolderOf(path);
    const bool folderWritable = ::access(folder.c_str(), W_OK) == 0;
    const int folderError = errno;
    if (!folderWritable || ::access(path.c_str(), W_OK) != 0) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "The transfer store {%s} cannot be written: %s (%s)", path.c_str(),
                       folderWritable ? "the file is read-only" : "its folder is read-only",
                       std::strerror(folderWritable ? errno : folderError));
        return ResultCode::kInsertFailed;
    }
    // What SQLite makes beside the store to read it; an open that fails
    // (no room for them) takes away again what it made.
    const char* const kBeside[] = {"-wal", "-shm", "-journal"};
    bool wasThere[3] = {};
    for (int i = 0; i < 3; ++i) wasThere[i] = CheckPathAccess(path + kBeside[i]);
    db.path = path;
    const char* problem = nullptr;
    if (db.Open() == SQLITE_OK && !(problem = SourceStoreProblem(db, path))) return ResultCode::kSuccess;
    const std::string cause = db.GetErrorMessage();
    db.Close();
    for (int i = 0; i < 3; ++i) {
        std::error_code ignored;
        std::filesystem::path made;
        if (!wasThere[i] && TryMakeFsPath(path + kBeside[i], made)) std::filesystem::remove(made, ignored);
    }
    if (NoRoomLeft(folder)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "No room left on the disk of {%s}: the transfer store {%s} cannot be opened to be written",
                       folder.c_str(), path.c_str());
        return ResultCode::kInsertFailed;
    }
    FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s%s%s} !!! Src Database {%s} open failed",
                   problem ? problem : cause.c_str(), problem && !cause.empty() ? ": " : "",
                   problem ? cause.c_str() : "", path.c_str());
    return ResultCode::kStoreOpenFailed;
}

uint32_t NameFullDisk(SQLite3Wrapper& db, uint32_t code, const char* operation) {
    // The connection's own account goes with the statement after the failure
    // (a setting put back, a rollback): the last failure it kept stays.
    if (!db.IsOpen() || (db.GetErrorMessage() != SQLite3Wrapper::ErrorString(SQLITE_FULL) &&
                         (db.lastFailure & 0xff) != SQLITE_FULL))
        return code;
    FW_LOG_FAIL_AS(operation, LogLevel::kError,
                   "No room left on the disk of the transfer store {%s}: the merge is not made, the store is left as "
                   "it was",
                   db.path.c_str());
    return ResultCode::kInsertFailed;
}

uint32_t RoomToCommit(SQLite3Wrapper& db, const char* operation) {
    std::filesystem::path log;
    std::error_code ec;
    if (!TryMakeFsPath(db.path + "-wal", log)) return ResultCode::kSuccess;
    const uintmax_t logSize = std::filesystem::file_size(log, ec);
    // No log: the store keeps a rollback journal, and a commit that finds no
    // room rolls the store back by itself.
    if (ec) return ResultCode::kSuccess;
    int64_t cacheSize = 0;
    int64_t pageSize = 0;
    if (GetIntFieldValue(db, "PRAGMA cache_size", cacheSize) != ResultCode::kSuccess ||
        GetIntFieldValue(db, "PRAGMA page_size", pageSize) != ResultCode::kSuccess)
        return ResultCode::kSuccess;  // the commit itself will tell
    // A negative cache size counts KiB, a positive one pages.
    const uintmax_t cache = static_cast<uintmax_t>(cacheSize < 0 ? -cacheSize * 1024 : cacheSize * pageSize);
    const uintmax_t needed = logSize + 2 * cache;
    const std::string folder = FolderOf(db.path);
    std::filesystem::path dir;
    if (!TryMakeFsPath(folder, dir)) return ResultCode::kSuccess;
    const std::filesystem::space_info space = std::filesystem::space(dir, ec);
    if (ec || space.available >= needed) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(operation, LogLevel::kError,
                   "No room left on the disk of {%s} to take the merge into the store: %ju bytes needed, %ju free; "
                   "the merge is not made, the store is left as it was",
                   folder.c_str(), needed, space.available);
    return ResultCode::kInsertFailed;
}

}  // namespace MergeStores
