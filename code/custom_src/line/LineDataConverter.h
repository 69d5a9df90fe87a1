// The writing half of a LINE conversion: writes the other platform's LINE
// stores from a filled LineData::Store. The driver owns the converter and the
// store.
//
// Every file a converter writes into the output folder goes there under a
// working name (`outputs_`) and takes its own name only in the last step of a
// conversion that succeeded, so that a stopped, failed or disk-full conversion
// leaves the output folder as it found it, an earlier run's output included.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/OutputStage.h"
#include "common/ProgressReport.h"
#include "custom_src/line/LineData.h"

class LineDataConverter {
public:
    LineDataConverter(LineData::Store* store, ProgressHandle progress, std::string out_folder)
        : store_(store), progress_(progress), out_folder_(std::move(out_folder)) {}
    virtual ~LineDataConverter() = default;
    LineDataConverter(const LineDataConverter&) = delete;
    LineDataConverter& operator=(const LineDataConverter&) = delete;

    // Creates the target stores. Clears `initialized_` when it starts and sets
    // it when it succeeds. A result code (0 success).
    virtual uint32_t Init() = 0;
    // Writes the target stores; 1316 when Init has not succeeded.
    virtual uint32_t Convert() = 0;

protected:
    // Whether a converted file may take the place `path` when the conversion is
    // done. A store (`store`: with its "-wal", "-shm" and "-journal") only
    // replaces regular files there, an earlier run's; any other file replaces
    // whatever is not a folder (a link is replaced, never written through).
    // Anything else is someone's data and stays as it is: false, with a line
    // naming it, before anything is written.
    static bool _PlaceFree(const char* caller, const std::string& path, bool store);
    // The last step of a conversion, once its stores are closed: 1315 when a
    // stop was asked for (nothing takes its name), else every staged file takes
    // its own; 1317 when one cannot.
    uint32_t _PublishOutputs(const char* caller);

    LineData::Store* store_;
    ProgressHandle progress_;
    bool initialized_ = false;
    std::string out_folder_;
    // Declared before the derived converters' connections, so it is destroyed
    // after them: a store is closed before its working file goes.
    OutputStage outputs_;
};
