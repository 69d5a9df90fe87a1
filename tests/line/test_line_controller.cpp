// The LINE pipeline both drivers run: its order, progress, stop checks and
// the codes it passes on, with parsers and converters that only record.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "RequestSupport.h"
#include "TestSupport.h"
#include "custom_src/RunState.h"
#include "custom_src/line/LineController.h"

namespace {

using testsupport::ProgressRecord;
using testsupport::RecordProgress;
using testsupport::SeenReport;

// Points to the call list of the current run. RunWith sets it before it creates a fake, because
// the fakes write through it without a null check.
std::vector<std::string>* g_calls = nullptr;
// A stop is asked for when this call is made ("" for none).
std::string g_stopAt;

// The stop is only requested here: the step that made the call still finishes and returns its
// code, so it is up to the pipeline to notice the request afterwards.
void Call(const std::string& name) {
    g_calls->push_back(name);
    if (name == g_stopAt) RunState::Set(RunState::kStopRequested);
}

// Does no parsing; it records its calls and returns the codes it was given, so a test can make
// either step fail.
class FakeParser : public LineDataParser {
public:
    FakeParser(LineData::Store* store, ProgressHandle progress, uint32_t initCode, uint32_t parseCode)
        : LineDataParser(store, progress, "in"), initCode_(initCode), parseCode_(parseCode) {}
    uint32_t Init() override { return Call("parser.Init"), initCode_; }
    uint32_t Parse() override {
        Call("parser.Parse");
        // Sent before the code is returned, so the 20 shows up in the expected progress even when
        // the parse fails.
        ProgressReport::Update(progress_, 100, 20);
        return parseCode_;
    }

private:
    uint32_t initCode_, parseCode_;
};

// Records its construction and destruction as well as its steps, which lets the tests check when
// the pipeline builds the converter and that it is released.
class FakeConverter : public LineDataConverter {
public:
    FakeConverter(LineData::Store* store, ProgressHandle progress, uint32_t initCode, uint32_t convertCode)
        : LineDataConverter(store, progress, "out"), initCode_(initCode), convertCode_(convertCode) {
        Call("converter built");
    }
    ~FakeConverter() override { g_calls->push_back("converter destroyed"); }
    uint32_t Init() override { return Call("converter.Init"), initCode_; }
    uint32_t Convert() override { return Call("converter.Convert"), convertCode_; }

private:
    uint32_t initCode_, convertCode_;
};

struct PipelineRun {
    uint32_t result;
    ProgressRecord events;
    std::vector<std::string> calls;
};

// Runs the pipeline once with the given return codes, where 0 means success. stopAt requests a
// stop during the named call, stopFirst before the pipeline starts.
PipelineRun RunWith(uint32_t parserInit, uint32_t parse, uint32_t converterInit, uint32_t convert,
            const std::string& stopAt = std::string(), bool stopFirst = false) {
    PipelineRun run;
    testsupport::RecordingProgress recording(run.events);
    g_calls = &run.calls;
    g_stopAt = stopAt;
    // Set before the pipeline is entered, since a stop that is already pending must be seen ahead
    // of the first step.
    RunState::Set(stopFirst ? RunState::kStopRequested : RunState::kRunning);
    // Kept in a named variable because its address is handed to the parser, the converter and the
    // pipeline, so it must outlive all three.
    const ProgressCallback callback = &RecordProgress;
    LineData::Store store;
    FakeParser parser(&store, &callback, parserInit, parse);
    // The converter is passed as a factory, not as an object, so "converter built" is recorded
    // only if and when the pipeline asks for it.
    run.result = RunLineConversion(
        "RestoreAndroid2IosLine", parser,
        [&] { return std::make_unique<FakeConverter>(&store, &callback, converterInit, convert); }, &callback);
    // Clears a stop left over from this run, as the state is global and would otherwise carry into
    // later tests.
    RunState::Set(RunState::kIdle);
    return run;
}


}  // namespace

TEST(LineController, ASuccessfulRunStartsAndEndsOnceWithGrowingProgress) {
    // Taken before the run, so that LogSince returns only what this run logs.
    const size_t offset = testsupport::LogSize();
    const PipelineRun run = RunWith(0, 0, 0, 0);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.calls, (std::vector<std::string>{"parser.Init", "parser.Parse", "converter built", "converter.Init",
                                                   "converter.Convert", "converter destroyed"}));
    // Stops the test on a wrong count, because front() and back() need a list that is not empty.
    ASSERT_EQ(run.events.reports.size(), 6u);
    EXPECT_EQ(run.events.reports.front().kind, 0);
    EXPECT_EQ(run.events.reports.back().kind, 2);
    // Of these values only the 20 is sent by a fake's own code, from FakeParser::Parse.
    EXPECT_EQ(run.events.Currents(), (std::vector<double>{0, 5, 20, 35, 40, 100}));
    const std::string log = testsupport::LogSince(offset);
    for (const char* line : {"[RestoreAndroid2IosLine]", "--- Init parser begin ---", "--- Parser android line success ---",
                             "--- Init converter success ---", "--- Convert line to iOS success ---"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(LineController, EachStepsFailureIsReturnedAndEndsTheRun) {
    struct Case {
        uint32_t parserInit, parse, converterInit, convert;
        const char* line;
        std::vector<double> currents;
        bool converterBuilt;
    };
    const std::vector<Case> cases = {
        {1308, 0, 0, 0, "Parser init failed", {0}, false},
        {0, 1307, 0, 0, "Parser parse failed", {0, 5, 20}, false},
        {0, 0, 1300, 0, "Converter init failed", {0, 5, 20, 35}, true},
        {0, 0, 0, 1306, "Converter convert failed", {0, 5, 20, 35, 40}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t offset = testsupport::LogSize();
        const PipelineRun run = RunWith(c.parserInit, c.parse, c.converterInit, c.convert);
        // Only one code per row is nonzero, so the sum is that code: 0 + 1307 + 0 + 0 gives 1307
        // for the failed parse.
        EXPECT_EQ(run.result, c.parserInit + c.parse + c.converterInit + c.convert);
        EXPECT_EQ(run.events.Currents(), c.currents);
        // Kind 2 is the report that closes a successful run, so a failed one must not send it.
        for (const SeenReport& e : run.events.reports) EXPECT_NE(e.kind, 2);
        const bool built = std::find(run.calls.begin(), run.calls.end(), "converter built") != run.calls.end();
        EXPECT_EQ(built, c.converterBuilt);
        // A converter that was built must also be released on the failure path, as the last
        // recorded call.
        if (built) EXPECT_EQ(run.calls.back(), "converter destroyed");
        EXPECT_NE(testsupport::LogSince(offset).find(c.line), std::string::npos);
    }
}

TEST(LineController, AStopIsHonouredBetweenSteps) {
    // Before the start: nothing sent, nothing run.
    PipelineRun run = RunWith(0, 0, 0, 0, "", true);
    EXPECT_EQ(run.result, 1315u);
    EXPECT_TRUE(run.events.reports.empty());
    EXPECT_TRUE(run.calls.empty());
    // During the parse: the converter is never built.
    run = RunWith(0, 0, 0, 0, "parser.Parse");
    // The fakes all return 0 here, so 1315 can only come from the stop and not from a failed step.
    EXPECT_EQ(run.result, 1315u);
    EXPECT_EQ(run.calls, (std::vector<std::string>{"parser.Init", "parser.Parse"}));
    // During the converter's Init: Convert never runs, the converter goes.
    run = RunWith(0, 0, 0, 0, "converter.Init");
    EXPECT_EQ(run.result, 1315u);
    EXPECT_EQ(run.calls.back(), "converter destroyed");
    // Counted explicitly, since the last entry alone would be the same if Convert had run.
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "converter.Convert"), 0);
}
