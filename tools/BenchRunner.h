// What the two conversion benchmarks share: their options, the measuring of
// one run in a child process, the repeat loop that keeps the fastest run, the
// printed figures and the second, smaller run that shows how memory grows.
//
// A benchmark gives the steps of its own direction: how to generate the source,
// the floor (the same rows read and inserted with one prepared statement per
// table in one transaction) and the conversion, and how to count the converted
// messages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "custom_src/ObjectController.h"

namespace BenchRunner {

struct Options {
    int64_t messages = 1000000;
    int64_t chats = 2000;
    int64_t mediaEvery = 10;
    int64_t repeat = 3;
    std::filesystem::path work;
    bool small = true;
    bool keep = false;  // keep the generated sources (and reuse them) and the converted output
    std::string only;   // "conversion" or "floor": measure that one alone (for profiling)
};

struct Steps {
    const char* program = "";      // for the usage line and the work folder's name
    const char* sourcePrefix = "";  // the generated source lies in work / (prefix + N)
    // The file whose presence means the source is generated, below the source folder.
    std::function<std::filesystem::path(const std::filesystem::path& source)> sourceStore;
    std::function<void(const std::filesystem::path& source, const Options&)> generate;
    std::function<bool(const std::filesystem::path& source, const std::filesystem::path& floorFolder,
                       const Options&)>
        floor;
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
    // peak is only stated (it grows with the store by design).
    double memoryTarget = 1.5;
};

// Runs a restore driver as the request functions do (_InitObjectResource, then
// _RunRestore, the output text freed); true when both gave 0.
bool RunDriver(ObjectManager::ObjectController& driver);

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
// Binds column `column` of the row `from` stands on, as text (NULL stays NULL),
// to position `position` of `to`.
inline void BindColumnText(sqlite3_stmt* to, int position, sqlite3_stmt* from, int column) {
    const unsigned char* text = sqlite3_column_text(from, column);
    if (text)
        sqlite3_bind_text(to, position, reinterpret_cast<const char*>(text), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(to, position);
}
// The ten message values both floors copy, in the order both floor queries read
// them: key, chat, direction, key id, status (columns 0 to 4), the message's
// time in the target's unit twice, kind, text, sort key (columns 6 to 8), bound
// at positions 1 to 10 of `to`.
inline void BindFloorMessage(sqlite3_stmt* to, sqlite3_stmt* from, int64_t time) {
    for (int position = 1; position <= 3; ++position)
        sqlite3_bind_int64(to, position, sqlite3_column_int64(from, position - 1));
    BindColumnText(to, 4, from, 3);
    sqlite3_bind_int64(to, 5, sqlite3_column_int64(from, 4));
    sqlite3_bind_int64(to, 6, time);
    sqlite3_bind_int64(to, 7, time);
    sqlite3_bind_int64(to, 8, sqlite3_column_int64(from, 6));
    BindColumnText(to, 9, from, 7);
    sqlite3_bind_int64(to, 10, sqlite3_column_int64(from, 8));
}
// The count of a "SELECT count(*) ..." in a store opened read-only; -1 on failure.
int64_t CountRows(const std::filesystem::path& store, const char* sql);

}  // namespace BenchRunner
