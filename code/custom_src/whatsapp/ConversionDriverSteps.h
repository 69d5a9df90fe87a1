// What the two WhatsApp conversion drivers (Android to iOS, iOS to Android) do
// alike: log names, stop checks, the steps of their set-up and the batch loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/ProgressReport.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"

namespace ConversionDriverSteps {

// "<driver's log name>::<operation>".
std::string Name(const char* logName, const char* operation);

// Whether a stop was asked for; logged under the operation's name when it was.
bool StopRequested(const char* logName, const char* operation);

// One step of _InitObjectResource: 1315 when a stop was asked for before it,
// else the step's code (with `failure` logged under `name` when it is not 0);
// on success the progress moves to `progress` percent.
uint32_t SetUpStep(const char* logName, const std::string& name, const std::function<uint32_t()>& step,
                   const char* failure, ProgressHandle progress, double percent);

// The batch loop of _RunRestore: while the data manager's offset is below its
// total, a stop check, `read`, a stop check, `write` and `afterBatch` (may be
// empty). 0, 1315, or the first failing code (logged as "Convert failed.").
uint32_t RunBatches(const char* logName, const std::string& name, WhatsappDataManager& dm,
                    const std::function<uint32_t()>& read, const std::function<uint32_t()>& write,
                    const std::function<void()>& afterBatch);

// Closes the data manager's stores at the end of a driver: the source, the
// backup's Manifest.db, the Business labels store, and the target, after putting it back into
// write-ahead-log mode, so that a conversion that ended early leaves its rows
// in the same mode as one that ran through. Closing the target checkpoints
// its log into the store file the host copies.
void CloseStores(WhatsappDataManager& dm);

}  // namespace ConversionDriverSteps
