// The INSERT of one table step of the msgstore.db writer: prepared from the
// first row's column names and reused for every later row with the same
// columns, bound and stepped per row, with the step's failure lines. A failed
// row is logged with its values (blobs by length only: they hold media keys).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

// A row of a table whose columns are known before the first row, for the
// steps that write one row per message: values are set by the column's place
// in the list the row was made with, not looked up by name. It binds exactly as
// the named row with the same values would (columns in byte order of their
// names, an empty text as NULL), so the statement and the stored values are the
// same. The column list is fixed for the row's life.
class AnColumnRow {
public:
    explicit AnColumnRow(std::vector<std::string> names);

    // Every column unset and without value, as a new named row.
    void Clear();
    void SetInt64(size_t column, int64_t value);
    void SetText(size_t column, const std::string& text);
    void SetDouble(size_t column, double value);
    void SetBlob(size_t column, const std::vector<char>& bytes);
    // Records the NULL type only; the value set before stays (for the log).
    void SetNull(size_t column);
    int64_t GetInt64(size_t column) const { return slots_[column].hasInt ? slots_[column].integer : 0; }
    // Whether every column has been given a type since Clear.
    bool Complete() const;
    // The same row by name: for a failure line, or a row that is not complete.
    SQLite3Row ToRow() const;

private:
    friend class AnInsertStep;
    struct Slot {
        int32_t type = 0;  // 0: not set
        bool hasInt = false;
        bool hasText = false;
        bool hasReal = false;
        bool hasBlob = false;
        int64_t integer = 0;
        double real = 0;
        std::string text;
        std::vector<char> blob;
    };
    std::vector<std::string> names_;
    std::vector<Slot> slots_;
    std::vector<size_t> bindOrder_;  // slot indexes in byte order of the names
};

class AnInsertStep {
public:
    AnInsertStep(SQLite3Wrapper& db, std::string table, const char* operation, bool orIgnore = false);
    AnInsertStep(const AnInsertStep&) = delete;
    AnInsertStep& operator=(const AnInsertStep&) = delete;

    // Writes the row: 0; 1304 when the INSERT cannot be prepared; 1306 when the
    // row does not complete (a failed bind included). Both failures are logged,
    // the insert failure with `detail` after "Insert failed!" and the row.
    uint32_t Put(const SQLite3Row& row, const std::string& detail = std::string());
    // The same for a row by column place; `detail` is asked for only when the
    // row fails.
    uint32_t Put(const AnColumnRow& row, const std::function<std::string()>& detail);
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
    const AnColumnRow* preparedFor_ = nullptr;  // the column row the statement was prepared for
    // What each parameter of that statement holds from the rows before: a
    // reset keeps the bindings, so a NULL or an integer that stays the same is
    // not bound again. Type 0: not known.
    struct Bound {
        int32_t type = 0;
        int64_t integer = 0;
    };
    std::vector<Bound> bound_;
    int changes_ = 0;
};
