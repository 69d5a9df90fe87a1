// What the two merges' tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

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

}  // namespace mergetest
