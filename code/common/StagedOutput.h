// The files a conversion makes for a folder the host names, written first into
// a staging folder inside it and moved into place only once the conversion has
// succeeded. A run that is stopped, fails or is killed leaves the folder as it
// was: no half-written store, no "-wal" or "-shm" beside one. The staging folder
// has one fixed name, so the next run (or the developer tool's second Ctrl-C)
// finds what a killed run left there and removes it.
#pragma once

#include <string>

class StagedOutput {
public:
    static constexpr const char* kFolderName = ".ferrywell-partial";

    StagedOutput() = default;
    // Removes the staging folder and everything in it, unless Commit succeeded.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Removes what an earlier run left in `outputFolder`'s staging folder and
    // makes it afresh. False, with a log line, when that cannot be done.
    bool Begin(const std::string& outputFolder);
    // The staging folder; empty before Begin.
    const std::string& Folder() const { return staging_; }
    // Where a file of `name` (one plain name) is written until Commit; empty
    // for a name that is no single path component.
    std::string PathFor(const std::string& name) const;
    // Moves every file of the staging folder into the output folder, each
    // replacing the entry of its name there (a link is replaced, not followed).
    // The logs of a store ("-wal", "-shm", "-journal") are not moved: a store is
    // closed whole before, and one whose "-wal" still holds pages is refused, as
    // is an output folder whose entry of that name is a folder. Before a store
    // takes its name, the logs an earlier store of that name left beside it go,
    // so SQLite never reads them into the new one. False, with a log line.
    bool Commit();

    // Removes the staging folder of `outputFolder` and all in it, whoever made it.
    static void Discard(const std::string& outputFolder);

private:
    std::string output_;
    std::string staging_;
    bool committed_ = false;
};
