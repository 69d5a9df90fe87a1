#include "common/ProgressReport.h"

#include <json/json.h>

#include <cmath>

#include "common/JsonHelpers.h"

std::string MakeProgressJson(double total, double current) {
    Json::Value root(Json::objectValue);
    root["total"] = total;
    root["current"] = current;
    if (total != 0) root["ratio"] = current / total;  // a NaN total is "not 0" too
    return JsonToStyledString(root);
}

namespace {

// The gate of the request now running (RequestProgress); inactive between requests.
struct Gate {
    ProgressHandle handle = nullptr;
    bool started = false;  // the start report went out
    int percent = 0;       // the whole percent of the last report let through
    double total = 100;    // the last report's numbers, for the end report
    double current = 0;
    bool workerEnded = false;  // a worker sent its own end report (held back)
    double endTotal = 0;
    double endCurrent = 0;
};

Gate& ActiveGate() {
    static Gate gate;
    return gate;
}

Gate* GateOf(ProgressHandle handle) {
    Gate& gate = ActiveGate();
    return handle && gate.handle == handle ? &gate : nullptr;
}

// The whole percent a report stands for: its share of the total, within 0..100.
int WholePercent(double total, double current) {
    if (!(total > 0) || !(current > 0)) return 0;
    const double share = current / total;
    if (!(share < 1)) return 100;
    return static_cast<int>(std::floor(share * 100 + 1e-9));
}

// The start report, once, in the units of the first report of the request.
void StartOnce(Gate& gate, double total, double current) {
    if (gate.started) return;
    gate.started = true;
    gate.total = total;
    gate.current = current;
    gate.percent = WholePercent(total, current);
    ProgressReport::Send(gate.handle, 0, MakeProgressJson(total, current));
}

}  // namespace

void ProgressReport::Send(ProgressHandle handle, int32_t kind, const std::string& text) {
    if (!handle || !*handle) return;
    (*handle)(kind, text.c_str(), static_cast<uint32_t>(text.size()));
}

// Without a callback no text is built: a merge reports twice per chat.
void ProgressReport::Start(ProgressHandle handle, double total, double current) {
    if (!handle || !*handle) return;
    if (Gate* gate = GateOf(handle)) {
        // A worker's start is the request's when it comes first; later ones
        // (a second phase starting over) only set the scale of what follows.
        if (!gate->started) return StartOnce(*gate, total, current);
        gate->total = total;
        return;
    }
    Send(handle, 0, MakeProgressJson(total, current));
}

void ProgressReport::Update(ProgressHandle handle, double total, double current) {
    if (!handle || !*handle) return;
    if (Gate* gate = GateOf(handle)) {
        StartOnce(*gate, total, 0);
        const int percent = WholePercent(total, current);
        if (percent <= gate->percent) return;
        gate->percent = percent;
        gate->total = total;
        gate->current = current;
    }
    Send(handle, 1, MakeProgressJson(total, current));
}

void ProgressReport::Finish(ProgressHandle handle, double total, double current) {
    if (!handle || !*handle) return;
    if (Gate* gate = GateOf(handle)) {
        // Held back: the request's end report goes when the request ends, once.
        StartOnce(*gate, total, 0);
        gate->workerEnded = true;
        gate->endTotal = total;
        gate->endCurrent = current;
        return;
    }
    Send(handle, 2, MakeProgressJson(total, current));
}

RequestProgress::RequestProgress(ProgressHandle handle) : handle_(handle) {
    Gate& gate = ActiveGate();
    gate = Gate();
    gate.handle = handle;
}

RequestProgress::~RequestProgress() {
    if (!finished_) Finish(false);
    ActiveGate() = Gate();
}

void RequestProgress::Finish(bool success) {
    if (finished_) return;
    finished_ = true;
    Gate& gate = ActiveGate();
    if (gate.handle != handle_) return;
    StartOnce(gate, 100, 0);
    double total = gate.total;
    double current = gate.current;
    if (gate.workerEnded && (success || WholePercent(gate.endTotal, gate.endCurrent) >= gate.percent)) {
        // The worker's own end, as it gave it (a count of nothing has no share).
        total = gate.endTotal;
        current = gate.endCurrent;
    } else if (success) {
        if (!(total > 0)) total = 100;
        current = total;
    }
    ActiveGate() = Gate();
    ProgressReport::Send(handle_, 2, MakeProgressJson(total, current));
}
