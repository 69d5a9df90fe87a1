// What the benchmarks share: their options, the measuring of one run in a
// child process, the paired runs of the program and its floor, the printed
// figures and the second, smaller run that shows how memory grows, and the
// floor itself.
//
// The floor is the program's own work done the plainest way: every store the
// program writes, opened and set up as the program sets it up (the library's
// own statement lists and settings), gets the rows of the program's own output
// (made by the first measured run, untimed for the floor) with one prepared
// INSERT per table in one transaction, and the same indexes at the same point.
// For a merge, the floor starts from the same copy of the store the merge
// writes into and writes what the merge added to it and changed in it, into a
// plain copy of that store synced and renamed over it, as the merge replaces
// the store in one step. Its
// result is checked once against the program's: the same text encoding, page
// size, auto-vacuum and journal mode, the same tables, indexes and triggers,
// the same number of rows in every table.
//
// A benchmark gives the steps of its own direction: how to generate the
// source, which stores its floor writes and how the program sets them up, the
// program's run, and how to count the converted messages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"
#include "custom_src/ObjectController.h"

namespace BenchRunner {

struct Options {
    int64_t messages = 1000000;
    int64_t chats = 2000;
    int64_t mediaEvery = 10;
    int64_t repeat = 3;
    std::filesystem::path work;
    bool small = true;
    // Keep the generated sources (and reuse them), the program's output and
    // the rows its floor copies (reused by --only floor, for a profiler: made
    // again after a change of the library only once the work folder is gone).
    bool keep = false;
    std::string only;   // "conversion" or "floor": measure that one alone (for profiling)
};

// One store the measured program writes, and how it sets the store up: the
// floor writes the same store through these.
struct FloorStore {
    std::string file;  // below the output folder
    // For a merge: the store, below the source folder, whose copy the program
    // writes into (the benchmark's prepare puts it in the output folder); the
    // floor then writes what the program added to it and changed in it.
    std::function<std::filesystem::path(const std::filesystem::path& source)> base;
    // Opens db.path (set by the runner) and sets it up as the program does up
    // to its first row: created from the library's statement list with the
    // program's journal mode, cache and synchronous settings, or, for a merge,
    // its copy opened as the merge opens it. False on failure.
    std::function<bool(SQLite3Wrapper& db, const Options&)> open;
    // Optional, in the rows' one transaction: before the rows (indexes set
    // aside) and after them (indexes built there).
    std::function<bool(SQLite3Wrapper& db, const Options&)> beforeRows, afterRows;
    // Optional, after the commit: what the program does once its rows are in
    // (indexes built in a transaction of their own, the journal mode it
    // leaves the store in).
    std::function<bool(SQLite3Wrapper& db, const Options&)> afterCommit;
};

struct Steps {
    const char* program = "";      // for the usage line and the work folder's name
    const char* sourcePrefix = "";  // the generated source lies in work / (prefix + N)
    // The file whose presence means the source is generated, below the source folder.
    std::function<std::filesystem::path(const std::filesystem::path& source)> sourceStore;
    std::function<void(const std::filesystem::path& source, const Options&)> generate;
    // The stores the floor writes.
    std::function<std::vector<FloorStore>(const Options&)> floorStores;
    std::function<bool(const std::filesystem::path& source, const std::filesystem::path& out, const Options&)>
        convert;
    // The messages of the converted store; -1 when it cannot be read.
    std::function<int64_t(const std::filesystem::path& out)> convertedMessages;
    // Optional: what a measured run needs in its empty folder before it starts
    // (the store a merge writes into), put there unmeasured, for the floor
    // and the conversion alike.
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& folder, const Options&)>
        prepare;
    // Optional: the messages the converted store must hold; the generated count when not set.
    std::function<int64_t(const Options&)> expectedMessages;
    // What the measured work is called in the figures.
    const char* work = "conversion";
    // How much more memory the full run may take than the fifth: 0 when the
    // peak is only stated (it grows with the store by design, which
    // `memoryGrowth` says).
    double memoryTarget = 1.5;
    const char* memoryGrowth = "";
    // The time the program may take, as a multiple of its floor's.
    double ratioTarget = 1.3;
};

struct Measurement {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system: steadier than the wall time on a machine doing other work
    long peakKiB = 0;
};

// Runs `work` in a child, so the peak resident memory is the work's own; true
// when the child ran and `work` gave true.
bool Measure(const std::function<bool()>& work, Measurement& m);

// An empty output folder, made before the measurement starts: removing the
// output of the run before is no part of the work measured. The pages the run
// before wrote go to the disk first, so that no run waits for the writing of
// another one's.
void FreshFolder(const std::filesystem::path& folder);

// An Android store of the newer schema, as the app writes it, at `path`:
// `chats` one-to-one chats and `messages` messages spread over them in turn,
// every `mediaEvery`-th an image with its media row (none when 0).
void WriteAndroidStore(const std::filesystem::path& path, int64_t messages, int64_t chats, int64_t mediaEvery);

// Runs a restore driver as the request functions do (_InitObjectResource, then
// _RunRestore, the output text freed); true when both gave 0.
bool RunDriver(ObjectManager::ObjectController& driver);

// The value of the option argv[i] (argv[i + 1], i then moved onto it); the
// program ends with status 2 when there is none.
const char* OptionValue(int argc, char** argv, int& i);

// Parses the command line, runs the benchmark and returns the exit code.
int Main(int argc, char** argv, const Steps& steps);

// Small SQLite helpers of the generators and floors: any failure ends the
// program with the statement's error, since a benchmark of a failed step would
// measure nothing.
void Check(int rc, sqlite3* db, const char* what);
void Exec(sqlite3* db, const std::string& sql);
sqlite3_stmt* Prepare(sqlite3* db, const char* sql);
// Steps a statement that yields no row, then resets it.
void Step(sqlite3_stmt* stmt, sqlite3* db, const char* what);
// Runs each of the library's statements on a floor's store; false (the
// failing statement printed) at the first that fails.
bool ExecAll(SQLite3Wrapper& db, const std::vector<std::string>& statements);
// What the WhatsApp generators share: every tenth chat is a group of
// kGroupMembers, its members' numbers follow from the chat's.
constexpr int64_t kGroupMembers = 5;
inline bool IsGroupChat(int64_t chat) { return chat % 10 == 0; }
std::string ChatJid(int64_t chat);
std::string MemberJid(int64_t chat, int64_t member);
// The chat sessions 1 to `chats` of an iOS store ("Chat N", JID `jid(N)`),
// every group with its information row and `members` members keyed
// N * `memberStride` + member, the first the creator and an admin; with
// `counter`, each session's message counter starts at 0.
void WriteIosChats(sqlite3* db, int64_t chats, const std::function<std::string(int64_t chat)>& jid, int64_t members,
                   int64_t memberStride, bool counter);
// The INSERTs of an iOS generator's media items and Manifest.db rows.
extern const char* const kIosMediaItemInsert;
extern const char* const kManifestFileInsert;
// The media item `mediaKey` of message `message`, its file at `path` below
// the app's "Message" folder, and that file's Manifest.db row.
void AddIosMediaItem(sqlite3* db, sqlite3_stmt* media, sqlite3* manifest, sqlite3_stmt* file, int64_t mediaKey,
                     int64_t message, const std::string& path);
// The count of a "SELECT count(*) ..." in a store opened read-only; -1 on failure.
int64_t CountRows(const std::filesystem::path& store, const char* sql);

}  // namespace BenchRunner
