// The frame of the exported functions: progress texts, the log start-up, the
// output-text rules and the stop protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

TEST(Progress, TextIsByteExact) {
    EXPECT_EQ(MakeProgressJson(100, 35),
              "{\n   \"current\" : 35.0,\n   \"ratio\" : 0.34999999999999998,\n   \"total\" : 100.0\n}");
    // No ratio when the total is 0.
    EXPECT_EQ(MakeProgressJson(0, 7), "{\n   \"current\" : 7.0,\n   \"total\" : 0.0\n}");
    EXPECT_EQ(MakeProgressJson(3, 1), "{\n   \"current\" : 1.0,\n   \"ratio\" : 0.33333333333333331,\n   \"total\" : 3.0\n}");
}

TEST(Progress, KindsAndSilentHandle) {
    ProgressRecord record;
    {
        RecordingProgress recording(record);
        ProgressCallback callback = &RecordProgress;
        ProgressReport::Start(&callback, 100, 1);
        ProgressReport::Update(&callback, 100, 1);
        ProgressReport::Finish(&callback, 100, 1);
        ProgressCallback none = nullptr;
        ProgressReport::Update(&none, 100, 50);
        ProgressReport::Update(nullptr, 100, 50);
    }
    const std::vector<SeenReport>& captured = record.reports;
    ASSERT_EQ(captured.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(captured[i].kind, i);
        EXPECT_EQ(captured[i].text, MakeProgressJson(100, 1));
    }
}

// What the host sees of a request, whatever its workers send: one start, values
// that only rise with at most one report per whole percent, one end.
TEST(Progress, RequestGateShapesWhatTheHostSees) {
    struct Step {
        int kind;  // the worker's call: 0 Start, 1 Update, 2 Finish
        double total, current;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        bool success;
        std::vector<std::pair<int32_t, std::string>> seen;
    };
    const std::vector<Case> cases = {
        {"no worker report", {}, true, {{0, MakeProgressJson(100, 0)}, {2, MakeProgressJson(100, 100)}}},
        {"falling and repeated values and fractions of a percent are held back",
         {{1, 100, 25}, {1, 100, 1}, {1, 100, 25}, {1, 100, 25.5}, {1, 100, 26}, {1, 100, 100}},
         true,
         {{0, MakeProgressJson(100, 0)}, {1, MakeProgressJson(100, 25)}, {1, MakeProgressJson(100, 26)},
          {1, MakeProgressJson(100, 100)}, {2, MakeProgressJson(100, 100)}}},
        {"a worker's start in its own units is the request's; its end is held to the end",
         {{0, 3, 0}, {1, 3, 1}, {1, 3, 2}, {2, 3, 3}},
         true,
         {{0, MakeProgressJson(3, 0)}, {1, MakeProgressJson(3, 1)}, {1, MakeProgressJson(3, 2)},
          {2, MakeProgressJson(3, 3)}}},
        {"a failure ends where the request came to",
         {{1, 100, 40}, {2, 100, 100}},
         false,
         {{0, MakeProgressJson(100, 0)}, {1, MakeProgressJson(100, 40)}, {2, MakeProgressJson(100, 100)}}},
        {"a million small steps are a hundred reports",
         {},
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgressRecord record;
        ProgressCallback callback = &RecordProgress;
        {
            RecordingProgress recording(record);
            RequestProgress request(&callback);
            for (const Step& step : c.steps) {
                if (step.kind == 0) ProgressReport::Start(&callback, step.total, step.current);
                if (step.kind == 1) ProgressReport::Update(&callback, step.total, step.current);
                if (step.kind == 2) ProgressReport::Finish(&callback, step.total, step.current);
            }
            if (c.seen.empty())
                for (int i = 1; i <= 1000000; ++i) ProgressReport::Update(&callback, 1000000, i);
            request.Finish(c.success);
            ProgressReport::Update(&callback, 100, 50);  // after the request: no longer gated
        }
        std::vector<SeenReport> captured = record.reports;
        ASSERT_FALSE(captured.empty());
        captured.pop_back();
        if (c.seen.empty()) {
            EXPECT_EQ(captured.size(), 1u + 100 + 1);
            continue;
        }
        ASSERT_EQ(captured.size(), c.seen.size());
        for (size_t i = 0; i < captured.size(); ++i) {
            EXPECT_EQ(captured[i].kind, c.seen[i].first) << i;
            EXPECT_EQ(captured[i].text, c.seen[i].second) << i;
        }
    }
}

// A stop, once asked for, holds until the request ends: StopRestoreData giving up
// its wait marks the library idle, but the request it asked still sees its stop.
TEST(Frame, AStopOutlivesTheStopWait) {
    RunState::Set(RunState::kRunning);
    EXPECT_TRUE(RunState::RequestStop());
    EXPECT_EQ(RunState::Get(), RunState::kStopRequested);
    RunState::EndStopWait();
    EXPECT_EQ(RunState::Get(), RunState::kIdle);
    EXPECT_TRUE(RunState::StopRequested());
    // The next request starts afresh.
    RunState::Set(RunState::kRunning);
    EXPECT_FALSE(RunState::StopRequested());
    RunState::Set(RunState::kIdle);
    // With nothing running there is nothing to stop.
    EXPECT_FALSE(RunState::RequestStop());
    EXPECT_FALSE(RunState::StopRequested());
}

// One statement that runs long (here a count over a hundred million generated
// rows) ends within a moment of a stop, on every connection the library opens.
TEST(Frame, AStopInterruptsALongStatement) {
    TempDir dir;
    SQLite3Wrapper db((dir / "s.db").string());
    ASSERT_EQ(db.Open(), SQLITE_OK);
    RunState::Set(RunState::kRunning);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RunState::RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    const int32_t code = db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
        "SELECT count(*) FROM n");
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    RunState::Set(RunState::kIdle);
    EXPECT_EQ(code, SQLITE_INTERRUPT);
    EXPECT_LT(took, std::chrono::seconds(20));  // the whole count takes far longer; this is no timing check
    // Short statements run as before once the request has ended.
    EXPECT_EQ(db.Exec("CREATE TABLE t(x)"), SQLITE_OK);
}

TEST(Frame, InitRestoreDataSecondCallOnlyLogs) {
    // main() already opened the log: this call only says so.
    size_t before = LogSize();
    TempDir other;
    InitRestoreData(other.str().c_str(), "another");
    EXPECT_NE(LogSince(before).find("already initlized!"), std::string::npos);
    EXPECT_FALSE(fs::exists(other / "TidewellData.log"));
    // Null arguments return at once, without a line.
    before = LogSize();
    InitRestoreData(nullptr, "x");
    InitRestoreData(other.str().c_str(), nullptr);
    EXPECT_EQ(LogSize(), before);
}

TEST(FrameDeathTest, InitRestoreDataFirstCallOpensTheLog) {
    // A fresh process: null arguments do nothing even on the first call, and the
    // first real call opens "TidewellData.log" with the version line.
    TempDir dir;
    std::string folder = dir.str();
    EXPECT_EXIT(
        {
            InitRestoreData(nullptr, "id");
            InitRestoreData(folder.c_str(), nullptr);
            if (fs::exists(fs::path(folder) / "TidewellData.log")) std::exit(3);
            InitRestoreData(folder.c_str(), "id");
            std::string text = ReadFile(fs::path(folder) / "TidewellData.log");
            std::exit(text.find("tidewell sdk: 4, 0, 430-D-394f57c") != std::string::npos ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Frame, FreeRestoreDataRules) {
    RestoreParam request{};
    request.out_len = 5;
    FreeRestoreData(&request);  // null text: nothing changes, not even the length
    EXPECT_EQ(request.out_len, 5);
    request.out_data = static_cast<char*>(std::malloc(5));
    FreeRestoreData(&request);
    EXPECT_EQ(request.out_data, nullptr);
    EXPECT_EQ(request.out_len, 0);
    FreeRestoreData(&request);  // a second call does nothing
    FreeRestoreData(nullptr);
    EXPECT_EQ(request.out_len, 0);
}

TEST(Frame, RequestEmptiesOutputWithoutFreeingAndEndsIdle) {
    char* unreleased = static_cast<char*>(std::malloc(4));
    RestoreParam request{};
    request.type = 99;  // a type no request serves
    request.in_folder = "/nonexistent";
    request.out_folder = "/nonexistent";
    request.out_data = unreleased;
    request.out_len = 4;
    RestoreWhatsApp(&request);
    EXPECT_EQ(request.out_data, nullptr);
    EXPECT_EQ(request.out_len, 0);
    EXPECT_EQ(RunState::Get(), RunState::kIdle);
    std::free(unreleased);  // still ours: the library must not have freed it
}

TEST(Frame, StopWhenIdleReturnsAtOnce) {
    size_t before = LogSize();
    auto start = std::chrono::steady_clock::now();
    StopRestoreData();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(RunState::Get(), RunState::kIdle);
    std::string log = LogSince(before);
    EXPECT_NE(log.find("Enter StopRestoreData"), std::string::npos);
    EXPECT_NE(log.find("End StopRestoreData, Stop consume {0}"), std::string::npos);
}

TEST(Frame, StopWaitsForTheRunningRequestToNotice) {
    // A stand-in worker: runs until it sees the stop request, then ends the way a
    // request function does (state back to idle).
    RunState::Set(RunState::kRunning);
    std::atomic<bool> sawStop{false};
    std::thread worker([&] {
        while (RunState::Get() != RunState::kStopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawStop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        RunState::Set(RunState::kIdle);
    });
    size_t before = LogSize();
    StopRestoreData();
    worker.join();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(RunState::Get(), RunState::kIdle);
    std::string log = LogSince(before);
    auto at = log.find("Stop consume {");
    ASSERT_NE(at, std::string::npos);
    long long waited = std::atoll(log.c_str() + at + std::strlen("Stop consume {"));
    EXPECT_GE(waited, 200);
    EXPECT_EQ(waited % 100, 0);
    EXPECT_LE(waited, 60100);
}
