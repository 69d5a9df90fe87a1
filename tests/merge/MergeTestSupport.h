// What the two merges' tests share.
#pragma once

#include <filesystem>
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

}  // namespace mergetest
