// Progress messages to the host. A handle is the address of the request
// function's own copy of the host's callback; a null copy means silence.
#pragma once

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

// Progress that only rises and says each whole percent once: a report that
// falls below, or stays within the whole percent of, the one sent before is
// not sent. The start and end reports always go out.
class RisingProgress {
public:
    explicit RisingProgress(ProgressHandle handle = nullptr) : handle_(handle) {}
    void Start(double total, double current);   // kind 0
    void Update(double total, double current);  // kind 1, when it reaches a new whole percent
    void Finish(double total, double current);  // kind 2

private:
    ProgressHandle handle_;
    double lastPercent_ = -1;
};
