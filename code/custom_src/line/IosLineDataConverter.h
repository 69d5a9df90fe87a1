// The iOS LINE writer: writes Line.sqlite, UnifiedGroup.sqlite and the
// attachment map from a filled LineData::Store.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"
#include "custom_src/line/LineDataConverter.h"

class IosLineDataConverter : public LineDataConverter {
public:
    IosLineDataConverter(LineData::Store* store, const std::string& out_folder, ProgressHandle progress);

    uint32_t Init() override;
    uint32_t Convert() override;

private:
    SQLite3Wrapper msg_db_;
    SQLite3Wrapper group_db_;
};
