// The Android LINE writer: writes naver_line and the attachment map from a
// filled LineData::Store.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"
#include "custom_src/line/LineDataConverter.h"

class AndroidLineDaraConverter : public LineDataConverter {
public:
    AndroidLineDaraConverter(LineData::Store* store, const std::string& in_folder, const std::string& out_folder,
                             ProgressHandle progress);

    uint32_t Init() override;
    uint32_t Convert() override;

private:
    SQLite3Wrapper msg_db_;
    SQLite3Wrapper manifest_db_;
    std::string backup_folder_;
};
