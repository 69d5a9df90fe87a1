// The iOS LINE reader: fills a LineData::Store from the Line.sqlite and
// UnifiedGroup.sqlite of an iOS backup.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"
#include "custom_src/line/LineDataParser.h"

class IosLineDataParser : public LineDataParser {
public:
    IosLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder);

    uint32_t Init() override;
    uint32_t Parse() override;

private:
    SQLite3Wrapper msg_db_;
    SQLite3Wrapper group_db_;
};
