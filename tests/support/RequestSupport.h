// What the request tests share: the progress recorder every test hands in as
// the host's callback (it keeps each report's kind, text and "current", and asks
// for a stop as a host's second thread would, at the N-th progress report or at
// the start), the check of the shape the host must see, the running of a
// WhatsApp request block as the host does it, and a run in a child process that
// the test ends as a kill would.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

namespace testsupport {

// One report as the host's callback was handed it.
struct SeenReport {
    int32_t kind = 0;  // 0 start, 1 progress, 2 end
    std::string text;  // byte for byte
    double current = 0;
    Json::Value Parsed() const {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
        return value;
    }
};

// What the callback saw of one run, and when it asks for a stop: at the
// `stopAt`-th progress report (kind 1, counted from 1; -1: never), or at the start
// report with `stopAtStart`. `onReport`, when set, sees every report once it is
// kept (for a stop or a change of the files that hangs on the values reported).
struct ProgressRecord {
    std::vector<SeenReport> reports;
    int stopAt = -1;
    bool stopAtStart = false;
    std::function<void(const SeenReport&)> onReport;

    std::vector<int32_t> Kinds() const {
        std::vector<int32_t> kinds;
        for (const SeenReport& report : reports) kinds.push_back(report.kind);
        return kinds;
    }
    // The "current" of every progress report (kind 1).
    std::vector<double> Values() const {
        std::vector<double> values;
        for (const SeenReport& report : reports)
            if (report.kind == 1) values.push_back(report.current);
        return values;
    }
    // The "current" of every report, start and end included.
    std::vector<double> Currents() const {
        std::vector<double> currents;
        for (const SeenReport& report : reports) currents.push_back(report.current);
        return currents;
    }
};

inline ProgressRecord*& CurrentProgressRecord() {
    static ProgressRecord* record = nullptr;
    return record;
}

// The callback the tests hand in: every report goes to the record that a
// RecordingProgress put in place (none: the report is only checked to be JSON).
inline int32_t RecordProgress(int32_t kind, const char* text, uint32_t length) {
    SeenReport report{kind, std::string(text, length), 0};
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(report.text, value)) << report.text;
    report.current = value["current"].asDouble();
    ProgressRecord* record = CurrentProgressRecord();
    if (!record) return 0;
    record->reports.push_back(report);
    if (kind == 0 && record->stopAtStart) RunState::Set(RunState::kStopRequested);
    if (kind == 1 && record->stopAt >= 0 &&
        std::count_if(record->reports.begin(), record->reports.end(),
                      [](const SeenReport& r) { return r.kind == 1; }) == record->stopAt)
        RunState::Set(RunState::kStopRequested);
    if (record->onReport) record->onReport(record->reports.back());
    return 0;
}

// Puts `record` (emptied of earlier reports, its stop settings kept) behind
// RecordProgress while it lives; the one before it comes back after. A null
// record changes nothing.
class RecordingProgress {
public:
    explicit RecordingProgress(ProgressRecord* record) : before_(CurrentProgressRecord()) {
        if (!record) return;
        record->reports.clear();
        CurrentProgressRecord() = record;
    }
    explicit RecordingProgress(ProgressRecord& record) : RecordingProgress(&record) {}
    ~RecordingProgress() { CurrentProgressRecord() = before_; }
    RecordingProgress(const RecordingProgress&) = delete;
    RecordingProgress& operator=(const RecordingProgress&) = delete;

private:
    ProgressRecord* before_;
};

// Runs a filled request block through RestoreWhatsApp (RestoreWhatsAppBusiness
// with `business`). With `progress`, its reports are kept there (with the stop it
// asks for); with `output`, the text the request returns is kept there. The
// returned data is released as the host releases it.
inline uint32_t RunWhatsAppRequest(RestoreParam& request, bool business, std::string* output = nullptr,
                                   ProgressRecord* progress = nullptr) {
    RecordingProgress recording(progress);
    if (progress) request.progress = &RecordProgress;
    const uint32_t code = business ? RestoreWhatsAppBusiness(&request) : RestoreWhatsApp(&request);
    if (output) output->assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
    FreeRestoreData(&request);
    return code;
}

// What the host must see of every request: one start report first, one end
// report last, and between them values that only rise (the frame lets through at
// most one report per whole percent).
inline void ExpectRequestProgressShape(const ProgressRecord& record) {
    const std::vector<int32_t> kinds = record.Kinds();
    const std::vector<double> values = record.Values();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), 0);
    EXPECT_EQ(kinds.back(), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << "report " << i;
}

// The exit status of a child process that the test ended itself.
constexpr int kEndedByTest = 77;

// Ends the calling process at once, as a kill does: no destructor, no clean-up,
// nothing flushed. Called in a child of RunInChild (from a progress report, say).
[[noreturn]] inline void EndProcessNow() { ::_exit(kEndedByTest); }

// Runs `work` in a child process and waits for it: kEndedByTest when the child
// was ended by EndProcessNow, else the exit status `work` gave (its return
// value), -1 when it ended any other way.
inline int RunInChild(const std::function<int()>& work) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A moment of a request at which a test ends the child process running it:
// the progress report `at` picks, or, with `at` null, a moment that a hook of
// the test marks (no report does): the point's own `arm`, set in the child
// before the run, or the hook the run is given.
struct KillPoint {
    const char* when;
    std::function<bool(const SeenReport&)> at;
    bool final;  // the request's output has its final names by then
    std::function<void()> arm = nullptr;
};
inline std::function<bool(const SeenReport&)> AtStartReport() {
    return [](const SeenReport& r) { return r.kind == 0; };
}
// The first progress report at or past `value`.
inline std::function<bool(const SeenReport&)> AtReportFrom(double value) {
    return [value](const SeenReport& r) { return r.kind == 1 && r.current >= value; };
}
inline std::function<bool(const SeenReport&)> AtEndReport() {
    return [](const SeenReport& r) { return r.kind == 2; };
}

// Runs `run` (a request whose reports go to `progress`) in a child process
// that is ended at `point`; `armHook` sets the hook that ends it where `point`
// names no report. The child's status: kEndedByTest when it was ended there.
inline int RunEndedAt(const KillPoint& point, ProgressRecord& progress, const std::function<uint32_t()>& run,
                      const std::function<void()>& armHook = nullptr) {
    return RunInChild([&] {
        if (point.at) {
            progress.onReport = [&point](const SeenReport& r) {
                if (point.at(r)) EndProcessNow();
            };
        } else if (point.arm) {
            point.arm();
        } else if (armHook) {
            armHook();
        }
        return run() == 0 ? 0 : 1;
    });
}

}  // namespace testsupport
