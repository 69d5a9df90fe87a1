// How every writer step of the iOS stores writes one table: one transaction,
// one INSERT prepared once and reused for every row, empty texts bound as NULL.
// A failing step returns at once and the transaction guard rolls its rows back,
// so no later "BEGIN" runs inside a transaction left open, and a step either
// leaves all its rows or none.
//
// Small tables go through SQLite3Row (the INSERT is built from the first row's
// columns). The per-message tables, which carry up to a million rows, use a
// fixed column list bound by position (IosCells): the same statement and the
// same values, without building five maps per row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Transaction.h"
#include "common/SQLite3Wrapper.h"

// The values of one row of a fixed column list; every cell starts NULL.
class IosCells {
public:
    explicit IosCells(size_t count) : cells_(count) {}
    void Clear();
    void SetInt(size_t column, int64_t value);
    void SetDouble(size_t column, double value);
    void SetText(size_t column, std::string text);
    // A text that stays alive, unchanged, until the row is inserted: bound
    // without a copy.
    void SetTextRef(size_t column, const std::string& text);
    void SetBlob(size_t column, std::vector<char> bytes);
    void SetNull(size_t column);
    size_t size() const { return cells_.size(); }

private:
    friend class IosTableWriter;
    struct Cell {
        int32_t type = SqlType::kNull;
        int64_t integer = 0;
        double real = 0;
        std::string text;
        const std::string* ref = nullptr;
        std::vector<char> bytes;
    };
    std::vector<Cell> cells_;
};

class IosTableWriter {
public:
    // `operation` names the step in the log lines ("WhatsappIosConvertAlgorithm::ConvertChat").
    IosTableWriter(SQLite3Wrapper& db, std::string table, std::string operation);
    ~IosTableWriter();
    IosTableWriter(const IosTableWriter&) = delete;
    IosTableWriter& operator=(const IosTableWriter&) = delete;

    // "BEGIN". 0, or 1306 when no transaction could be opened (the rows would
    // otherwise be committed one by one, beyond a rollback's reach).
    uint32_t Begin();
    // One row through an INSERT built from the first row's columns. 0, 1304 when
    // the INSERT cannot be prepared, 1306 when the row is not inserted.
    uint32_t Insert(const SQLite3Row& row);
    // One row of the fixed column list given here (the same list on every call).
    uint32_t Insert(const std::vector<const char*>& columns, const IosCells& cells);
    // "COMMIT". 0, or 1306 when the rows could not be made final.
    uint32_t Commit();
    // The rowid SQLite gave the last inserted row.
    int64_t LastRowId() const;
    int64_t RowsInserted() const { return rows_; }

private:
    uint32_t PrepareFailed();
    uint32_t InsertFailed();
    uint32_t Step();

    SQLite3Wrapper& db_;
    std::string table_;
    std::string operation_;
    std::unique_ptr<SQLite3Transaction> transaction_;
    SQLite3Statement statement_;
    bool prepared_ = false;
    // What each position of the fixed-list INSERT holds since the row before.
    // SQLite keeps bindings across a reset, and most cells of a message row
    // (entity numbers, zero counters, NULLs) repeat from row to row. Binding
    // them again for every row took more than a third of the writer's work
    // besides the rows themselves.
    struct Bound {
        int32_t type = 0;  // 0: not known, bind whatever comes
        int64_t integer = 0;
        double real = 0;
    };
    std::vector<Bound> bound_;
    // Widened ASCII texts, one buffer per position, for a UTF-16 store.
    bool utf16_ = false;
    std::vector<std::u16string> wide_;
    int64_t rows_ = 0;
};
