/*
 * Steps through a side table's sorted keys alongside ascending ids, so one query serves a whole
 * run. Start loads the first key, MayHave moves forward to the id asked about, and after Stop the
 * answer is "maybe" until the next Start.
 */
#include "custom_src/whatsapp/android/AscendingKeyCursor.h"

#include <utility>

#include "common/RestoreCommon.h"

AscendingKeyCursor::AscendingKeyCursor(std::string table, std::string keyColumn) {
    const std::string key = QuoteIdentifier(keyColumn);
    sql_ = "SELECT " + key + " FROM " + QuoteIdentifier(table) + " WHERE " + key + " >= ? ORDER BY " + key;
}

void AscendingKeyCursor::Start(SQLite3Wrapper& db, int64_t from) {
    usable_ = false;
    done_ = false;
    started_ = false;
    if (!db.KeepPrepared(statement_, sql_)) return;
    // A kept statement may still be in the middle of its rows, and SQLite refuses a bind then.
    statement_.Reset();
    if (!SqlOk(statement_.BindInt64(1, from))) return;
    usable_ = true;
    Advance();
}

void AscendingKeyCursor::Advance() {
    switch (statement_.Next()) {
    case StepOutcome::kRow:
        // Keys of another storage class do not follow the integers' order.
        if (statement_.ColumnType(0) != SqlType::kInteger)
            usable_ = false;
        else
            key_ = statement_.ColumnInt64(0);
        break;
    case StepOutcome::kEnd:
        done_ = true;
        break;
    case StepOutcome::kFailed:
        usable_ = false;
        break;
    }
}

bool AscendingKeyCursor::MayHave(int64_t id) {
    if (!usable_) return true;
    // Passed keys are gone: with keys 3 and 7, asking for 5 moves on to 7, and a later 3 would
    // wrongly be ruled out. A repeated id is fine.
    if (started_ && id < last_) {
        usable_ = false;
        return true;
    }
    started_ = true;
    last_ = id;
    while (usable_ && !done_ && key_ < id) Advance();
    if (!usable_) return true;
    return !done_ && key_ == id;
}

void AscendingKeyCursor::Stop() {
    usable_ = false;
    statement_.Finalize();
}
