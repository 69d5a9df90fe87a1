// The writing half of a LINE conversion: writes the other platform's LINE
// stores from a filled LineData::Store. The driver owns the converter and the
// store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
    LineData::Store* store_;
    ProgressHandle progress_;
    bool initialized_ = false;
    std::string out_folder_;
};
