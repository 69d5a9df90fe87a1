// The call tables of the Android store: the missed-call rows of missed-call
// messages (written by the message step) and the conversion of a WhatsApp
// call-history archive of an iOS backup (a keyed-archive property list), which
// no step of the conversion runs.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Row.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// The calls of the archive at `archivePath`, from its last record to its
// first, into "call_log" and, for group calls, "call_log_participant_v2"; a
// record whose first participant has no "jid" row is left out. 1308 when the
// path names nothing; 0 for a file that holds no call list; else 0 or the first
// failing insert's code (every record is still tried).
uint32_t ConvertCallsLog(const std::string& archivePath, const JidRowIds& jidRowIds, AndroidWriters& android);
// The "call_log" row of a call row; `rowId` receives its _id. 0 or 1306.
uint32_t InsertAndroidCallLog(AndroidWriters& android, const SQLite3Row& call, int64_t& rowId);
uint32_t InsertAndroidCallLogParticipant(AndroidWriters& android, int64_t callRowId, int32_t jidRowId,
                                         int32_t callResult);
// The "missed_call_logs" row of the missed-call message written as
// `messageRowId`, and one participant row per JID its "data" lists after its
// first ";" (comma-separated). 0 or 1306.
uint32_t InsertAndroidMissedCallLogs(AndroidWriters& android, const SQLite3Row& message, int64_t messageRowId);
uint32_t InsertAndroidMissedCallLogParticipant(AndroidWriters& android, int64_t missedCallRowId,
                                               const std::string& data);

}  // namespace LegacyIos2An
