/*
 * Runs one LINE conversion in either direction through the same fixed sequence. Each public entry
 * picks a parser type and a lambda that builds the opposite platform's converter. RunDirection
 * holds the store both work on and lends them its address: the parser fills it, the converter
 * writes from it. RunLineConversion sees only the two base classes and knows the direction by
 * nothing but the driver name it logs.
 */
#include "custom_src/line/LineController.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/line/AndroidLineDaraConverter.h"
#include "custom_src/line/AndroidLineDataParser.h"
#include "custom_src/line/IosLineDataConverter.h"
#include "custom_src/line/IosLineDataParser.h"

// A step's failure code goes back unchanged and ends the run there, without
// ProgressReport::Finish. The first stop check comes before ProgressReport::Start, so a run
// stopped that early starts no progress.
uint32_t RunLineConversion(const char* driver, LineDataParser& parser, const LineConverterFactory& makeConverter,
                           ProgressHandle progress) {
    if (RunState::ShouldStop(driver)) return ResultCode::kStopped;
    ProgressReport::Start(progress, 100, 0);

    // The milestone texts are the same in both directions: the host's log
    // readers look for them.
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Init parser begin ---");
    uint32_t result = parser.Init();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(driver, LogLevel::kError, "Parser init failed");
        return result;
    }
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Init parser success ---");
    ProgressReport::Update(progress, 100, 5);

    if (RunState::ShouldStop(driver)) return ResultCode::kStopped;
    // This text also appears when the source is iOS; the driver name tells the two directions
    // apart.
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Parser android line begin ---");
    result = parser.Parse();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(driver, LogLevel::kError, "Parser parse failed");
        return result;
    }
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Parser android line success ---");
    ProgressReport::Update(progress, 100, 35);

    if (RunState::ShouldStop(driver)) return ResultCode::kStopped;
    // Local to this function, so every return below destroys the converter while the caller's
    // parser is still alive. That order matters when a parser streams its messages: the store's
    // message_source must outlive the writer.
    std::unique_ptr<LineDataConverter> converter = makeConverter();
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Init converter begin ---");
    result = converter->Init();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(driver, LogLevel::kError, "Converter init failed");
        return result;
    }
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Init converter success ---");
    ProgressReport::Update(progress, 100, 40);

    if (RunState::ShouldStop(driver)) return ResultCode::kStopped;
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Convert line to iOS begin ---");
    result = converter->Convert();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(driver, LogLevel::kError, "Converter convert failed");
        return result;
    }
    FW_LOG_AS(driver, LogLevel::kFlow, "--- Convert line to iOS success ---");
    // No stop check follows Convert, so a stop asked for after it has succeeded no longer changes
    // the result.
    ProgressReport::Finish(progress, 100, 100);
    return ResultCode::kSuccess;
}

namespace {

// One direction: a store on this stack, its parser, and a converter over the
// same store once the parse has succeeded.
template <typename Parser, typename MakeConverter>
uint32_t RunDirection(const char* driver, const std::string& in_folder, ProgressHandle progress,
                      const MakeConverter& makeConverter) {
    // Declared before the parser, which keeps a pointer to it: locals end in reverse order, so the
    // store goes last.
    LineData::Store store;
    Parser parser(&store, progress, in_folder);
    // Capturing by reference is enough, as the factory is called only during this call, while
    // store and makeConverter still exist.
    return RunLineConversion(driver, parser, [&] { return makeConverter(&store); }, progress);
}

}  // namespace

// A LINE conversion reads no temporary folder and leaves the output fields
// alone.
uint32_t RestoreAndroid2IosLine(const std::string& in_folder, const std::string& out_folder,
                                const std::string& /*temp_folder*/, char** /*out_data*/, int32_t* /*out_len*/,
                                ProgressHandle progress) {
    return RunDirection<AndroidLineDataParser>("RestoreAndroid2IosLine", in_folder, progress,
                                               [&](LineData::Store* store) {
                                                   return std::make_unique<IosLineDataConverter>(store, out_folder,
                                                                                                 progress);
                                               });
}

uint32_t RestoreIos2AndroidLine(const std::string& in_folder, const std::string& out_folder,
                                const std::string& /*temp_folder*/, char** /*out_data*/, int32_t* /*out_len*/,
                                ProgressHandle progress) {
    return RunDirection<IosLineDataParser>("RestoreIos2AndroidLine", in_folder, progress,
                                           [&](LineData::Store* store) {
                                               return std::make_unique<AndroidLineDaraConverter>(store, in_folder,
                                                                                                 out_folder, progress);
                                           });
}
