// The free-function iOS-to-Android conversion of WhatsApp and WhatsApp
// Business histories: reads ChatStorage.sqlite of an iTunes-style iOS backup
// (flat, in two-character folders, or under "Snapshot") and writes a new
// msgstore.db of the legacy Android layout into the output folder, all of its
// rows in one transaction, with the list of media files for the host. The
// backup is only read. No exported function calls these entries; the developer
// tool ferrywell_legacy runs them.
#pragma once

#include <cstdint>
#include <string>

#include "common/ProgressReport.h"

// `resourceFolder` holds the five thumbnail templates ("broadcast_info",
// "multcard_info", "system_message_info", "undownload_info", "media_new_info");
// `ignored` is not read. On success (0) *outData receives {"media_restore":
// [...]} (or null there) in a heap buffer of exactly *outLen bytes without a
// terminating zero, released with std::free. Otherwise 1303 (an empty
// argument), 1308 (no store, no output folder), 1300 (a store that does not
// open), 1313 (a msgstore.db is already there, or the new one cannot be
// made), 1315 (stopped), 1310 (the store cannot be put in place), or the
// failing step's code. The store is written as "msgstore.db.partial" and takes
// its name on success only: any other outcome leaves the output folder as it
// was (what a killed run left under the working name goes at the next run).
uint32_t WhatsAppiOSToAndroid(const std::string& backupFolder, const std::string& outFolder,
                              const std::string& resourceFolder, void* ignored, char** outData, int32_t* outLen,
                              ProgressHandle progress);
uint32_t WhatsAppBusinessiOSToAndroid(const std::string& backupFolder, const std::string& outFolder,
                                      const std::string& resourceFolder, void* ignored, char** outData,
                                      int32_t* outLen, ProgressHandle progress);

namespace LegacyIos2An {
// Progress (kind 1) of the running conversion, also in the log.
void RestoreProgressingIosToAn(double total, double current);
}  // namespace LegacyIos2An
