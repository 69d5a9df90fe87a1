/*
 * Checks that a run killed partway leaves no half-written output under a final name and that the
 * next run recovers from it. One run goes to its end and is read into maps from path to reading.
 * Then, for each kill point, the folders are set up again, a run is ended there, and the maps
 * taken before and after are compared as text, where an empty text means no difference. A second
 * run follows and must either match the finished one or refuse and change nothing. Kill points
 * come from progress reports or from counting SQLite statements, which goes through one watch
 * shared by the whole process.
 */
#include "KilledRunSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/Sha1.h"

namespace testsupport {

namespace {

// How each entry below a folder reads, by its path relative to the folder: a
// folder as "folder/", a link by what it names, a store the finished run wrote
// as it reads alone (over that store's tables), any other file by its SHA-1.
using Reading = std::map<std::string, std::string>;
using StoreTables = std::map<std::string, std::vector<std::string>>;

// A file shorter than 16 bytes fails the read and is no store. The explicit length of 16 keeps the
// NUL that ends the header in the comparison.
bool IsSqliteStore(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    return in.read(header, sizeof header) && std::string(header, sizeof header) == std::string("SQLite format 3\0", 16);
}

// The tables of the store file at `path`, read alone.
std::vector<std::string> TablesOf(const fs::path& path) {
    // Only the store file is copied, without any log beside it, so tables that exist only in such
    // a log are not listed.
    TempDir alone;
    fs::copy_file(path, alone / "store");
    std::vector<std::string> tables;
    Db db(alone / "store", true);
    for (const auto& row : db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        tables.push_back(row[0]);
    return tables;
}

// With no `stores` given, each regular file is read by its hash, so a store counts as changed when
// its bytes differ, even if its rows are the same.
Reading ReadFolder(const fs::path& folder, const StoreTables& stores = {}) {
    std::error_code ec;
    // A missing folder gets an entry of its own, which keeps it distinct from an empty one, whose
    // reading has no entries. symlink_status does not follow links, so a dangling link counts as
    // present.
    if (!fs::exists(fs::symlink_status(folder, ec))) return {{"", "absent"}};
    Reading reading;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        std::error_code statusError;
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise read as a folder and its target would go unrecorded.
        if (it->is_symlink(statusError)) {
            reading[name] = "link to " + fs::read_symlink(it->path(), statusError).string();
        } else if (it->is_directory(statusError)) {
            reading[name + "/"] = "folder";
        } else if (stores.count(name)) {
            // Two runs may write the same rows in files whose bytes differ, so a store is compared
            // by the answers of ReadAlone and not by its hash.
            std::string read = "store:";
            for (const std::string& answer : ReadAlone(it->path(), stores.at(name))) read += " " + answer;
            reading[name] = read;
        } else {
            reading[name] = GetSha1HexString(ReadFile(it->path()));
        }
    }
    return reading;
}

// The files under their final names: no folder, no working file
// ("<name>.partial" and its logs).
Reading FinalFiles(const Reading& reading) {
    Reading finals;
    for (const auto& entry : reading) {
        const std::string file = fs::path(entry.first).filename().string();
        // Only the last part of the path is tested, and ".partial" may stand anywhere in it, so
        // "a.db.partial-wal" is dropped as well as "a.db.partial".
        if (entry.second == "folder" || file.find(".partial") != std::string::npos) continue;
        finals.insert(entry);
    }
    return finals;
}

// What `after` has that `before` had not, and the other way round, one line
// an entry ("" when they are the same).
std::string Changes(const Reading& before, const Reading& after) {
    std::string changes;
    for (const auto& entry : after) {
        const auto was = before.find(entry.first);
        if (was == before.end())
            changes += "added " + entry.first + " (" + entry.second + ")\n";
        else if (was->second != entry.second)
            changes += "changed " + entry.first + " (" + was->second + " -> " + entry.second + ")\n";
    }
    for (const auto& entry : before)
        if (!after.count(entry.first)) changes += "gone " + entry.first + " (" + entry.second + ")\n";
    return changes;
}

// Everything below `root` but the folders the request writes into.
Reading Outside(const KilledRequest& request) {
    Reading outside = ReadFolder(request.root);
    for (const fs::path& written : request.writes) {
        const std::string prefix = fs::relative(written, request.root).string();
        for (auto it = outside.begin(); it != outside.end();) {
            // The character after the prefix must be a slash. With "out" as a written folder,
            // "out/" and "out/a.db" go, while "output/a.db" stays.
            const bool below = it->first == prefix + "/" ||
                               (it->first.size() > prefix.size() && it->first.compare(0, prefix.size(), prefix) == 0 &&
                                it->first[prefix.size()] == '/');
            it = below ? outside.erase(it) : std::next(it);
        }
    }
    return outside;
}

// The readings stand in the order of `request.writes`; callers pair them up by index.
std::vector<Reading> ReadWrites(const KilledRequest& request, const StoreTables& stores = {}) {
    std::vector<Reading> readings;
    for (const fs::path& folder : request.writes) readings.push_back(ReadFolder(folder, stores));
    return readings;
}

// While it lives, the system's temporary folder (where a source store with its
// log beside it is copied to be read) is `folder`, so that what a run leaves
// there is seen.
class SystemTempAt {
public:
    explicit SystemTempAt(const fs::path& folder) {
        const char* before = std::getenv("TMPDIR");
        // An unset variable and an empty one are different states, so the destructor needs this
        // flag to put back the right one. The value is copied because setenv may invalidate the
        // pointer from getenv.
        had_ = before != nullptr;
        if (had_) before_ = before;
        fs::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~SystemTempAt() {
        if (had_)
            ::setenv("TMPDIR", before_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    SystemTempAt(const SystemTempAt&) = delete;
    SystemTempAt& operator=(const SystemTempAt&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

const std::string kSystemTemp = "system-temp";

// The temporary folder lies below the request's root, so Outside sees what a run leaves in it. It
// is not removed when the run returns.
uint32_t RunWithSystemTemp(const KilledRequest& request, ProgressRecord& progress, std::string& output) {
    SystemTempAt temp(request.root / kSystemTemp);
    return request.run(progress, output);
}

// The statements counted on the stores whose file name holds `nameHolds`, and
// the one (from 1) at which the process ends (0: none).
struct StatementWatch {
    std::string nameHolds;
    int seen = 0;
    int endAt = 0;
};

// SQLite hands an auto extension no data of the caller's, so the callbacks find their settings
// here.
StatementWatch& ActiveWatch() {
    static StatementWatch watch;
    return watch;
}

// SQLite calls this as a statement begins to run, so with `endAt` 3 two statements get through and
// the process ends before the third does its work. Counting starts at 1, so an `endAt` of 0 is not
// matched.
int OnStatement(unsigned, void*, void*, void*) {
    StatementWatch& watch = ActiveWatch();
    if (++watch.seen == watch.endAt) EndProcessNow();
    return 0;
}

// Called by SQLite for each connection opened while the entry is registered. The name is sought in
// the full path, so a folder name that holds it matches too. An in-memory database has no file
// name and is passed over. Any result but SQLITE_OK would make the open itself fail.
int WatchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    const StatementWatch& watch = ActiveWatch();
    const char* file = sqlite3_db_filename(db, "main");
    if (!watch.nameHolds.empty() && file && std::string(file).find(watch.nameHolds) != std::string::npos)
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &OnStatement, nullptr);
    return SQLITE_OK;
}

// sqlite3_auto_extension takes a function without parameters but calls it with the three of
// WatchConnection, hence the cast. Registering and cancelling must pass the same pointer.
void (*WatchEntry())() { return reinterpret_cast<void (*)()>(&WatchConnection); }

}  // namespace

// Connections already open are not counted: the trace is attached only at opening, so create this
// before the code under test opens its stores.
StatementCount::StatementCount(std::string nameHolds) {
    ActiveWatch() = {std::move(nameHolds), 0, 0};
    sqlite3_auto_extension(WatchEntry());
}

// Cancelling affects later connections only. One still open keeps its trace and counts into the
// reset watch, which has no statement to end at.
StatementCount::~StatementCount() {
    sqlite3_cancel_auto_extension(WatchEntry());
    ActiveWatch() = StatementWatch();
}

int StatementCount::seen() const { return ActiveWatch().seen; }

// The watch is set when the returned function is called, not when it is made, and the function
// leaves it in place afterwards.
std::function<void()> AtStatement(const std::string& nameHolds, int n) {
    return [nameHolds, n] {
        ActiveWatch() = {nameHolds, 0, n};
        sqlite3_auto_extension(WatchEntry());
    };
}

// Reports of another kind, or with a total of 0, do not match, which also avoids dividing by zero.
// With `percent` 25, a report of 30 out of 120 is the first value that matches for that total.
std::function<bool(const SeenReport&)> AtShareFrom(double percent) {
    return [percent](const SeenReport& r) {
        if (r.kind != 1) return false;
        const double total = r.Parsed()["total"].asDouble();
        return total > 0 && r.current / total * 100 >= percent;
    };
}

// Finished values of 10, 50 and 100 give five points: the start, two progress reports, the last
// progress report and the end. Only the end point is `final`, meaning that the whole output must
// already be in place when the process ends there.
std::vector<KillPoint> AtEveryReport(const ProgressRecord& finished) {
    std::vector<KillPoint> points = {{"at the start report", AtStartReport(), false}};
    const std::vector<double> values = finished.Values();
    for (size_t i = 0; i < values.size(); ++i)
        points.push_back({i + 1 == values.size() ? "at the last progress report" : "at a progress report",
                          AtReportFrom(values[i]), false});
    points.push_back({"at the end report", AtEndReport(), true});
    return points;
}

void ExpectKilledRunsLeaveWholeOutputs(
    const KilledRequest& request, const std::function<std::vector<KillPoint>(const ProgressRecord& finished)>& points) {
    for (const fs::path& folder : request.writes) fs::remove_all(folder);
    request.setUp();
    ProgressRecord progress;
    std::string finishedOutput;
    ASSERT_EQ(RunWithSystemTemp(request, progress, finishedOutput), 0u) << "the run to its end";
    // A copy is needed because `progress` is handed to the later runs as well.
    const ProgressRecord finished = progress;
    // Each store the finished run wrote is read alone over its own tables.
    StoreTables stores;
    for (const fs::path& folder : request.writes) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // is_regular_file follows links, so the second test is what keeps linked stores out,
            // as ReadFolder reads those by their target.
            if (it->is_regular_file() && !it->is_symlink() && IsSqliteStore(it->path())) {
                const std::string name = fs::relative(it->path(), folder).string();
                stores[name] = TablesOf(it->path());
                const std::vector<std::string> read = ReadAlone(it->path(), stores[name]);
                ASSERT_FALSE(read.empty());
                ASSERT_EQ(read[0], "ok") << name << " of the finished run";
            }
        }
    }
    const std::vector<Reading> whole = ReadWrites(request, stores);

    for (const KillPoint& point : points(finished)) {
        SCOPED_TRACE(point.when);
        for (const fs::path& folder : request.writes) fs::remove_all(folder);
        request.setUp();
        // Taken after setUp, so files it puts into the output folders count as present before the
        // run. They are read by hash: a run killed before its end must leave them byte for byte.
        const std::vector<Reading> before = ReadWrites(request);
        const Reading outside = Outside(request);
        std::string ignored;
        const int status = RunEndedAt(point, progress, [&request, &progress, &ignored] {
            return RunWithSystemTemp(request, progress, ignored);
        });
        // Without this check a kill point that is not reached would let the run finish, and the
        // comparisons below would test the wrong state.
        ASSERT_EQ(status, kEndedByTest) << "the run was not ended there";

        for (size_t i = 0; i < request.writes.size(); ++i) {
            SCOPED_TRACE(request.writes[i].string());
            if (point.final)
                EXPECT_EQ(Changes(FinalFiles(whole[i]), FinalFiles(ReadFolder(request.writes[i], stores))), "")
                    << "under a final name, against the finished run's files";
            else
                EXPECT_EQ(Changes(FinalFiles(before[i]), FinalFiles(ReadFolder(request.writes[i]))), "")
                    << "under a final name, against what was there before the run";
        }
        // A private copy of a source store the run was reading may lie in the
        // system's temporary folder: the next run clears it.
        Reading outsideNow = Outside(request);
        // Only entries that are new below the temporary folder are forgiven; one that was there
        // before must still read the same. The check after the next run makes no such allowance.
        for (auto it = outsideNow.begin(); it != outsideNow.end();)
            it = it->first.rfind(kSystemTemp + "/", 0) == 0 && !outside.count(it->first) ? outsideNow.erase(it)
                                                                                          : std::next(it);
        EXPECT_EQ(Changes(outside, outsideNow), "") << "outside the request's folders, after the kill";

        // The next run.
        const std::vector<Reading> left = ReadWrites(request);
        const size_t logStart = LogSize();
        std::string output;
        const uint32_t code = RunWithSystemTemp(request, progress, output);
        // An `afterFinished` other than 0 is the code with which a run refuses when the finished
        // output is already there. With 0, the next run must succeed from this state too.
        if (point.final && request.afterFinished != 0) {
            EXPECT_EQ(code, request.afterFinished) << LogSince(logStart);
            EXPECT_EQ(output, "") << "a refusal hands out nothing";
            // Working files and folders are compared here too, so a refusal may not even tidy up.
            const std::vector<Reading> after = ReadWrites(request);
            for (size_t i = 0; i < request.writes.size(); ++i)
                EXPECT_EQ(Changes(left[i], after[i]), "") << request.writes[i] << ", after the refusal";
        } else {
            ASSERT_EQ(code, 0u) << LogSince(logStart);
            EXPECT_EQ(output, finishedOutput);
            // Compared without FinalFiles, so working files left by the killed run must be gone
            // unless the finished run also had them.
            const std::vector<Reading> after = ReadWrites(request, stores);
            for (size_t i = 0; i < request.writes.size(); ++i)
                EXPECT_EQ(Changes(whole[i], after[i]), "") << request.writes[i] << ", against the finished run's";
        }
        EXPECT_EQ(Changes(outside, Outside(request)), "") << "outside the request's folders, after the next run";
    }
}

}  // namespace testsupport
