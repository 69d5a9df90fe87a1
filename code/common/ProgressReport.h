// Progress messages to the host. A handle is the address of the request
// function's own copy of the host's callback; a null copy means silence.
#pragma once

#include <cstdint>
#include <string>

#include "lib_ferrywell.h"

using ProgressHandle = const ProgressCallback*;

// {"current", "ratio", "total"} as doubles, three-space indentation; "ratio" only
// when total != 0.
std::string MakeProgressJson(double total, double current);

struct ProgressReport {
    static void Start(ProgressHandle handle, double total, double current);
    static void Update(ProgressHandle handle, double total, double current);
    static void Finish(ProgressHandle handle, double total, double current);
    // Sends an already built text with the given kind when a callback is set.
    static void Send(ProgressHandle handle, int32_t kind, const std::string& text);
};

// What the host sees of one request's progress, whatever its workers send: one
// start report (kind 0; the first report of the request, or 0 of 100 for a request
// that sends none), then reports (kind 1) whose share of the whole only rises, at
// most one for each whole percent, and one end report (kind 2) when it ends (the
// last total, all of it done on a success, as far as it came otherwise). The
// workers keep their own numbers (a percentage, or a count of messages against the
// number asked for); their later start reports and their end reports are folded
// into the request's. One request runs at a time, so one gate serves the process;
// reports through any other handle pass as sent.
class RequestProgress {
public:
    explicit RequestProgress(ProgressHandle handle);
    ~RequestProgress();  // ends as a failure when Finish was not called
    RequestProgress(const RequestProgress&) = delete;
    RequestProgress& operator=(const RequestProgress&) = delete;

    void Finish(bool success);

private:
    ProgressHandle handle_;
    bool finished_ = false;
};
