// The call history an iOS WhatsApp backup keeps as a keyed archive (every
// object in the "$objects" array, naming others by UID; object 1 the list of
// call records), read into the values of Android "call_log" rows. Both
// iOS-to-Android converters read it here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/SQLite3Row.h"

class CPListArray;

namespace AnCallArchive {

// One call record of the archive (the UID at `index` of the record list): its
// values under the "call_log" column names (from_me, call_id, timestamp,
// video_call, duration, call_result, bytes_transferred) and its participants
// (JID, outcome) in archive order. False when the record or its date cannot be
// read.
bool ReadCallRecord(const CPListArray& objects, const CPListArray& calls, int32_t index, SQLite3Row& row,
                    std::vector<std::pair<std::string, int32_t>>& participants);

}  // namespace AnCallArchive
