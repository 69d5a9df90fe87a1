/*
 * Writes a job's output under working names and gives the files their final names in one pass at
 * the end. A final path and its working name sit at the same place in two parallel lists, and
 * index_ maps the path to that place. Commit walks the lists and renames; Discard, which the
 * destructor runs when nothing was committed, deletes the working files and what was made
 * directly. A change that shifts list entries must be followed by Reindex.
 */
#include "common/OutputStage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/FileUtils.h"
#include "common/Logging.h"

namespace {

// A store's logs take its name; they go with a working name that did not become final.
constexpr const char* kStoreLogSuffixes[] = {"-wal", "-shm", "-journal"};

void RemoveQuietly(const std::string& path) {
    std::filesystem::path fsPath;
    if (!TryMakeFsPath(path, fsPath)) return;
    std::error_code ec;
    std::filesystem::remove(fsPath, ec);
}

void RemoveWithLogs(const std::string& path) {
    RemoveQuietly(path);
    for (const char* suffix : kStoreLogSuffixes) RemoveQuietly(path + suffix);
}

}  // namespace

OutputStage::~OutputStage() {
    if (!committed_) Discard();
}

std::string OutputStage::Stage(const std::string& finalPath) { return Add(finalPath, false); }

std::string OutputStage::StageLast(const std::string& finalPath) { return Add(finalPath, true); }

std::string OutputStage::Add(const std::string& finalPath, bool last) {
    const auto known = index_.find(finalPath);
    if (known != index_.end()) return working_[known->second];
    std::string working = finalPath + ".partial";
    // A working file an earlier, abruptly ended run left is no output of anyone's.
    RemoveWithLogs(working);
    // Ordinary files go in at firstLast_, ahead of those that come last. With a and b staged and m
    // last (firstLast_ = 2), staging c gives a, b, c, m and firstLast_ = 3; a further StageLast
    // appends at 4 and leaves firstLast_ alone.
    const size_t at = last ? finals_.size() : firstLast_;
    finals_.insert(finals_.begin() + static_cast<std::ptrdiff_t>(at), finalPath);
    working_.insert(working_.begin() + static_cast<std::ptrdiff_t>(at), working);
    if (!last) ++firstLast_;
    // Only an entry put at the end leaves the others in place. In the case above m moved from 2 to
    // 3, so its index entry needs the rebuild.
    if (at + 1 == finals_.size()) {
        index_.emplace(finalPath, at);
    } else {
        Reindex();
    }
    return working;
}

void OutputStage::Reindex() {
    index_.clear();
    for (size_t i = 0; i < finals_.size(); ++i) index_.emplace(finals_[i], i);
}

void OutputStage::Unstage(const std::string& finalPath) {
    const auto known = index_.find(finalPath);
    if (known == index_.end()) return;
    const size_t i = known->second;
    RemoveWithLogs(working_[i]);
    finals_.erase(finals_.begin() + static_cast<std::ptrdiff_t>(i));
    working_.erase(working_.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < firstLast_) --firstLast_;
    Reindex();
}

void OutputStage::Made(const std::string& path) { made_.push_back(path); }

FolderPath OutputStage::MakeFolder(const char* caller, const std::string& root, const std::string& relative,
                                   std::error_code& ec) {
    return MakeFoldersBelow(caller, root, relative, &made_, ec);
}

bool OutputStage::Commit() { return CommitAll(false); }

bool OutputStage::CommitSynced() { return CommitAll(true); }

bool OutputStage::CommitAll(bool synced) {
    std::vector<std::string> folders;
    for (size_t i = 0; i < finals_.size(); ++i) {
        std::filesystem::path from, to;
        std::error_code ec;
        if (!TryMakeFsPath(working_[i], from) || !TryMakeFsPath(finals_[i], to)) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
        } else if (synced && !SyncToDisk(working_[i])) {
            ec = std::make_error_code(std::errc::io_error);
        } else {
            // The logs an earlier store of this name left beside it would be read
            // into the new one: they go with it, unless the job puts a log of its
            // own there.
            for (const char* suffix : kStoreLogSuffixes) {
                // With msg.db and msg.db-wal both staged, the log may already have its final name
                // when the store's turn comes; deleting it would lose part of the new store.
                const std::string log = finals_[i] + suffix;
                if (!Staging(log)) RemoveQuietly(log);
            }
            std::filesystem::rename(from, to, ec);
        }
        if (ec) {
            FW_LOG_FAIL(LogLevel::kWarning, "Fail to move %s to %s: %s", working_[i].c_str(), finals_[i].c_str(),
                        ec.message().c_str());
            // Entries before i already have their final names. Dropping them leaves Discard only
            // what was not renamed: a failure at i = 2 of 5 leaves entries 2, 3 and 4. index_ and
            // firstLast_ no longer match, but Discard resets both.
            finals_.erase(finals_.begin(), finals_.begin() + static_cast<std::ptrdiff_t>(i));
            working_.erase(working_.begin(), working_.begin() + static_cast<std::ptrdiff_t>(i));
            Discard();
            // Set although the job failed, so that the destructor does not discard a second time.
            committed_ = true;
            return false;
        }
        for (const char* suffix : kStoreLogSuffixes) RemoveQuietly(working_[i] + suffix);
        if (synced) {
            const std::string folder = FsPathToUtf8(to.parent_path());
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
    }
    committed_ = true;
    // The renames themselves are entries of their folders.
    for (const std::string& folder : folders) {
        // The files already carry their final names, so a failed folder sync is only logged and
        // the result stays true.
        if (!SyncToDisk(folder))
            FW_LOG_FAIL(LogLevel::kWarning, "Fail to sync the folder %s to the disk", folder.c_str());
    }
    return true;
}

void OutputStage::Discard() {
    for (const std::string& working : working_) RemoveWithLogs(working);
    // Latest first, so a folder's files go before the folder.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        std::filesystem::path fsPath;
        if (!TryMakeFsPath(*it, fsPath)) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(fsPath, ec)) {
            // The emptiness check keeps a folder that holds files already renamed or put there by
            // someone else.
            if (std::filesystem::is_empty(fsPath, ec)) std::filesystem::remove(fsPath, ec);
        } else {
            RemoveWithLogs(*it);
        }
    }
    working_.clear();
    finals_.clear();
    index_.clear();
    firstLast_ = 0;
    made_.clear();
}

// Judges by name alone, so it must not run on a folder where a stage still has working files.
void OutputStage::RemoveLeftovers(const std::string& folder) {
    std::filesystem::path fsFolder;
    if (!TryMakeFsPath(folder, fsFolder)) return;
    static const std::string kWorking = ".partial";
    std::vector<std::filesystem::path> leftovers;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fsFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (it->is_directory(statusError) && !it->is_symlink(statusError)) continue;
        const std::string name = FsPathToUtf8(it->path().filename());
        // The last ".partial" counts: a.partial-wal leaves "-wal" and matches, a.partial.txt
        // leaves ".txt" and stays. At place 0 there is no final name in front, so the file is
        // kept.
        const size_t at = name.rfind(kWorking);
        if (at == std::string::npos || at == 0) continue;
        const std::string rest = name.substr(at + kWorking.size());
        bool working = rest.empty();
        for (const char* suffix : kStoreLogSuffixes) working = working || rest == suffix;
        if (working) leftovers.push_back(it->path());
    }
    // Deleting waits until the listing is over, so that the folder does not change under the
    // iterator.
    for (const std::filesystem::path& path : leftovers) {
        std::error_code removed;
        std::filesystem::remove(path, removed);
    }
}
