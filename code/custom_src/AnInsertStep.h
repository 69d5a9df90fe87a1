// The INSERT of one table step of the msgstore.db writer: prepared from the
// first row's column names and reused for every later row with the same
// columns, bound and stepped per row, with the step's failure lines. A failed
// row is logged with its values (blobs by length only: they hold media keys).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

class AnInsertStep {
public:
    AnInsertStep(SQLite3Wrapper& db, std::string table, const char* operation, bool orIgnore = false);
    AnInsertStep(const AnInsertStep&) = delete;
    AnInsertStep& operator=(const AnInsertStep&) = delete;

    // Writes the row: 0; 1304 when the INSERT cannot be prepared; 1306 when the
    // row does not complete (a failed bind included). Both failures are logged,
    // the insert failure with `detail` after "Insert failed!" and the row.
    uint32_t Put(const SQLite3Row& row, const std::string& detail = std::string());
    // Rows the last Put stored: 0 when OR IGNORE refused it.
    int Changes() const { return changes_; }
    // Whether the statement has been prepared (the first row came).
    bool Prepared() const { return prepared_; }
    const std::string& Sql() const { return statement_.sql; }

private:
    SQLite3Wrapper& db_;
    std::string table_;
    const char* operation_;
    bool orIgnore_;
    bool prepared_ = false;
    std::vector<std::string> columns_;
    SQLite3Statement statement_;
    int changes_ = 0;
};
