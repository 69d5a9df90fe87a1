// Which columns the tables of a backed-up store have. Stores of older app
// versions lack columns (and whole tables) that later ones added, so the merge
// never names a column the store may not have: it reads, of the fixed list it
// wants from a table, the columns the table has. A column name reaches SQL only
// when it is in that fixed list of the code, and always quoted; the store's own
// names are only compared with it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

class BackupColumns {
public:
    explicit BackupColumns(SQLite3Wrapper& db) : db_(db) {}

    // Reads the table's columns once. 0, or 1304 / 1307 when the store's schema
    // cannot be read (logged under `operation`).
    uint32_t Load(const std::string& table, const char* operation);
    // After Load: whether the table exists, and whether it has the column.
    bool HasTable(const std::string& table) const;
    bool HasColumn(const std::string& table, const std::string& column) const;
    // The listed columns the table has, in list order.
    std::vector<const char*> Present(const std::string& table, const std::vector<const char*>& columns) const;
    // The SELECT list of the listed columns: each one the table has, quoted, and
    // NULL under the column's name for each one it lacks, so the result has
    // the list's columns at the list's positions.
    std::string SelectList(const std::string& table, const std::vector<const char*>& columns,
                           const std::string& prefix = std::string()) const;

private:
    SQLite3Wrapper& db_;
    std::map<std::string, std::set<std::string>> tables_;  // absent table: empty set
};
