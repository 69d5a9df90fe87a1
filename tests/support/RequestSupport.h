// What the request tests share: the progress callback most of them hand in,
// which keeps the "current" value of every kind-1 report where g_progress
// points (nothing while it is null) and asks for a stop, as a host would, at
// the g_stopAt-th of them; and the running of a WhatsApp request block as the
// host does it.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

namespace testsupport {

inline std::vector<double>* g_progress = nullptr;
inline int g_stopAt = -1;
// The kind of every report while g_progress is set (start, progress, end).
inline std::vector<int32_t> g_kinds;

inline int32_t RecordProgress(int32_t kind, const char* text, uint32_t length) {
    if (g_progress) g_kinds.push_back(kind);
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
        g_kinds.clear();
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

// What the host must see of every request: one start report first, one end
// report last, and between them values that only rise (the frame lets through at
// most one report per whole percent).
inline void ExpectRequestProgressShape(const std::vector<int32_t>& kinds, const std::vector<double>& values) {
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), 0);
    EXPECT_EQ(kinds.back(), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << "report " << i;
}

}  // namespace testsupport
