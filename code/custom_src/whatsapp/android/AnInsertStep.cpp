/*
 * Inserts rows into one table through a prepared statement that is kept between calls. A row
 * arrives either by name or by column place; both forms share the statement, the column list and
 * the change count. The column-place form also remembers which row object the statement was
 * prepared for and what its parameters hold, so that unchanged values can be skipped. A caller
 * refills the same row object, clearing it and setting its columns before each Put.
 */
#include "custom_src/whatsapp/android/AnInsertStep.h"

#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

AnInsertStep::AnInsertStep(SQLite3Wrapper& db, std::string table, const char* operation, bool orIgnore)
    : db_(db), table_(std::move(table)), operation_(operation), orIgnore_(orIgnore) {}

uint32_t AnInsertStep::Put(const SQLite3Row& row, const std::string& detail) {
    // Zeroed before anything can fail, so a failed Put does not leave the count of the row before.
    changes_ = 0;
    // Rows of one step carry the same columns; should one differ, the INSERT is
    // built again for it rather than binding values to the wrong columns.
    bool sameColumns = prepared_ && columns_.size() == row.types.size();
    // The sizes already match here, which keeps the index into columns_ within bounds during the
    // walk.
    if (sameColumns) {
        size_t i = 0;
        for (const auto& entry : row.types)
            if (entry.first != columns_[i++]) {
                sameColumns = false;
                break;
            }
    }
    if (!sameColumns) {
        statement_ = db_.PrepareInsert(table_, row, orIgnore_);
        if (statement_.rc != SQLITE_OK || !statement_.stmt) {
            FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                           GetSqliteErrorMessage(db_).c_str(), statement_.sql.c_str());
            prepared_ = false;
            return ResultCode::kPrepareFailed;
        }
        prepared_ = true;
        // The new statement has none of the bindings recorded in bound_, so the next complete
        // column row must prepare again and start with fresh records.
        preparedFor_ = nullptr;
        columns_.clear();
        for (const auto& entry : row.types) columns_.push_back(entry.first);
    }
    // Success is SQLITE_DONE, the code of a finished step, so a bind error and a refused insert
    // both end in this branch.
    if (statement_.BindRow(row, true) != SQLITE_DONE) {
        FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed!%s row:%s",
                       GetSqliteErrorMessage(db_).c_str(), detail.c_str(), row.ToJsonStringForLog().c_str());
        return ResultCode::kInsertFailed;
    }
    changes_ = sqlite3_changes(db_.db);
    return ResultCode::kSuccess;
}

uint32_t AnInsertStep::Put(const AnColumnRow& row, const std::function<std::string()>& detail) {
    // A column left unset leaves the named row without it: the named form
    // builds the statement that row needs.
    if (!row.Complete()) {
        // The named form binds values that bound_ does not record. Dropping the pointer forces the
        // next complete row to prepare anew instead of trusting stale records.
        preparedFor_ = nullptr;
        return Put(row.ToRow(), detail ? detail() : std::string());
    }
    changes_ = 0;
    // Reuse depends on the address of the row object, not on its column names: a second object
    // with equal names causes a new prepare.
    if (!prepared_ || preparedFor_ != &row) {
        const SQLite3Row named = row.ToRow();
        statement_ = db_.PrepareInsert(table_, named, orIgnore_);
        if (statement_.rc != SQLITE_OK || !statement_.stmt) {
            FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                           GetSqliteErrorMessage(db_).c_str(), statement_.sql.c_str());
            prepared_ = false;
            preparedFor_ = nullptr;
            return ResultCode::kPrepareFailed;
        }
        prepared_ = true;
        preparedFor_ = &row;
        // Type 0 in every entry makes the first row bind each of its parameters, as nothing is
        // known about them yet.
        bound_.assign(row.bindOrder_.size(), Bound());
        columns_.clear();
        for (const auto& entry : named.types) columns_.push_back(entry.first);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset. The reset
    // leaves the old bindings in place, which the skip below depends on.
    sqlite3_reset(statement_.stmt);
    statement_.rc = SQLITE_OK;
    static const std::string kNoText;
    static const std::vector<char> kNoBytes;
    int pos = 1;
    int32_t rc = SQLITE_OK;
    // Parameters are numbered from 1 in name order, while slots keep the order the row was made
    // with; bindOrder_ maps one to the other, and bound_ is indexed by parameter, from 0.
    for (const size_t index : row.bindOrder_) {
        const AnColumnRow::Slot& slot = row.slots_[index];
        Bound& bound = bound_[static_cast<size_t>(pos - 1)];
        const int32_t type = slot.type == SqlType::kInteger || slot.type == SqlType::kText ||
                                     slot.type == SqlType::kFloat || slot.type == SqlType::kBlob
                                 ? slot.type
                                 : SqlType::kNull;
        const int64_t integer = slot.hasInt ? slot.integer : 0;
        // If a column is 1 in two successive rows, the second row skips the bind and the parameter
        // still holds 1. A change to 0 or to NULL fails the test and binds. Text, reals and blobs
        // are bound for every row.
        if ((type == SqlType::kNull && bound.type == SqlType::kNull) ||
            (type == SqlType::kInteger && bound.type == SqlType::kInteger && bound.integer == integer)) {
            ++pos;
            continue;
        }
        // Marked unknown before the bind, so a failed bind, or a text, real or blob, cannot later
        // be mistaken for a remembered NULL or integer.
        bound.type = 0;
        switch (type) {
        case SqlType::kInteger:
            rc = statement_.BindInt64(pos, integer, row.names_[index]);
            break;
        case SqlType::kText:
            rc = statement_.BindText(pos, slot.hasText ? slot.text : kNoText, SQLITE_TRANSIENT, true);
            break;
        case SqlType::kFloat:
            rc = statement_.BindDouble(pos, slot.hasReal ? slot.real : 0.0);
            break;
        case SqlType::kBlob:
            rc = statement_.BindBlob(pos, slot.hasBlob ? slot.blob : kNoBytes, SQLITE_TRANSIENT);
            break;
        default:
            rc = statement_.BindNull(pos);
            break;
        }
        if (rc != SQLITE_OK) {
            std::string names;
            for (const size_t i : row.bindOrder_) names += row.names_[i] + "  ";
            FW_LOG_RAW(LogLevel::kFlow, "\n[%s]\n", names.c_str());
            // Leaves only the loop's switch-free part: rc keeps the bind error, the step is
            // skipped, and the failure is reported below as a failed insert.
            break;
        }
        if (type == SqlType::kNull || type == SqlType::kInteger) {
            bound.type = type;
            bound.integer = integer;
        }
        ++pos;
    }
    if (rc == SQLITE_OK) rc = statement_.Step();
    if (rc != SQLITE_DONE) {
        FW_LOG_FAIL_AS(operation_, LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed!%s row:%s",
                       GetSqliteErrorMessage(db_).c_str(), detail ? detail().c_str() : "",
                       row.ToRow().ToJsonStringForLog().c_str());
        return ResultCode::kInsertFailed;
    }
    changes_ = sqlite3_changes(db_.db);
    return ResultCode::kSuccess;
}

// slots_ is sized from the member names_, not from the moved parameter, so names_ must stay
// declared before slots_.
AnColumnRow::AnColumnRow(std::vector<std::string> names) : names_(std::move(names)), slots_(names_.size()) {
    bindOrder_.resize(names_.size());
    std::iota(bindOrder_.begin(), bindOrder_.end(), size_t{0});
    // With the names {"timestamp", "call_id"} the order becomes {1, 0}: parameter 1 takes slot 1,
    // and parameter 2 takes slot 0.
    std::sort(bindOrder_.begin(), bindOrder_.end(), [this](size_t a, size_t b) { return names_[a] < names_[b]; });
}

// Old texts and blobs stay in the slots, but their flags are down, so readers that test the flag
// do not see them.
void AnColumnRow::Clear() {
    for (Slot& slot : slots_) {
        slot.type = 0;
        slot.hasInt = false;
        slot.hasText = false;
        slot.hasReal = false;
        slot.hasBlob = false;
    }
}

// The column must be below the number of names, as no setter checks it. Setting a column twice
// with different kinds keeps both values, and the last type decides what is bound.
void AnColumnRow::SetInt64(size_t column, int64_t value) {
    Slot& slot = slots_[column];
    slot.integer = value;
    slot.hasInt = true;
    slot.type = SqlType::kInteger;
}

void AnColumnRow::SetText(size_t column, const std::string& text) {
    Slot& slot = slots_[column];
    slot.text = text;
    slot.hasText = true;
    slot.type = SqlType::kText;
}

void AnColumnRow::SetDouble(size_t column, double value) {
    Slot& slot = slots_[column];
    slot.real = value;
    slot.hasReal = true;
    slot.type = SqlType::kFloat;
}

void AnColumnRow::SetBlob(size_t column, const std::vector<char>& bytes) {
    Slot& slot = slots_[column];
    slot.blob = bytes;
    slot.hasBlob = true;
    slot.type = SqlType::kBlob;
}

void AnColumnRow::SetNull(size_t column) { slots_[column].type = SqlType::kNull; }

// A column set to NULL counts as given; only type 0 makes the row incomplete.
bool AnColumnRow::Complete() const {
    for (const Slot& slot : slots_)
        if (slot.type == 0) return false;
    return true;
}

// Values are copied by their flags and types separately, so a column set to 5 and then to NULL
// carries both the 5 and the NULL type. An unset column gets no type entry.
SQLite3Row AnColumnRow::ToRow() const {
    SQLite3Row row;
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (slot.hasInt) row.ints[names_[i]] = slot.integer;
        if (slot.hasText) row.texts[names_[i]] = slot.text;
        if (slot.hasReal) row.reals[names_[i]] = slot.real;
        if (slot.hasBlob) row.blobs[names_[i]] = slot.blob;
        if (slot.type != 0) row.types[names_[i]] = slot.type;
    }
    return row;
}
