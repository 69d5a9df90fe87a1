// How every writer step writes one table, whatever the store (iOS, Android,
// merged, LINE): one transaction, one INSERT prepared once and reused for
// every row, values bound by position, empty texts bound as NULL, a value equal
// to the one the same position held in the row before not bound again.
// A failing step returns at once and the transaction guard rolls its rows back,
// so no later "BEGIN" runs inside a transaction left open, and a step either
// leaves all its rows or none.
//
// Small tables go through SQLite3Row (the INSERT is built from the first row's
// columns). The per-message tables, which carry up to a million rows, use a
// fixed column list bound by position (TableCells): the same statement and the
// same values, without building five maps per row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Transaction.h"
#include "common/SQLite3Wrapper.h"

// The values of one row of a fixed column list.
class TableCells {
public:
    // A row for a column list the writer is given with each row; every cell
    // starts NULL, and Clear makes every cell NULL again.
    explicit TableCells(size_t count) : cells_(count) {}
    // A row that names its own columns. Clear leaves every cell unset, and a
    // cell still unset when the row is written leaves its column to the table's
    // default: such a row goes in through an INSERT of its set columns only.
    explicit TableCells(std::vector<std::string> columns);
    void Clear();
    void SetInt(size_t column, int64_t value);
    void SetDouble(size_t column, double value);
    void SetText(size_t column, std::string text);
    // A text that stays alive, unchanged, until the row is inserted: bound
    // without a copy.
    void SetTextRef(size_t column, const std::string& text);
    void SetBlob(size_t column, std::vector<char> bytes);
    void SetNull(size_t column);
    // Column `column` of the statement's current row, with the storage class
    // SQLite reports for it (NULL kept as NULL).
    void SetFromColumn(size_t cell, SQLite3Statement& statement, int column);
    // The integer the cell holds (0 when it holds none).
    int64_t GetInt(size_t column) const {
        return cells_[column].type == SqlType::kInteger ? cells_[column].integer : 0;
    }
    size_t size() const { return cells_.size(); }
    // Whether every cell has been given a value (NULL included) since Clear.
    bool Complete() const;
    // The set cells as a named row: for a failure line, or a row not complete.
    SQLite3Row ToRow(const std::vector<std::string>& columns) const;
    const std::vector<std::string>& Columns() const { return columns_; }

private:
    friend class TableWriter;
    static constexpr int32_t kUnset = 0;
    struct Cell {
        int32_t type = SqlType::kNull;
        int64_t integer = 0;
        double real = 0;
        std::string text;
        const std::string* ref = nullptr;
        std::vector<char> bytes;
    };
    std::vector<Cell> cells_;
    std::vector<std::string> columns_;  // empty: the writer is given the list
    int32_t cleared_ = SqlType::kNull;  // what Clear makes of a cell
};

class TableWriter {
public:
    // `operation` names the step in the log lines ("WhatsappIosConvertAlgorithm::ConvertChat").
    // With `orIgnore` the INSERT is "INSERT OR IGNORE": a row the table's
    // unique keys refuse is not an error, and Changes() reads 0 after it.
    TableWriter(SQLite3Wrapper& db, std::string table, std::string operation, bool orIgnore = false);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // "BEGIN". 0, or 1306 when no transaction could be opened (the rows would
    // otherwise be committed one by one, beyond a rollback's reach). Inside a
    // transaction the caller has open, the writer opens none of its own: its
    // rows stand or fall with the caller's transaction, and Commit leaves it open.
    uint32_t Begin();
    // One row through an INSERT built from the row's columns (built again only
    // when a row brings other columns than the one before). 0, 1304 when the
    // INSERT cannot be prepared, 1306 when the row is not inserted; a failed
    // row is logged with `detail` and named by its table and key, never by its
    // other values (they hold the messages' texts). A row a stop broke off is
    // no failure: a flow line says so.
    uint32_t Insert(const SQLite3Row& row, const std::string& detail = std::string());
    // One row of the fixed column list given here (the same list on every call).
    // `detail` is asked for only when the row fails.
    uint32_t Insert(const std::vector<const char*>& columns, const TableCells& cells,
                    const std::function<std::string()>& detail = nullptr);
    // One row of cells that name their columns (the same cells object on every
    // call); a row with unset cells goes in through the named-row INSERT.
    uint32_t Insert(const TableCells& cells, const std::function<std::string()>& detail = nullptr);
    // Whether an INSERT has been prepared (a first row came) and its text.
    bool Prepared() const { return prepared_; }
    const std::string& Sql() const { return statement_.sql; }
    // "COMMIT". 0, or 1306 when the rows could not be made final.
    uint32_t Commit();
    // The rowid SQLite gave the last inserted row.
    int64_t LastRowId() const;
    // Rows the last Insert stored: 1, or 0 when OR IGNORE refused the row.
    int Changes() const { return changes_; }
    int64_t RowsInserted() const { return rows_; }

    // --- Rows that place their own NULLs ---
    // Prepares the INSERT of cells that name their columns before the first
    // row, so that a table the store lacks shows even when no row comes.
    // 0, or 1304 (logged).
    uint32_t Prepare(const TableCells& cells);
    // Rows of cells then bind an empty text as '' and an empty blob as X''
    // rather than NULL: for rows that say cell by cell where NULL goes.
    void KeepEmptyValues() { keepEmpty_ = true; }

    // --- Rows the caller judges ---
    // A failing row is then not logged: Insert gives 1304 or 1306 as before,
    // and FailedResult() SQLite's code of the prepare, bind or step that
    // failed, for a writer that takes a row the store's keys refuse as no
    // failure and words its own line for the rest.
    void LeaveFailuresToCaller() { quiet_ = true; }
    int32_t FailedResult() const { return failedResult_; }

private:
    uint32_t PrepareFailed();
    uint32_t InsertFailed(const std::string& detail, const SQLite3Row& row);
    // " table:{<table>} key:{<column>=<value>,...}": the row's values of the
    // table's primary-key columns, or its place after the rows written.
    std::string RowKey(const SQLite3Row& row) const;
    // The table's primary-key columns, asked for once, when the first INSERT is prepared.
    void LearnKeyColumns();
    // Keeps `code` for FailedResult(); true when the caller words the failure.
    bool LeftToCaller(int32_t code) {
        failedResult_ = code != SQLITE_OK ? code : SQLITE_ERROR;
        return quiet_;
    }
    uint32_t PrepareFixed(const std::vector<std::string>& columns, const TableCells* cells);
    uint32_t BindAndStep(const TableCells& cells, const std::function<std::string()>& detail);

    SQLite3Wrapper& db_;
    std::string table_;
    std::string operation_;
    bool orIgnore_ = false;
    // The columns of the prepared INSERT: of a named row, or of a fixed list.
    std::vector<std::string> columns_;
    bool fixed_ = false;                         // prepared for a fixed list
    const TableCells* preparedFor_ = nullptr;    // the naming cells it was prepared for
    int changes_ = 0;
    std::vector<std::string> keyColumns_;
    bool keyColumnsKnown_ = false;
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
    // Texts made valid UTF-8, one buffer per position, for a store that wants
    // them (SQLite3Wrapper::validUtf8Texts).
    bool validUtf8_ = false;
    std::vector<std::string> replaced_;
    int64_t rows_ = 0;
    bool keepEmpty_ = false;
    bool quiet_ = false;
    int32_t failedResult_ = SQLITE_OK;
};
