// The RestoreSms request: a fresh working copy of the backup's sms.db in the
// temporary folder, the import of the request text into it, and the write-back
// list that tells the host which files to put back into the backup.
#pragma once

#include <cstdint>

#include "lib_ferrywell.h"
#include "common/ProgressReport.h"

// `request` has passed the request function's argument checks (data, data_len,
// in_folder, out_folder and temp_folder present); its output fields are empty.
// in_folder is the backup whose Manifest.db (when present) names the files,
// out_folder the backup copy holding the store to start from and the new
// attachment files, temp_folder the working folder.
// Returns 0 with the write-back list in out_data/out_len, or a failure code with
// the output fields left empty (1308 when either folder lacks the store).
uint32_t RunRestoreSms(RestoreParam& request, ProgressHandle progress);
