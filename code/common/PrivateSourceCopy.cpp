/*
 * Opens source stores for reading while leaving the folder they lie in unchanged.
 * OpenCheckedSourceStore tests the file, lets a PrivateSourceCopy choose between the path itself
 * and a fresh copy, then opens the result and, unless told otherwise, checks that it reads whole.
 * folder_ carries the choice: it is set only while a copy is held, and decides whether the store
 * is opened for writing or read-only. The copy object must outlive the use of the database,
 * because its destructor deletes the folder.
 */
#include "common/PrivateSourceCopy.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace fs = std::filesystem;

PrivateSourceCopy::~PrivateSourceCopy() { Remove(); }

void PrivateSourceCopy::Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    // Cleared even when the deletion failed, so Copied() turns false; what stayed on the disk is
    // left to the sweep of a later process.
    folder_.clear();
}

namespace {

constexpr const char* kCopyPrefix = "ferrywell-source-";

// A private folder names the process that made it: "ferrywell-source-<pid>-...".
// One whose process is gone was left by a run that ended abruptly (a kill skips
// every clean-up): it holds a copy of someone's history that nobody reads, and
// goes before a new one is made. A folder of a process that still runs (or of
// another user's, which cannot be asked about) stays.
void RemoveCopiesOfEndedProcesses(const fs::path& base) {
    const std::string prefix = kCopyPrefix;
    std::vector<fs::path> ended;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* after = nullptr;
        // From "ferrywell-source-812-aB3xYz" strtol reads 812 and stops at the '-'. A name without
        // a number gives 0 and is skipped, as is this process's own, whose copies may be in use.
        const long pid = std::strtol(name.c_str() + prefix.size(), &after, 10);
        if (pid <= 0 || *after != '-' || pid == static_cast<long>(getpid())) continue;
        std::error_code statusError;
        if (!it->is_directory(statusError) || it->is_symlink(statusError)) continue;
        // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH counts as
        // gone; a refusal for lack of rights leaves the folder.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ended.push_back(it->path());
    }
    for (const fs::path& folder : ended) {
        std::error_code removed;
        fs::remove_all(folder, removed);
    }
}

}  // namespace

bool PrivateSourceCopy::MakeFolder(const std::string& path) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    RemoveCopiesOfEndedProcesses(base);
    std::string pattern = (base / (kCopyPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
    // null-terminated buffer. It makes the folder accessible to this user alone.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        FW_LOG_RAW(LogLevel::kError, "cannot make a private folder for the source store %s", path.c_str());
        return false;
    }
    folder_ = fs::path(buffer.data());
    return true;
}

std::string PrivateSourceCopy::PathToOpenWithLog(const std::string& path, const std::string& logPath) {
    Remove();
    if (!MakeFolder(path)) return std::string();
    std::error_code ec;
    const fs::path store = fs::u8path(path);
    fs::path copy = folder_ / store.filename();
    fs::copy_file(store, copy, ec);
    // SQLite looks for the log under the store's own name plus "-wal", so a store ab12 with the
    // log cd34 becomes ab12 and ab12-wal in the new folder.
    fs::path logCopy = copy;
    logCopy += "-wal";
    if (!ec) fs::copy_file(fs::u8path(logPath), logCopy, ec);
    if (ec) {
        FW_LOG_RAW(LogLevel::kError, "cannot copy the source store %s with its log %s, %s", path.c_str(),
                   logPath.c_str(), ec.message().c_str());
        Remove();
        return std::string();
    }
    return copy.u8string();
}

std::string PrivateSourceCopy::PathToOpen(const std::string& path) {
    Remove();
    std::error_code ec;
    const fs::path store = fs::u8path(path);
    const char* const kLogs[] = {"-wal", "-journal"};
    bool logBeside = false;
    for (const char* suffix : kLogs) {
        fs::path log = store;
        log += suffix;
        if (fs::exists(log, ec)) logBeside = true;
    }
    if (!logBeside) return path;
    if (!MakeFolder(path)) return std::string();
    const fs::path copy = folder_ / store.filename();
    fs::copy_file(store, copy, ec);
    // A "-shm" is not copied, as SQLite rebuilds it from the "-wal".
    for (const char* suffix : kLogs) {
        // Stops at the first failure, since a later copy that succeeds would reset ec and hide it.
        if (ec) break;
        fs::path log = store;
        log += suffix;
        if (!fs::is_regular_file(log)) continue;
        fs::path logCopy = copy;
        logCopy += suffix;
        fs::copy_file(log, logCopy, ec);
    }
    if (ec) {
        FW_LOG_RAW(LogLevel::kError, "cannot copy the source store %s with its log, %s", path.c_str(),
                   ec.message().c_str());
        Remove();
        return std::string();
    }
    return copy.u8string();
}

uint32_t OpenCheckedSourceStore(const std::string& path, PrivateSourceCopy& copy, SQLite3Wrapper& db,
                                const char* name, const SourceStoreOpen& how, std::string* cause) {
    std::string ignored;
    std::string& why = cause ? *cause : ignored;
    why.clear();
    fs::path file;
    std::error_code ec;
    if (!TryMakeFsPath(path, file) || !fs::is_regular_file(file, ec)) {
        // Something else at the store's name (a folder, a device) is said as
        // such: the host then knows the input is there but is no store.
        const bool other = !file.empty() && fs::exists(fs::symlink_status(file, ec));
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Source store not found: %s%s", path.c_str(),
                       other ? " (what lies there is no regular file)" : "");
        why = "no such file";
        return ResultCode::kNotFound;
    }
    // Tested on the original, so that a file that is no store is never copied.
    if (!IsSqliteFile(path)) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Not an SQLite store: %s", path.c_str());
        why = "not an SQLite store";
        return ResultCode::kStoreOpenFailed;
    }
    const std::string openPath = how.logPath.empty() ? copy.PathToOpen(path) : copy.PathToOpenWithLog(path, how.logPath);
    if (openPath.empty()) {
        why = "it cannot be copied";
        return how.copyFailedCode;
    }
    db = SQLite3Wrapper(openPath);
    if ((copy.Copied() ? db.Open() : db.OpenReadOnly()) != SQLITE_OK) {
        // Read before Close, as SQLite keeps the text with the connection.
        why = db.GetErrorMessage();
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Open failed: %s", why.c_str(),
                       path.c_str());
        db.Close();
        return ResultCode::kStoreOpenFailed;
    }
    if (how.headerOnly) return ResultCode::kSuccess;
    if (const char* problem = SourceStoreProblem(db, openPath)) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Store unreadable or cut short (%s): %s",
                       db.GetErrorMessage().c_str(), problem, path.c_str());
        why = problem;
        // Only the database is closed here; a private copy stays on the disk until `copy` is
        // destroyed or used again.
        db.Close();
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}
