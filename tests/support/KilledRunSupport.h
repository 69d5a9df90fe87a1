// The kill tables of the request suites: a request run to its end once, then
// again in a child process ended at each of a table's moments (RunEndedAt), and
// each time what it left in the folders it writes into checked, and what the
// next run gives.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RequestSupport.h"
#include "TestSupport.h"

namespace testsupport {

// A request as a kill table runs it: where its case lies and writes, how a
// case is laid out and how the request runs.
struct KilledRequest {
    // Holds every folder of a case: nothing below it changes but `writes`.
    fs::path root;
    // The folders the request writes into (out_folder, temp_folder).
    std::vector<fs::path> writes;
    // Lays out a case below `root` as the first run finds it (the folders it
    // writes into removed before): the inputs, and those folders as a host
    // hands them over.
    std::function<void()> setUp;
    // Runs the request once in this process, its reports to `progress`, what
    // it hands the host (its list, its records) kept in `output`.
    std::function<uint32_t(ProgressRecord& progress, std::string& output)> run;
    // What a run gives after a finished one: 0 when it does the job again, or
    // the code with which it refuses to write over a finished output.
    uint32_t afterFinished = 0;
};

// Runs `request` to its end once (it must give 0), then for each moment that
// `points` picks from that run's reports, on a case laid out afresh: the
// request run in a child process ended there, then checked
// - in the folders it writes, under a final name (any but a working
//   "<name>.partial", with its logs): until the outputs are final, only what
//   was there before the run, as it was; from then on every file of the
//   finished run, whole (a store as it reads alone, any other file byte for
//   byte), and no other;
// - below `root`, outside those folders, nothing changed but "system-temp"
//   (the system's temporary folder of every run, where a source store with
//   its log beside it is copied to be read), where a kill may leave the copy
//   it was reading;
// - the next run: the finished run's result, output and folders (whatever
//   the killed run left cleared), or, once the outputs were final and the
//   request refuses to write over them, that refusal with the folders as they
//   were; and below `root`, outside those folders, all as it was before the
//   killed run (a private copy it left cleared).
void ExpectKilledRunsLeaveWholeOutputs(
    const KilledRequest& request, const std::function<std::vector<KillPoint>(const ProgressRecord& finished)>& points);

// For a request of few reports: a moment at each of the finished run's
// reports, the start, every progress report and the end, the outputs final
// only at the end.
std::vector<KillPoint> AtEveryReport(const ProgressRecord& finished);

// The first progress report at or past `percent` of the whole (the report's
// "current" against its "total"), for a request that reports in units of its
// own.
std::function<bool(const SeenReport&)> AtShareFrom(double percent);

// For a request that reports no progress: the SQL statements run on the
// stores whose file name holds `nameHolds`, counted while the object lives
// (each run of a statement, on every connection opened meanwhile).
class StatementCount {
public:
    explicit StatementCount(std::string nameHolds);
    ~StatementCount();
    StatementCount(const StatementCount&) = delete;
    StatementCount& operator=(const StatementCount&) = delete;
    int seen() const;
};
// The arm of a kill point that ends the child at the `n`-th such statement
// (counted from 1), as it begins.
std::function<void()> AtStatement(const std::string& nameHolds, int n);

}  // namespace testsupport
