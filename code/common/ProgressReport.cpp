#include "common/ProgressReport.h"

#include <json/json.h>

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
