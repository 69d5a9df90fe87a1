// The files one request makes in the folders the host names, kept so that a
// request that does not succeed (stopped, failed, cut short by a full disk)
// leaves those folders as it found them, and one that succeeds leaves only whole
// files: a file is written under a working name beside its final one and takes
// that name only when the whole job is done, and what was made directly is
// removed again unless the job is done.
#pragma once

#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/FileUtils.h"

class OutputStage {
public:
    OutputStage() = default;
    ~OutputStage();  // Discard, unless committed
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // The working name for `finalPath`, in the same folder ("<name>.partial"):
    // write the file (a store: with its "-wal", "-shm" or "-journal", which
    // follow the working name) there and leave it closed before Commit. An
    // earlier file at the final name stays untouched until then. A path staged
    // again keeps its working name (and what was written there).
    std::string Stage(const std::string& finalPath);
    // The same for the file whose final name tells a later run that the job
    // was done (the store it refuses to write over): it takes that name after
    // every other file, so that a run ended between two renames never leaves
    // it beside files still under their working names.
    std::string StageLast(const std::string& finalPath);
    // Forgets a staged file that could not be written after all (its working
    // file, if one was begun, removed), so that the job can still be done.
    void Unstage(const std::string& finalPath);
    // A file or folder made directly at its final path: a file (with a store's
    // logs) is removed unless the job is done, a folder only when it is empty then.
    void Made(const std::string& path);
    // Makes the folder `relative` below the host's folder `root` as
    // MakeFoldersBelow does (a folder on the way that is a symbolic link is
    // refused, and nothing is written through it); each folder made now is
    // taken away again unless the job is done.
    FolderPath MakeFolder(const char* caller, const std::string& root, const std::string& relative,
                          std::error_code& ec);

    // The job is done: each staged file takes its final name (replacing what
    // lies there, and the logs an earlier store of that name left beside it,
    // which SQLite would otherwise read into the new one, unless the job stages
    // a log of that name itself), in the order staged,
    // and its working name's logs go. False,
    // with a warning line, when a rename fails; what was renamed before stays
    // renamed, the rest is discarded.
    bool Commit();
    // The same for a file that replaces one a reader may hold or a host copies
    // at any moment: each working file is synced to the disk before it takes
    // its name, and its folder after, so that even a power cut leaves the old
    // file or the whole new one under the name.
    bool CommitSynced();
    // Removes every staged working file (and its logs) and everything made
    // directly; a made folder only when empty. Called by the destructor when
    // Commit was not.
    void Discard();

    const std::vector<std::string>& Staged() const { return finals_; }

    // Removes every working file (with its logs) in `folder` that a run ended
    // abruptly (killed) left there, whatever its final name: the files named
    // "<name>.partial", "<name>.partial-wal", "-shm" or "-journal".
    static void RemoveLeftovers(const std::string& folder);

private:
    std::string Add(const std::string& finalPath, bool last);
    bool Staging(const std::string& path) const { return index_.count(path) != 0; }
    void Reindex();
    bool CommitAll(bool synced);

    std::vector<std::string> finals_;   // final paths, in the order they take their names
    std::vector<std::string> working_;  // their working names
    std::unordered_map<std::string, size_t> index_;  // final path -> its place in both
    size_t firstLast_ = 0;  // where the files staged to go last begin
    std::vector<std::string> made_;
    bool committed_ = false;
};
