#include "custom_src/merge/BackupStoreCopy.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Guid.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace {

// The companions SQLite reads beside a store: its write-ahead log and its
// rollback journal (a hot one is rolled back into the copy, as the app would).
const char* const kCompanions[] = {"-wal", "-journal"};

bool Exists(const std::string& path) {
    std::filesystem::path file;
    std::error_code ec;
    return TryMakeFsPath(path, file) && std::filesystem::exists(file, ec);
}

}  // namespace

BackupStoreCopy::~BackupStoreCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    RemoveAllNoThrow(folder_, ec);
}

uint32_t BackupStoreCopy::CopyPrivately(const std::string& path, std::string& copy, const char* operation) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::filesystem::path folder;
    if (!ec) {
        folder = base / ("ferrywell-merge-" + GuidToString(NewGuidBytes()));
        std::filesystem::create_directory(folder, ec);
    }
    if (ec) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "No private folder for the copy of {%s}: %s", path.c_str(),
                       ec.message().c_str());
        return ResultCode::kFileOpenFailed;
    }
    folder_ = FsPathToUtf8(folder);
    const std::filesystem::path store = folder / "msgstore.db";
    copy = FsPathToUtf8(store);
    const std::filesystem::path source = MakeFsPath(path);
    std::filesystem::copy_file(source, store, ec);
    for (const char* suffix : kCompanions) {
        if (ec || !Exists(path + suffix)) continue;
        std::filesystem::copy_file(MakeFsPath(path + suffix), MakeFsPath(copy + suffix), ec);
    }
    if (ec) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Fail to copy {%s} to {%s}: %s", path.c_str(),
                       folder_.c_str(), ec.message().c_str());
        return ResultCode::kFileOpenFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t BackupStoreCopy::Open(const std::string& path, SQLite3Wrapper& db, const char* operation) {
    if (!IsSqliteFile(path)) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Not an SQLite store: %s", path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    bool companion = false;
    for (const char* suffix : kCompanions) companion = companion || Exists(path + suffix);
    std::string readPath = path;
    if (companion) {
        const uint32_t copied = CopyPrivately(path, readPath, operation);
        if (copied != ResultCode::kSuccess) return copied;
    }
    db.Close();
    db.path = readPath;
    // The private copy is our own: opened read-write, SQLite takes the log's
    // pages (or rolls a hot journal back) there, as it would on the device.
    const int32_t opened = companion ? db.Open() : db.OpenReadOnly();
    bool usable = opened == SQLITE_OK;
    if (usable) {
        SQLite3Statement schema = db.CreateStatement("SELECT name FROM sqlite_master");
        int step = schema.rc == SQLITE_OK ? SQLITE_ROW : schema.rc;
        while (step == SQLITE_ROW) step = schema.Step();
        usable = step == SQLITE_DONE;
    }
    // A store cut short in copying reads as corrupt only at its missing pages;
    // without a log that could hold them, the file must hold all it counts.
    if (usable && !companion) {
        int64_t pages = 0, pageSize = 0;
        std::error_code ec;
        usable = GetIntFieldValue(db, "PRAGMA page_count", pages) == ResultCode::kSuccess &&
                 GetIntFieldValue(db, "PRAGMA page_size", pageSize) == ResultCode::kSuccess;
        const auto size = std::filesystem::file_size(MakeFsPath(path), ec);
        usable = usable && !ec && static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) <= size;
    }
    if (!usable) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError,
                       "Sqlite error message:{%s} !!! Src Database {%s} open failed: unreadable or cut short",
                       db.GetErrorMessage().c_str(), path.c_str());
        db.Close();
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}
