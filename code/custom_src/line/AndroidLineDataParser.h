// The Android LINE reader: fills a LineData::Store from naver_line.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"
#include "custom_src/line/LineDataParser.h"

class AndroidLineDataParser : public LineDataParser {
public:
    AndroidLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder);

    uint32_t Init() override;
    uint32_t Parse() override;

private:
    SQLite3Wrapper msg_db_;
};
