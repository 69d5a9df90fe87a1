// The two line forms every subsystem logs with, through the platform's logger:
//   flow:    "[function](line): message"
//   failure: "---source file---\n[function](line): message"
// The tagged forms use "TidewellSDK"; FW_PLAIN_LOG writes without the tag.
#pragma once

#include "platform/QmLogSDK.h"

constexpr const char* kLogTag = "TidewellSDK";

namespace LogLevel {
constexpr int kTrace = 0;
constexpr int kFlow = 1;
constexpr int kWarning = 2;
constexpr int kError = 3;
}  // namespace LogLevel

// Flow line with the current function's name.
#define FW_LOG(level, fmt, ...) LogEx(kLogTag, (level), "[%s](%d): " fmt, __func__, __LINE__, ##__VA_ARGS__)
// Flow line with an explicit function name (for qualified names such as "Class::Member").
#define FW_LOG_AS(name, level, fmt, ...) LogEx(kLogTag, (level), "[%s](%d): " fmt, (name), __LINE__, ##__VA_ARGS__)
// Failure line with the source file, the current function's name and the line.
#define FW_LOG_FAIL(level, fmt, ...) \
    LogEx(kLogTag, (level), "---%s---\n[%s](%d): " fmt, __FILE__, __func__, __LINE__, ##__VA_ARGS__)
#define FW_LOG_FAIL_AS(name, level, fmt, ...) \
    LogEx(kLogTag, (level), "---%s---\n[%s](%d): " fmt, __FILE__, (name), __LINE__, ##__VA_ARGS__)
// A line with the exact text given, tagged.
#define FW_LOG_RAW(level, fmt, ...) LogEx(kLogTag, (level), fmt, ##__VA_ARGS__)
// A line without the tag.
#define FW_PLAIN_LOG(level, fmt, ...) Log((level), fmt, ##__VA_ARGS__)
