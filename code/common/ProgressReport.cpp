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

void ProgressReport::Send(ProgressHandle handle, int32_t kind, const std::string& text) {
    if (!handle || !*handle) return;
    (*handle)(kind, text.c_str(), static_cast<uint32_t>(text.size()));
}

// Without a callback no text is built: a merge reports twice per chat.
void ProgressReport::Start(ProgressHandle handle, double total, double current) {
    if (handle && *handle) Send(handle, 0, MakeProgressJson(total, current));
}

void ProgressReport::Update(ProgressHandle handle, double total, double current) {
    if (handle && *handle) Send(handle, 1, MakeProgressJson(total, current));
}

void ProgressReport::Finish(ProgressHandle handle, double total, double current) {
    if (handle && *handle) Send(handle, 2, MakeProgressJson(total, current));
}

namespace {
double WholePercent(double total, double current) {
    return total > 0 ? std::floor(current / total * 100.0) : 0.0;
}
}  // namespace

void RisingProgress::Start(double total, double current) {
    lastPercent_ = WholePercent(total, current);
    ProgressReport::Start(handle_, total, current);
}

void RisingProgress::Update(double total, double current) {
    const double percent = WholePercent(total, current);
    // A NaN is no progress: it compares as neither above nor below.
    if (!(percent > lastPercent_)) return;
    lastPercent_ = percent;
    ProgressReport::Update(handle_, total, current);
}

void RisingProgress::Finish(double total, double current) {
    lastPercent_ = WholePercent(total, current);
    ProgressReport::Finish(handle_, total, current);
}
