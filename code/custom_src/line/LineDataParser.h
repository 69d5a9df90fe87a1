// The reading half of a LINE conversion: fills a LineData::Store from one
// platform's LINE stores. The driver owns the parser and the store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/ProgressReport.h"
#include "custom_src/line/LineData.h"

class LineDataParser {
public:
    LineDataParser(LineData::Store* store, ProgressHandle progress, std::string in_folder)
        : store_(store), progress_(progress), in_folder_(std::move(in_folder)) {}
    virtual ~LineDataParser() = default;
    LineDataParser(const LineDataParser&) = delete;
    LineDataParser& operator=(const LineDataParser&) = delete;

    // Opens the source stores. A result code (0 success).
    virtual uint32_t Init() = 0;
    // Fills the store. A result code (0 success).
    virtual uint32_t Parse() = 0;

protected:
    LineData::Store* store_;
    ProgressHandle progress_;
    std::string in_folder_;
};
