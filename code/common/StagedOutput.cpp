/*
 * Keeps a conversion's output apart from the host's folder until it is whole. Begin clears and
 * remakes a subfolder, callers write to the paths PathFor gives, and Commit checks what is there,
 * renames the files one level up and drops the subfolder. The destructor discards whatever
 * committed_ does not mark as done, so stores must be closed and Commit called before the object
 * ends.
 */
#include "common/StagedOutput.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/FileUtils.h"
#include "common/Logging.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogSuffixes[] = {"-wal", "-shm", "-journal"};

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first, since the subtraction would wrap round for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsStoreLog(const std::string& name) {
    for (const char* suffix : kLogSuffixes)
        if (EndsWith(name, suffix)) return true;
    return false;
}

// Removes a file or link at `path`; a folder there stays. False on a failure.
bool RemoveFileAt(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) return true;
    // remove gives false without an error when the entry has vanished meanwhile; that counts as
    // cleared.
    return fs::remove(path, ec) || !ec;
}

void RemoveTree(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return;
    // A link is removed itself, never what it points at.
    if (status.type() == fs::file_type::directory)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec) FW_LOG_RAW(LogLevel::kWarning, "cannot remove %s: %s", FsPathToUtf8(path).c_str(), ec.message().c_str());
}

}  // namespace

StagedOutput::~StagedOutput() {
    if (!committed_ && !output_.empty()) Discard(output_);
}

bool StagedOutput::Begin(const std::string& outputFolder) {
    std::string staging;
    fs::path path;
    if (!SafeJoinPath(outputFolder, kFolderName, staging) || !TryMakeFsPath(staging, path)) {
        FW_LOG_RAW(LogLevel::kError, "no staging folder can be made in %s", outputFolder.c_str());
        return false;
    }
    output_ = outputFolder;
    committed_ = false;
    Discard(outputFolder);
    std::error_code ec;
    // Makes one level only, so the output folder must already exist. A folder already there gives
    // false without an error, which is why Discard runs first.
    if (!fs::create_directory(path, ec)) {
        FW_LOG_RAW(LogLevel::kError, "the staging folder %s cannot be made: %s", staging.c_str(),
                   ec ? ec.message().c_str() : "something is in its place");
        return false;
    }
    // Set only once the folder exists, so after a failed first Begin PathFor gives an empty text
    // and Commit refuses.
    staging_ = staging;
    return true;
}

std::string StagedOutput::PathFor(const std::string& name) const {
    std::string path;
    if (staging_.empty() || !IsSinglePathComponent(name) || !SafeJoinPath(staging_, name, path)) return std::string();
    return path;
}

bool StagedOutput::Commit() {
    fs::path staging;
    fs::path output;
    if (staging_.empty() || !TryMakeFsPath(staging_, staging) || !TryMakeFsPath(output_, output)) return false;
    // Files are gathered first and moved later, so a log that still holds pages stops the commit
    // before the output folder is touched.
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        // is_regular_file follows links, so links need a test of their own.
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
        const std::string name = FsPathToUtf8(it->path().filename());
        if (!IsStoreLog(name)) {
            files.push_back(it->path());
            continue;
        }
        // A store whose log still holds pages is not whole without it.
        if (EndsWith(name, "-wal") && it->file_size(statusError) > 0) {
            // A size that cannot be read comes back as the largest value, so such a log is refused
            // too.
            FW_LOG_RAW(LogLevel::kError, "%s still holds pages of its store: the output is not moved into place",
                       FsPathToUtf8(it->path()).c_str());
            return false;
        }
    }
    if (ec) {
        FW_LOG_RAW(LogLevel::kError, "the staging folder %s cannot be read: %s", staging_.c_str(), ec.message().c_str());
        return false;
    }
    for (const fs::path& file : files) {
        const fs::path target = output / file.filename();
        const std::string targetText = FsPathToUtf8(target);
        bool cleared = true;
        // RemoveFileAt stands before && so that each suffix is tried even after a failure. For
        // a.db this clears a.db-wal, a.db-shm and a.db-journal.
        for (const char* suffix : kLogSuffixes) cleared = RemoveFileAt(fs::path(target.native() + suffix)) && cleared;
        std::error_code moved;
        if (cleared) fs::rename(file, target, moved);
        if (!cleared || moved) {
            FW_LOG_RAW(LogLevel::kError, "%s cannot be put in place: %s", targetText.c_str(),
                       moved ? moved.message().c_str() : "the logs of an earlier store there cannot be removed");
            return false;
        }
    }
    // Set before the clean-up, so a staging folder that cannot be removed costs a warning and not
    // the commit.
    committed_ = true;
    RemoveTree(staging);
    return true;
}

void StagedOutput::Discard(const std::string& outputFolder) {
    std::string staging;
    fs::path path;
    if (!SafeJoinPath(outputFolder, kFolderName, staging) || !TryMakeFsPath(staging, path)) return;
    RemoveTree(path);
}
