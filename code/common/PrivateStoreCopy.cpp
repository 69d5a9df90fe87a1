/*
 * Opens a store read-only, from a temporary copy when a journal lies beside it and in place
 * otherwise. OpenReadOnly closes the wrapper, gets the path from PathToRead and opens it; an empty
 * path means failure, with the reason in `error`. The copy lasts as long as this object, so
 * reading must end before it is destroyed.
 */
#include "common/PrivateStoreCopy.h"

#include <filesystem>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Guid.h"
#include "common/Logging.h"

namespace fs = std::filesystem;

PrivateStoreCopy::~PrivateStoreCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    RemoveAllNoThrow(folder_, ec);
}

std::string PrivateStoreCopy::PathToRead(const std::string& source, std::string& error) {
    fs::path store;
    if (!TryMakeFsPath(source, store)) {
        error = "the path is not UTF-8";
        return std::string();
    }
    const char* const journals[] = {"-wal", "-journal"};
    std::error_code ec;
    bool journalBeside = false;
    for (const char* suffix : journals) journalBeside = journalBeside || fs::exists(fs::path(store) += suffix, ec);
    if (!journalBeside) return source;

    const fs::path folder = fs::temp_directory_path(ec) / ("ferrywell-" + GuidToString(NewGuidBytes()));
    // create_directory returns false without an error code when the folder is already there, hence
    // the second message.
    if (ec || !fs::create_directory(folder, ec)) {
        error = ec ? ec.message() : "the folder exists";
        return std::string();
    }
    // Recorded before the copying starts, so that the destructor also removes a half-made copy.
    folder_ = FsPathToUtf8(folder);
    const fs::path copy = folder / store.filename();
    for (const char* suffix : {"", "-wal", "-journal"}) {
        const fs::path from = fs::path(store) += suffix;
        if (!fs::exists(from, ec)) continue;
        if (!fs::copy_file(from, fs::path(copy) += suffix, ec)) {
            error = ec.message();
            return std::string();
        }
    }
    return FsPathToUtf8(copy);
}

int32_t PrivateStoreCopy::OpenReadOnly(SQLite3Wrapper& db, const std::string& source) {
    db.Close();
    std::string error;
    const std::string path = PathToRead(source, error);
    if (path.empty()) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot copy {%s} with its journal for reading: %s", source.c_str(),
                    error.c_str());
        // Set on the wrapper too, so that db.rc agrees with the returned code.
        db.rc = SQLITE_CANTOPEN;
        return db.rc;
    }
    db.path = path;
    return db.OpenReadOnly();
}
