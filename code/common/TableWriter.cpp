#include "common/TableWriter.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/RestoreCommon.h"
#include "common/TextEncoding.h"

TableCells::TableCells(std::vector<std::string> columns)
    : cells_(columns.size()), columns_(std::move(columns)), cleared_(kUnset) {
    for (Cell& cell : cells_) cell.type = kUnset;
}

bool TableCells::Complete() const {
    for (const Cell& cell : cells_)
        if (cell.type == kUnset) return false;
    return true;
}

SQLite3Row TableCells::ToRow(const std::vector<std::string>& columns) const {
    SQLite3Row row;
    for (size_t i = 0; i < cells_.size() && i < columns.size(); ++i) {
        const Cell& cell = cells_[i];
        const std::string& name = columns[i];
        switch (cell.type) {
        case SqlType::kInteger:
            row.SetInt64(name, cell.integer);
            break;
        case SqlType::kFloat:
            row.SetDouble(name, cell.real);
            break;
        case SqlType::kText:
            row.SetText(name, cell.ref ? *cell.ref : cell.text);
            break;
        case SqlType::kBlob:
            row.blobs[name] = cell.bytes;
            row.types[name] = SqlType::kBlob;
            break;
        case SqlType::kNull:
            row.types[name] = SqlType::kNull;
            break;
        default:
            break;
        }
    }
    return row;
}

void TableCells::Clear() {
    // The text or bytes a cell held stay: a cell is read by its type alone,
    // and only the setter of that type gives it a text (or a reference) or
    // bytes, so what an earlier row left there is never read again.
    for (Cell& cell : cells_) {
        cell.type = cleared_;
        cell.ref = nullptr;
    }
}

void TableCells::SetInt(size_t column, int64_t value) {
    cells_[column].type = SqlType::kInteger;
    cells_[column].integer = value;
}

void TableCells::SetDouble(size_t column, double value) {
    cells_[column].type = SqlType::kFloat;
    cells_[column].real = value;
}

void TableCells::SetText(size_t column, std::string text) {
    cells_[column].type = SqlType::kText;
    cells_[column].ref = nullptr;
    cells_[column].text = std::move(text);
}

void TableCells::SetTextRef(size_t column, const std::string& text) {
    cells_[column].type = SqlType::kText;
    cells_[column].ref = &text;
}

void TableCells::SetBlob(size_t column, std::vector<char> bytes) {
    cells_[column].type = SqlType::kBlob;
    cells_[column].bytes = std::move(bytes);
}

void TableCells::SetNull(size_t column) { cells_[column].type = SqlType::kNull; }

void TableCells::SetFromColumn(size_t cell, SQLite3Statement& statement, int column) {
    switch (statement.ColumnType(column)) {
    case SqlType::kInteger:
        SetInt(cell, statement.ColumnInt64(column));
        break;
    case SqlType::kFloat:
        SetDouble(cell, statement.ColumnDouble(column));
        break;
    case SqlType::kText:
        SetText(cell, statement.ColumnText(column));
        break;
    case SqlType::kBlob:
        SetBlob(cell, statement.ColumnBlob(column));
        break;
    default:
        SetNull(cell);
        break;
    }
}

namespace {

bool IsAscii(const std::string& text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    // Eight bytes at a time: a byte beyond ASCII has its top bit set.
    for (; end - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; at < end; ++at)
        if (static_cast<unsigned char>(*at) >= 0x80) return false;
    return true;
}

}  // namespace

TableWriter::TableWriter(SQLite3Wrapper& db, std::string table, std::string operation, bool orIgnore)
    : db_(db), table_(std::move(table)), operation_(std::move(operation)), orIgnore_(orIgnore) {}

// The statement goes before the transaction's rollback, which SQLite refuses
// while a statement of the connection is still running.
TableWriter::~TableWriter() {
    statement_.Finalize();
    transaction_.reset();
}

uint32_t TableWriter::Begin() {
    // Inside a transaction its caller keeps open (the rows of many small
    // batches made final at once), the rows go into that one: the caller
    // commits them or rolls them back.
    if (db_.IsOpen() && !sqlite3_get_autocommit(db_.Handle())) return ResultCode::kSuccess;
    transaction_ = std::make_unique<SQLite3Transaction>(db_);
    if (transaction_->BeginResult() != SQLITE_OK) {
        FW_LOG_FAIL_AS(operation_.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! BEGIN failed on %s",
                       db_.GetErrorMessage().c_str(), table_.c_str());
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t TableWriter::PrepareFailed() {
    if (LeftToCaller(statement_.Code())) return ResultCode::kPrepareFailed;
    FW_LOG_FAIL_AS(operation_.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                   db_.GetErrorMessage().c_str(), statement_.GetSql().c_str());
    return ResultCode::kPrepareFailed;
}

uint32_t TableWriter::InsertFailed(const std::string& detail, const SQLite3Row& row) {
    db_.lastFailure = failedResult_;
    // Only a stop interrupts a statement: the row is not the store's fault.
    if (failedResult_ == SQLITE_INTERRUPT) {
        FW_LOG_AS(operation_.c_str(), LogLevel::kFlow, "Writing %s broken off by a stop", table_.c_str());
        return ResultCode::kInsertFailed;
    }
    FW_LOG_FAIL_AS(operation_.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed!%s%s",
                   db_.GetErrorMessage().c_str(), detail.c_str(), RowKey(row).c_str());
    return ResultCode::kInsertFailed;
}

void TableWriter::LearnKeyColumns() {
    if (keyColumnsKnown_) return;
    keyColumnsKnown_ = true;
    SQLite3Statement columns = db_.CreateStatement("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk");
    if (columns.Code() != SQLITE_OK || columns.BindTextWithDestructor(1, table_, SQLITE_TRANSIENT) != SQLITE_OK) return;
    while (columns.Step() == SQLITE_ROW) keyColumns_.push_back(columns.GetColumnString(0));
}

std::string TableWriter::RowKey(const SQLite3Row& row) const {
    // A key names a row; a longer text would begin to carry its content.
    constexpr size_t kLongestKeyText = 64;
    std::string key;
    for (const std::string& column : keyColumns_) {
        const auto type = row.types.find(column);
        if (type == row.types.end()) continue;
        std::string value;
        if (type->second == SqlType::kInteger)
            value = std::to_string(row.GetInt64(column));
        else if (type->second == SqlType::kText)
            value = row.GetText(column).substr(0, kLongestKeyText);
        else if (type->second == SqlType::kNull)
            value = "NULL";
        else
            value = "(a value of its own kind)";
        key += (key.empty() ? "" : ",") + column + "=" + value;
    }
    if (key.empty()) key = "the row after " + std::to_string(rows_) + " written";
    return " table:{" + table_ + "} key:{" + key + "}";
}

uint32_t TableWriter::Insert(const SQLite3Row& row, const std::string& detail) {
    changes_ = 0;
    // Rows of one step carry the same columns; should one differ, the INSERT is
    // built again for it rather than binding values to the wrong columns.
    bool sameColumns = prepared_ && !fixed_ && columns_.size() == row.types.size();
    if (sameColumns) {
        size_t i = 0;
        for (const auto& entry : row.types)
            if (entry.first != columns_[i++]) {
                sameColumns = false;
                break;
            }
    }
    if (!sameColumns) {
        // Asked before any row can fail: a question put after a failure would
        // take the connection's own account of it away.
        LearnKeyColumns();
        statement_ = db_.PrepareInsert(table_, row, orIgnore_);
        if (statement_.Code() != SQLITE_OK || !statement_.Handle()) {
            prepared_ = false;
            return PrepareFailed();
        }
        prepared_ = true;
        fixed_ = false;
        preparedFor_ = nullptr;
        bound_.clear();
        columns_.clear();
        for (const auto& entry : row.types) columns_.push_back(entry.first);
        validUtf8_ = db_.validUtf8Texts && !db_.HasNativeUtf16Texts();
    }
    const SQLite3Row* bound = &row;
    SQLite3Row valid;
    if (validUtf8_) {
        for (const auto& text : row.texts) {
            if (IsAscii(text.second) || IsValidUtf8(text.second)) continue;
            if (bound == &row) valid = row;
            valid.texts[text.first] = ReplaceInvalidUtf8(text.second);
            bound = &valid;
        }
    }
    const int32_t stepped = statement_.BindRow(*bound, true);
    if (stepped != SQLITE_DONE) {
        if (LeftToCaller(stepped)) return ResultCode::kInsertFailed;
        return InsertFailed(detail, row);
    }
    changes_ = db_.Changes();
    rows_ += changes_;
    return ResultCode::kSuccess;
}

uint32_t TableWriter::PrepareFixed(const std::vector<std::string>& columns, const TableCells* cells) {
    std::string names;
    std::string marks;
    for (const std::string& column : columns) {
        if (!names.empty()) {
            names += ',';
            marks += ',';
        }
        names += QuoteIdentifier(column);
        marks += '?';
    }
    LearnKeyColumns();
    statement_ = db_.CreateStatement(std::string(orIgnore_ ? "INSERT OR IGNORE INTO " : "INSERT INTO ") +
                                     QuoteIdentifier(table_) + " (" + names + ") VALUES (" + marks + ")");
    if (statement_.Code() != SQLITE_OK || !statement_.Handle()) {
        prepared_ = false;
        return PrepareFailed();
    }
    prepared_ = true;
    fixed_ = true;
    preparedFor_ = cells;
    columns_ = columns;
    bound_.assign(columns.size(), Bound());
    wide_.resize(columns.size());
    utf16_ = db_.HasNativeUtf16Texts();
    validUtf8_ = db_.validUtf8Texts && !utf16_;
    replaced_.resize(validUtf8_ ? columns.size() : 0);
    return ResultCode::kSuccess;
}

uint32_t TableWriter::Insert(const std::vector<const char*>& columns, const TableCells& cells,
                            const std::function<std::string()>& detail) {
    changes_ = 0;
    if (!prepared_ || !fixed_ || preparedFor_) {
        if (uint32_t rc = PrepareFixed(std::vector<std::string>(columns.begin(), columns.end()), nullptr)) return rc;
    }
    return BindAndStep(cells, detail);
}

uint32_t TableWriter::Insert(const TableCells& cells, const std::function<std::string()>& detail) {
    changes_ = 0;
    // A cell left unset leaves its column out: the named form builds the
    // statement such a row needs.
    if (!cells.Complete()) {
        return Insert(cells.ToRow(cells.columns_), detail ? detail() : std::string());
    }
    if (!prepared_ || !fixed_ || preparedFor_ != &cells) {
        if (uint32_t rc = PrepareFixed(cells.columns_, &cells)) return rc;
    }
    return BindAndStep(cells, detail);
}

uint32_t TableWriter::BindAndStep(const TableCells& cells, const std::function<std::string()>& detail) {
    const auto failed = [&](int32_t code) {
        if (LeftToCaller(code)) return static_cast<uint32_t>(ResultCode::kInsertFailed);
        return InsertFailed(detail ? detail() : std::string(), cells.ToRow(columns_));
    };
    sqlite3_stmt* stmt = statement_.Handle();
    statement_.Reset();
    for (size_t i = 0; i < cells.cells_.size(); ++i) {
        const TableCells::Cell& cell = cells.cells_[i];
        Bound& last = bound_[i];
        const int pos = static_cast<int>(i) + 1;
        int32_t result = SQLITE_OK;
        switch (cell.type) {
        case SqlType::kInteger:
            if (last.type == SqlType::kInteger && last.integer == cell.integer) continue;
            result = statement_.BindInt64(pos, cell.integer, columns_[i].c_str());
            last = {SqlType::kInteger, cell.integer, 0};
            break;
        case SqlType::kFloat:
            // Compared bit for bit: 0.0 and -0.0 are equal numbers but not equal values.
            if (last.type == SqlType::kFloat && std::memcmp(&last.real, &cell.real, sizeof cell.real) == 0) continue;
            result = statement_.BindDouble(pos, cell.real);
            last = {SqlType::kFloat, 0, cell.real};
            break;
        case SqlType::kText: {
            // SQLite reads the bytes during the step that follows, and both a
            // referenced text and the cells' own outlive it: no copy is made.
            // A text is bound again for every row, so no position steps with
            // the bytes of an earlier one.
            const std::string* text = cell.ref ? cell.ref : &cell.text;
            if (validUtf8_ && !IsAscii(*text) && !IsValidUtf8(*text)) {
                // Into this position's own buffer, which outlives the step.
                replaced_[i] = ReplaceInvalidUtf8(*text);
                text = &replaced_[i];
            }
            if (utf16_ && !text->empty() && IsAscii(*text)) {
                // The store keeps its texts in UTF-16: an ASCII text goes in
                // already widened, into this position's own buffer, which SQLite
                // would otherwise convert into a new buffer for every row.
                std::u16string& wide = wide_[i];
                wide.assign(text->begin(), text->end());
                result = sqlite3_bind_text16(stmt, pos, wide.data(), static_cast<int>(wide.size() * 2), SQLITE_STATIC);
            } else {
                result = statement_.BindText(pos, *text, SQLITE_STATIC, !keepEmpty_);
            }
            last = Bound();
            break;
        }
        case SqlType::kBlob:
            if (cell.bytes.empty())
                result = keepEmpty_ ? statement_.BindEmptyBlob(pos) : statement_.BindNull(pos);
            else
                result = statement_.BindBlob(pos, cell.bytes, SQLITE_STATIC);
            last = Bound();
            break;
        default:
            if (last.type == SqlType::kNull) continue;
            result = statement_.BindNull(pos);
            last = {SqlType::kNull, 0, 0};
            break;
        }
        if (result != SQLITE_OK) {
            last = Bound();
            return failed(result);
        }
    }
    if (statement_.Step() != SQLITE_DONE) return failed(statement_.Code());
    changes_ = db_.Changes();
    rows_ += changes_;
    return ResultCode::kSuccess;
}

uint32_t TableWriter::Commit() {
    // A statement that is still reset-pending does not block COMMIT, but a
    // finalized one frees its locks early.
    statement_.Finalize();
    prepared_ = false;
    preparedFor_ = nullptr;
    if (!transaction_) return ResultCode::kSuccess;
    if (transaction_->Commit() != SQLITE_OK) {
        FW_LOG_FAIL_AS(operation_.c_str(), LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed on %s",
                       db_.GetErrorMessage().c_str(), table_.c_str());
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}

int64_t TableWriter::LastRowId() const { return db_.LastInsertRowId(); }

uint32_t TableWriter::Prepare(const TableCells& cells) {
    changes_ = 0;
    if (!db_.Handle()) {
        prepared_ = false;
        return PrepareFailed();
    }
    return PrepareFixed(cells.columns_, &cells);
}
