// The two LINE conversions: a parser reads the source platform's LINE stores
// into a LineData::Store, then a converter writes the target platform's
// stores from it. Android to iOS writes Line.sqlite, UnifiedGroup.sqlite and
// the attachment map; iOS to Android writes naver_line and its map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ProgressReport.h"
#include "custom_src/line/LineDataConverter.h"
#include "custom_src/line/LineDataParser.h"

// Both drivers take the request's folders, the addresses of its output fields
// and its progress handle. A LINE conversion reads no temporary folder and
// leaves the output fields as they are (the request emptied them). Result:
// 0, the code of the failing step, or 1315 when a stop was asked for.
uint32_t RestoreAndroid2IosLine(const std::string& in_folder, const std::string& out_folder,
                                const std::string& temp_folder, char** out_data, int32_t* out_len,
                                ProgressHandle progress);
uint32_t RestoreIos2AndroidLine(const std::string& in_folder, const std::string& out_folder,
                                const std::string& temp_folder, char** out_data, int32_t* out_len,
                                ProgressHandle progress);

// The pipeline both drivers run, logged under `driver`: stop check, progress
// start (0), parser Init (5), Parse (35), then the converter `makeConverter`
// builds, Init (40), Convert, progress end (100); a stop check before each
// step. The converter is built only after a successful parse, so a failed or
// stopped parse writes nothing, and it is destroyed before this returns.
using LineConverterFactory = std::function<std::unique_ptr<LineDataConverter>()>;
uint32_t RunLineConversion(const char* driver, LineDataParser& parser, const LineConverterFactory& makeConverter,
                           ProgressHandle progress);
