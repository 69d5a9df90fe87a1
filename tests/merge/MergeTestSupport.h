// What the two merges' tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "IosBackupFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/merge/MergeTestHooks.h"

namespace mergetest {

// Every row of every table of a store, each led by its table's name: a store
// compared with itself after a second merge must hold the very same rows.
inline std::vector<std::vector<std::string>> AllRows(const std::filesystem::path& store) {
    testsupport::Db db(store, true);
    std::vector<std::vector<std::string>> rows;
    for (const auto& table : db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        for (auto& row : db.Rows("SELECT * FROM \"" + table[0] + "\" ORDER BY 1")) {
            row.insert(row.begin(), table[0]);
            rows.push_back(std::move(row));
        }
    return rows;
}

// Three pages of the store at `path` overwritten three quarters of the way in,
// where a store of many messages holds messages alone: its schema and length
// stay whole (the store opens), a walk over those messages meets the damage.
inline void DamagePagesOfMessages(const std::filesystem::path& path) {
    const auto size = std::filesystem::file_size(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size * 3 / 4 / 4096 * 4096));
    const std::string garbage(4096 * 3, '\x5A');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// What a refused merge must leave: its code, the cause named in the log (not
// the text SQLite gives a damaged store), no list, and both folders as they
// were before it ran.
struct Refused {
    uint32_t code;
    const char* logged;
};
inline void ExpectRefused(const Refused& expected, uint32_t code, const std::string& log, const std::string& output,
                          const std::map<std::string, std::string>& outBefore,
                          const std::map<std::string, std::string>& outAfter,
                          const std::map<std::string, std::string>& backupBefore,
                          const std::map<std::string, std::string>& backupAfter) {
    EXPECT_EQ(code, expected.code);
    EXPECT_NE(log.find(expected.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("its schema cannot be read"), std::string::npos) << log;
    EXPECT_EQ(outAfter, outBefore) << "the converted store or its folder changed";
    EXPECT_EQ(backupAfter, backupBefore) << "the backup changed";
    EXPECT_TRUE(output.empty());
}

// Makes the merge end its process between the fold of the merged copy's log
// and the copy's rename (in a child of RunEndedAt).
inline void EndBeforeTheRename() {
    MergeStores::SetBeforeReplaceHook(+[] { testsupport::EndProcessNow(); });
}

// A symbolic link planted at the converted store `store` (`suffix` empty: its
// own name, the store moved to where the link points) or at its log of that
// suffix, pointing out of `outFolder` (`dangling`: at nothing); then `run`
// (the merge, which gives its output text too) must refuse it with 1300 and
// its line before anything is written: the link, both folders and what lies
// at the link's target as they were, no output.
inline void ExpectLinkRefused(const char* suffix, bool dangling, const std::filesystem::path& store,
                              const std::filesystem::path& outFolder,
                              const std::function<uint32_t(std::string* output)>& run) {
    namespace fs = std::filesystem;
    testsupport::TempDir outside;
    const fs::path link = store.string() + suffix;
    const fs::path target = outside / (*suffix ? "file" : "store");
    if (*suffix) {
        testsupport::WriteFile(target, "keep me");
    } else {
        fs::rename(store, target);
    }
    if (dangling) fs::remove(target);
    fs::create_symlink(target, link);
    const auto outBefore = testsupport::TreeState(outFolder);
    const auto outsideBefore = testsupport::TreeState(outside.path());
    const size_t logStart = testsupport::LogSize();
    std::string output;
    EXPECT_EQ(run(&output), ResultCode::kStoreOpenFailed);
    const std::string log = testsupport::LogSince(logStart);
    EXPECT_NE(log.find("is a symbolic link: the merge writes through no link"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(testsupport::TreeState(outFolder), outBefore);
    EXPECT_EQ(testsupport::TreeState(outside.path()), outsideBefore);
    EXPECT_TRUE(output.empty());
}

// The moments a merge is killed at: its start report, the reports `during`
// (each before the merged copy has its name), between the fold of the copy's
// log and its rename, its last progress report and its end report (both
// after the rename).
inline std::vector<testsupport::KillPoint> MergeKillPoints(const std::vector<testsupport::KillPoint>& during) {
    std::vector<testsupport::KillPoint> points = {{"at the start report", testsupport::AtStartReport(), false}};
    points.insert(points.end(), during.begin(), during.end());
    points.push_back({"between the fold and the rename", nullptr, false});
    points.push_back({"once the merged store has its name", testsupport::AtReportFrom(100), true});
    points.push_back({"at the end report", testsupport::AtEndReport(), true});
    return points;
}

// How the store file reads alone before a merge and after a whole one, and
// what a merge killed at a moment must leave of it: the store as it was (byte
// for byte) until the merged copy takes its name, the whole merge from then
// on; between the fold and the rename the merged copy whole beside it.
struct StoreStates {
    std::vector<std::string> tables;  // counted, after "PRAGMA integrity_check"
    std::vector<std::string> before;
    std::vector<std::string> merged;
    std::string beforeBytes;

    StoreStates(std::vector<std::string> counted, const std::filesystem::path& unmerged,
                const std::filesystem::path& whole)
        : tables(std::move(counted)),
          before(testsupport::ReadAlone(unmerged, tables)),
          merged(testsupport::ReadAlone(whole, tables)),
          beforeBytes(testsupport::ReadFile(unmerged)) {
        EXPECT_EQ(merged[0], "ok");
        EXPECT_NE(merged, before) << "the merge must change what the store holds";
    }

    void ExpectLeftByAKill(const testsupport::KillPoint& point, const std::filesystem::path& store) const {
        EXPECT_EQ(testsupport::ReadAlone(store, tables), point.final ? merged : before);
        if (!point.final) EXPECT_EQ(testsupport::ReadFile(store), beforeBytes);
        if (!point.at) EXPECT_EQ(testsupport::ReadAlone(store.string() + ".partial", tables), merged);
    }
};

}  // namespace mergetest
