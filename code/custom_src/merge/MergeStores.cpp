#include "custom_src/merge/MergeStores.h"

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
#include "common/SqliteRaw.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeTestHooks.h"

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

// The store's own name and those of the logs SQLite keeps beside it.
constexpr const char* kStoreAndLogs[] = {"", "-wal", "-shm", "-journal"};

// Pages the copy takes at a time between two looks at a stop (16 MiB of 4 KiB pages).
constexpr int kCopyPagesPerStep = 4096;

void (*g_beforeReplace)() = nullptr;

bool IsSymbolicLink(const std::string& path) {
    std::filesystem::path file;
    std::error_code ec;
    return TryMakeFsPath(path, file) && std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec));
}

// The merge's copy of `store` (opened, whole) under the working name `stage`
// gives it, open in `db`: made page by page within one read transaction, so
// that it is the store of one moment, its log's pages included.
uint32_t CopyStore(SQLite3Wrapper& store, SQLite3Wrapper& db, OutputStage& stage, const std::string& path,
                   const char* operation) {
    // Another connection in the middle of writing the store: its rows would be
    // missing from the copy, and lost once the copy takes the store's name.
    // That is known now, before anything is done. A connection that only
    // holds the store open keeps the old file when the merged one replaces it.
    if (!SqlOk(store.BeginImmediateTransaction())) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "Sqlite error message:{%s} !!! The transfer store {%s} cannot be written: another connection "
                       "is writing it",
                       store.GetErrorMessage().c_str(), path.c_str());
        return ResultCode::kInsertFailed;
    }
    store.Rollback();
    int64_t pages = 0;
    int64_t pageSize = 0;
    if (!SqlOk(store.BeginTransaction()) || GetIntFieldValue(store, "PRAGMA page_count", pages) != ResultCode::kSuccess ||
        GetIntFieldValue(store, "PRAGMA page_size", pageSize) != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       store.GetErrorMessage().c_str(), path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    const std::string folder = FolderOf(path);
    const uintmax_t needed = static_cast<uintmax_t>(pages) * static_cast<uintmax_t>(pageSize) + kRoomToOpen;
    std::filesystem::path dir;
    std::error_code ec;
    const std::filesystem::space_info space =
        TryMakeFsPath(folder, dir) ? std::filesystem::space(dir, ec) : std::filesystem::space_info{};
    if (!ec && space.available < needed) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "No room left on the disk of {%s} for the merge's copy of the transfer store {%s}: %ju bytes "
                       "needed, %ju free; the merge is not made, the store is left as it was",
                       folder.c_str(), path.c_str(), needed, space.available);
        return ResultCode::kInsertFailed;
    }
    const std::string working = stage.Stage(path);
    db.Close();
    db.path = working;
    int rc = db.OpenOutput();
    // A copy of our own, of use only once whole: its steps need no flush to the
    // disk each (it is synced before it takes the store's name).
    if (SqlOk(rc)) db.Exec("PRAGMA synchronous=OFF");
    if (SqlOk(rc))
        rc = store.CopyStoreTo(db, kCopyPagesPerStep, [operation] { return !RunState::ShouldStop(operation); });
    store.Rollback();
    if (KindOfFailure(rc) == SqlFailure::kInterrupted) return ResultCode::kStopped;
    if (!SqlOk(rc)) {
        if (KindOfFailure(rc) == SqlFailure::kDiskFull) {
            FW_LOG_FAIL_AS(operation, LogLevel::kError,
                           "No room left on the disk of {%s} for the merge's copy of the transfer store {%s}: the "
                           "merge is not made, the store is left as it was",
                           folder.c_str(), path.c_str());
        } else {
            FW_LOG_FAIL_AS(operation, LogLevel::kError,
                           "Sqlite error message:{%s} !!! The merge's copy {%s} of the transfer store cannot be made",
                           db.GetErrorMessage().c_str(), working.c_str());
        }
        return ResultCode::kInsertFailed;
    }
    if (!SqlOk(db.Close())) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "Sqlite error message:{%s} !!! The merge's copy {%s} of the transfer store cannot be made",
                       db.GetErrorMessage().c_str(), working.c_str());
        return ResultCode::kInsertFailed;
    }
    // The merged store keeps the old one's access rights.
    std::filesystem::path from, to;
    if (TryMakeFsPath(path, from) && TryMakeFsPath(working, to))
        std::filesystem::permissions(to, std::filesystem::status(from, ec).permissions(), ec);
    db.path = working;
    if (!SqlOk(db.Open())) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       db.GetErrorMessage().c_str(), working.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t OpenTransferStore(SQLite3Wrapper& db, OutputStage& stage, const std::string& path, const char* operation) {
    // The merge writes nothing through a link: not into the file a link in
    // the store's place points at (a dangling one is no missing store either),
    // nor through one at a log SQLite would follow.
    for (const char* suffix : kStoreAndLogs) {
        if (!IsSymbolicLink(path + suffix)) continue;
        if (*suffix) {
            FW_LOG_FAIL_AS(operation, LogLevel::kError,
                           "{%s%s} beside the transfer store is a symbolic link: the merge writes through no link",
                           path.c_str(), suffix);
        } else {
            FW_LOG_FAIL_AS(operation, LogLevel::kError,
                           "The transfer store {%s} is a symbolic link: the merge writes through no link",
                           path.c_str());
        }
        return ResultCode::kStoreOpenFailed;
    }
    if (!CheckPathAccess(path)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "File(%s) not found.", path.c_str());
        return ResultCode::kNotFound;
    }
    if (!IsSqliteFile(path)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "Sqlite error message:{not an SQLite store} !!! Src Database {%s} open failed", path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // The copy is made beside the store and takes its name: both the file and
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
    bool wasThere[3] = {};
    for (int i = 0; i < 3; ++i) wasThere[i] = CheckPathAccess(path + kStoreAndLogs[i + 1]);
    SQLite3Wrapper store(path);
    const char* problem = nullptr;
    if (SqlOk(store.Open()) && !(problem = SourceStoreProblem(store, path))) {
        const uint32_t rc = CopyStore(store, db, stage, path, operation);
        // The last connection to the store takes the files it made beside it away.
        store.Close();
        if (rc != ResultCode::kSuccess) {
            db.Close();
            stage.Unstage(path);
        }
        return rc;
    }
    const std::string cause = store.GetErrorMessage();
    store.Close();
    for (int i = 0; i < 3; ++i) {
        std::error_code ignored;
        std::filesystem::path made;
        if (!wasThere[i] && TryMakeFsPath(path + kStoreAndLogs[i + 1], made)) std::filesystem::remove(made, ignored);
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
    if (!db.IsOpen() || (db.GetErrorMessage() != SqlFailureText(SqlFailure::kDiskFull) &&
                         KindOfFailure(db.lastFailure) != SqlFailure::kDiskFull))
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

uint32_t ReplaceTransferStore(SQLite3Wrapper& db, OutputStage& stage, const char* operation) {
    const std::string working = db.path;
    // The host copies the store file alone: what the merge wrote must be in
    // it, not in a log beside it, which would not follow it to its name.
    if (!SqlOk(db.Close()) || IsNonEmptyFile(working + "-wal")) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Sqlite error message:{%s} !!! Transfer store {%s} is not closed",
                       db.GetErrorMessage().c_str(), working.c_str());
        return ResultCode::kCloseFailed;
    }
    if (g_beforeReplace) g_beforeReplace();
    // Synced, then in the store's place in one step: the old store's logs go
    // first (they would be read into the merged one), then the rename.
    if (!stage.CommitSynced()) return ResultCode::kCloseFailed;
    return ResultCode::kSuccess;
}

void SetBeforeReplaceHook(void (*hook)()) { g_beforeReplace = hook; }

}  // namespace MergeStores
