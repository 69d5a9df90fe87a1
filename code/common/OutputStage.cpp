#include "common/OutputStage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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

std::string OutputStage::Stage(const std::string& finalPath) {
    std::string working = finalPath + ".partial";
    // A working file an earlier, abruptly ended run left is no output of anyone's.
    RemoveWithLogs(working);
    finals_.push_back(finalPath);
    working_.push_back(working);
    return working;
}

void OutputStage::Made(const std::string& path) { made_.push_back(path); }

bool OutputStage::Commit() {
    for (size_t i = 0; i < finals_.size(); ++i) {
        std::filesystem::path from, to;
        std::error_code ec;
        if (!TryMakeFsPath(working_[i], from) || !TryMakeFsPath(finals_[i], to)) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
        } else {
            for (const char* suffix : kStoreLogSuffixes) {
                // A log staged as a file of its own (the empty "-wal" a job
                // hands out beside its store) is an output, not a leftover.
                const std::string log = finals_[i] + suffix;
                if (std::find(finals_.begin(), finals_.end(), log) == finals_.end()) RemoveQuietly(log);
            }
            std::filesystem::rename(from, to, ec);
        }
        if (ec) {
            FW_LOG_FAIL(LogLevel::kWarning, "Fail to move %s to %s: %s", working_[i].c_str(), finals_[i].c_str(),
                        ec.message().c_str());
            finals_.erase(finals_.begin(), finals_.begin() + static_cast<std::ptrdiff_t>(i));
            working_.erase(working_.begin(), working_.begin() + static_cast<std::ptrdiff_t>(i));
            Discard();
            committed_ = true;
            return false;
        }
        for (const char* suffix : kStoreLogSuffixes) RemoveQuietly(working_[i] + suffix);
    }
    committed_ = true;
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
            if (std::filesystem::is_empty(fsPath, ec)) std::filesystem::remove(fsPath, ec);
        } else {
            RemoveWithLogs(*it);
        }
    }
    working_.clear();
    finals_.clear();
    made_.clear();
}
