/*
 * Opens a source store for reading, leaving it untouched when a log lies beside it. Without a
 * "-wal" or "-journal", Open reads the store in place, read-only; otherwise it copies store and
 * logs into a new temporary folder and opens that copy. folder_ names this folder, empty when
 * there is none; the next Open or the destructor deletes it, so the connection must be done with
 * the copy by then.
 */
#include "common/SourceStoreCopy.h"

#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Logging.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    fs::path p;
    std::error_code ec;
    return TryMakeFsPath(path, p) && fs::exists(p, ec);
}

// A folder of our own under the system's temporary folder.
bool MakePrivateFolder(fs::path& out) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("ferrywell-store-" + std::to_string(random()) + std::to_string(random()));
        // False for a name already taken too, so an existing folder is never adopted; another name
        // is drawn instead.
        if (fs::create_directory(candidate, ec)) {
            out = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

SourceStoreCopy::~SourceStoreCopy() { Remove(); }

void SourceStoreCopy::Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(fs::u8path(folder_), ec);
    folder_.clear();
}

int32_t SourceStoreCopy::Open(SQLite3Wrapper& db, const std::string& path) {
    // Closed before Remove, since db may still hold the copy being deleted.
    db.Close();
    Remove();
    const bool wal = Exists(path + "-wal");
    const bool journal = Exists(path + "-journal");
    if (!wal && !journal) {
        db.path = path;
        return db.OpenReadOnly();
    }
    fs::path folder;
    fs::path source;
    if (!TryMakeFsPath(path, source) || !MakePrivateFolder(folder)) {
        FW_LOG_FAIL(LogLevel::kError, "No private folder for a copy of {%s}", path.c_str());
        db.rc = SQLITE_CANTOPEN;
        return db.rc;
    }
    // Recorded before copying starts, so Remove also clears a partial copy.
    folder_ = FsPathToUtf8(folder);
    const fs::path copy = folder / "store";
    std::error_code ec;
    fs::copy_file(source, copy, ec);
    for (const char* suffix : {"-wal", "-journal"}) {
        if (ec) break;
        fs::path log = source;
        // SQLite finds a log by the store's name plus suffix, so the copy "store" needs
        // "store-wal".
        log += suffix;
        if (fs::exists(log, ec)) {
            fs::path target = copy;
            target += suffix;
            fs::copy_file(log, target, ec);
        }
    }
    if (ec) {
        FW_LOG_FAIL(LogLevel::kError, "Fail to copy {%s} and its log: %s", path.c_str(), ec.message().c_str());
        Remove();
        db.rc = SQLITE_CANTOPEN;
        return db.rc;
    }
    // The copy is ours: opened for writing, SQLite replays the log into it (or
    // rolls an interrupted transaction back) as the app would.
    FW_LOG(LogLevel::kFlow, "Reading {%s} from a private copy: a log lies beside it", path.c_str());
    db.path = FsPathToUtf8(copy);
    return db.Open();
}
