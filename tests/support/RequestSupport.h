// What the request tests share: the progress callback most of them hand in,
// which keeps the "current" value of every kind-1 report where g_progress
// points (nothing while it is null) and asks for a stop, as a host would, at
// the g_stopAt-th of them; and the running of a WhatsApp request block as the
// host does it.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

namespace testsupport {

inline std::vector<double>* g_progress = nullptr;
inline int g_stopAt = -1;

inline int32_t RecordProgress(int32_t kind, const char* text, uint32_t length) {
    if (!g_progress || kind != 1) return 0;
    Json::Value value;
    Json::Reader().parse(std::string(text, length), value);
    g_progress->push_back(value["current"].asDouble());
    if (g_stopAt >= 0 && static_cast<int>(g_progress->size()) == g_stopAt) RunState::Set(RunState::kStopRequested);
    return 0;
}

// Runs a filled request block through RestoreWhatsApp (RestoreWhatsAppBusiness
// with `business`). With `progress`, its kind-1 reports are kept there (a stop
// asked for at the `stopAt`-th); with `output`, the text the request returns is
// kept there. The returned data is released as the host releases it.
inline uint32_t RunWhatsAppRequest(RestoreParam& request, bool business, std::string* output = nullptr,
                                   std::vector<double>* progress = nullptr, int stopAt = -1) {
    if (progress) {
        request.progress = &RecordProgress;
        progress->clear();
        g_progress = progress;
        g_stopAt = stopAt;
    }
    const uint32_t code = business ? RestoreWhatsAppBusiness(&request) : RestoreWhatsApp(&request);
    if (progress) {
        g_progress = nullptr;
        g_stopAt = -1;
    }
    if (output) output->assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
    FreeRestoreData(&request);
    return code;
}

}  // namespace testsupport
