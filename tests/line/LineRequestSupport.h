// What the LINE outcome tables share: a folder's whole state, a LINE request
// run as the host runs it (with a stop asked for at a progress report), the
// place a case runs in (on a small disk of its own where it needs one) and the
// running of a table of cases.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IosBackupFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

namespace linetest {

namespace fs = std::filesystem;

// Every file (with its content) and folder below `folder`; {"", "absent"} when
// the folder is not there. Two states are equal when nothing was added,
// removed or changed.
inline std::map<std::string, std::string> FolderState(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return {{"", "absent"}};
    return testsupport::TreeState(folder);
}

// RestoreLine of `type` as the host makes it, its reports (and the stop they
// ask for) in `reported`. The list handed out goes to `list`.
inline uint32_t RunLineReporting(int type, const fs::path& in, const fs::path& out, const fs::path& temp,
                                 testsupport::ProgressRecord& reported, const std::string* data = nullptr,
                                 std::string* list = nullptr) {
    const std::string inText = in.string(), outText = out.string(), tempText = temp.string();
    RestoreParam request{};
    request.type = type;
    request.in_folder = inText.c_str();
    request.out_folder = outText.c_str();
    request.temp_folder = tempText.c_str();
    if (data) {
        request.data = data->c_str();
        request.data_len = static_cast<int32_t>(data->size());
    }
    request.progress = &testsupport::RecordProgress;
    testsupport::RecordingProgress recording(reported);
    const uint32_t result = RestoreLine(&request);
    if (list) list->assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
    if (result != 0) EXPECT_EQ(request.out_data, nullptr) << "a request that failed hands out no list";
    FreeRestoreData(&request);
    return result;
}

// The same with a stop asked for at the stopAt-th progress report (-1: none);
// the values of the progress reports go to `values`.
inline uint32_t RunLine(int type, const fs::path& in, const fs::path& out, const fs::path& temp, int stopAt = -1,
                        const std::string* data = nullptr, std::string* list = nullptr,
                        std::vector<double>* values = nullptr) {
    testsupport::ProgressRecord reported;
    reported.stopAt = stopAt;
    const uint32_t result = RunLineReporting(type, in, out, temp, reported, data, list);
    if (values) *values = reported.Values();
    return result;
}

// The folders one case writes into: below a folder of its own, or on a small
// disk of `diskKib` KiB (0: none) for the cases of a full or read-only disk.
struct Place {
    explicit Place(size_t diskKib = 0) {
        if (diskKib > 0) disk = std::make_unique<testsupport::SmallDisk>(diskKib);
        const fs::path root = disk ? disk->path() : dir.path();
        out = root / "out";
        temp = root / "temp";
    }
    // Why the case cannot run here ("" when it can).
    std::string Skip() const { return disk && !disk->ok() ? testsupport::SmallDisk::SkipReason() : std::string(); }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::SmallDisk> disk;
    fs::path out, temp;
};

// One row of a request's outcome table: how the case is set up, how it runs
// and how it must end.
constexpr uint32_t kAnyFailure = ~0u;  // any code but 0 and 1315
struct OutcomeCase {
    const char* label;
    size_t diskKib;  // 0: no disk of its own
    bool earlier;    // an earlier successful run's output in the folders first
    std::function<void(Place&)> spoil;
    fs::path in;     // empty: the request's own source
    int stopAt;      // a stop asked for at this progress report; -1: none
    uint32_t code;
    const char* logLine;  // null: not looked for
};

// Runs every case with `run(place, in, stopAt)` and expects its code and log
// line, and the case's output and working folders as they were before it
// (after an earlier run of the same request where the case says so): what a
// request that does not succeed must leave, and what a second run gives.
// `after` undoes a case's spoiling of the source.
inline void ExpectOutcomes(const std::vector<OutcomeCase>& cases, const fs::path& source,
                           const std::function<uint32_t(Place&, const fs::path& in, int stopAt)>& run,
                           const std::function<void()>& after = nullptr) {
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Place place(c.diskKib);
        if (!place.Skip().empty()) {
            std::cout << c.label << " skipped: " << place.Skip() << "\n";
            continue;
        }
        if (c.earlier) ASSERT_EQ(run(place, source, -1), 0u);
        if (c.spoil) c.spoil(place);
        const auto out = FolderState(place.out), temp = FolderState(place.temp);
        const size_t offset = testsupport::LogSize();
        const uint32_t result = run(place, c.in.empty() ? source : c.in, c.stopAt);
        const std::string log = testsupport::LogSince(offset);
        if (c.code == kAnyFailure) {
            EXPECT_NE(result, 0u);
            EXPECT_NE(result, 1315u);
        } else {
            EXPECT_EQ(result, c.code) << log;
        }
        if (c.logLine) EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(FolderState(place.out), out);
        EXPECT_EQ(FolderState(place.temp), temp);
        if (after) after();
    }
    RunState::Set(RunState::kIdle);
}

}  // namespace linetest
