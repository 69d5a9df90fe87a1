#include "custom_src/sms/PhoneOnlyTriggers.h"

#include <cctype>
#include <map>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"

namespace {

// Runs exactly one statement; text after it (other than blanks and a ';') is
// refused, so a schema text read from the store can never carry a second
// statement along. True when it ran; the connection's message says why not.
bool RunOne(SQLite3Wrapper& db, const std::string& sql) {
    SQLite3Statement statement(sql);
    const char* tail = nullptr;  // points into statement's own copy of the text
    if (!SqlOk(statement.Prepare(db, &tail)) || !statement.IsPrepared()) return false;
    for (const char* p = tail; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
    return statement.Next() != StepOutcome::kFailed;
}

bool Compiles(SQLite3Wrapper& db, const std::string& sql, std::string* error) {
    SQLite3Statement statement = db.CreateStatement(sql);
    const bool compiles = SqlOk(statement.Code());
    if (!compiles && error) *error = db.GetErrorMessage();
    return compiles;
}

// Statements that fire every kind of trigger a table can have. Preparing one
// compiles the trigger programs it would run; nothing is ever stepped.
std::vector<std::string> FiringStatements(SQLite3Wrapper& db, const std::string& table) {
    std::vector<std::string> statements;
    statements.push_back("INSERT INTO " + QuoteIdentifier(table) + " DEFAULT VALUES");
    statements.push_back("DELETE FROM " + QuoteIdentifier(table));
    SQLite3Statement columns = db.CreateStatement("SELECT name FROM pragma_table_info(?1)");
    if (SqlOk(columns.Code())) {
        columns.BindText(1, table);
        std::string set;
        // The columns read before a failing step still make an UPDATE that compiles.
        ForEachRow(
            columns,
            [&](SQLite3Statement& row) {
                std::string column = QuoteIdentifier(row.GetColumnString(0));
                set += (set.empty() ? "" : ", ") + column + " = " + column;
            },
            [] { return ResultCode::kSuccess; });
        if (!set.empty()) statements.push_back("UPDATE " + QuoteIdentifier(table) + " SET " + set);
    }
    return statements;
}

}  // namespace

uint32_t PhoneOnlyTriggers::TakeOut(SQLite3Wrapper& db) {
    all_.clear();
    taken_out_.clear();
    {
        const char* sql =
            "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' AND sql IS NOT NULL ORDER BY rowid";
        const auto failed = [&] {
            FW_LOG_FAIL(LogLevel::kError, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", sql,
                        db.GetErrorMessage().c_str());
            return ResultCode::kQueryFailed;
        };
        SQLite3Statement list = db.CreateStatement(sql);
        if (!SqlOk(list.Code())) return failed();
        if (const uint32_t code = ForEachRow(
                list,
                [&](SQLite3Statement& row) {
                    all_.push_back({row.GetColumnString(0), row.GetColumnString(1), row.GetColumnString(2)});
                },
                failed))
            return code;
    }
    if (all_.empty()) return ResultCode::kSuccess;

    // Each trigger is tried alone, every other one dropped, so that one phone-only
    // trigger cannot make its neighbours (or the triggers it sets off) look broken.
    // The probe is rolled back; only the verdicts remain.
    if (!RunOne(db, "SAVEPOINT phone_trigger_probe")) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot start the trigger probe: %s", db.GetErrorMessage().c_str());
        return ResultCode::kQueryFailed;
    }
    std::vector<std::string> reasons;
    bool probed = true;
    for (const auto& trigger : all_)
        if (!RunOne(db, "DROP TRIGGER IF EXISTS " + QuoteIdentifier(trigger.name))) probed = false;
    std::map<std::string, std::vector<std::string>> baseline;  // per table: statements that compile bare
    for (const auto& trigger : all_) {
        if (!probed) break;
        auto& firing = baseline[trigger.table];
        if (firing.empty()) {
            for (const auto& statement : FiringStatements(db, trigger.table))
                if (Compiles(db, statement, nullptr)) firing.push_back(statement);
        }
        std::string reason;
        if (!RunOne(db, trigger.sql)) {
            reason = db.GetErrorMessage();
        } else {
            for (const auto& statement : firing)
                if (!Compiles(db, statement, &reason)) break;
            if (!RunOne(db, "DROP TRIGGER " + QuoteIdentifier(trigger.name))) probed = false;
        }
        if (!reason.empty()) {
            taken_out_.push_back(trigger);
            reasons.push_back(reason);
        }
    }
    RunOne(db, "ROLLBACK TO phone_trigger_probe");
    RunOne(db, "RELEASE phone_trigger_probe");
    if (!probed) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot probe the store's triggers: %s", db.GetErrorMessage().c_str());
        taken_out_.clear();
        return ResultCode::kQueryFailed;
    }

    for (size_t i = 0; i < taken_out_.size(); ++i) {
        if (!RunOne(db, "DROP TRIGGER " + QuoteIdentifier(taken_out_[i].name))) {
            FW_LOG_FAIL(LogLevel::kError, "Cannot take out trigger {%s}: %s", taken_out_[i].name.c_str(),
                        db.GetErrorMessage().c_str());
            return ResultCode::kQueryFailed;
        }
        FW_LOG(LogLevel::kFlow, "Trigger {%s} on {%s} cannot run here (%s); it is taken out while the store is written",
               taken_out_[i].name.c_str(), taken_out_[i].table.c_str(), reasons[i].c_str());
    }
    return ResultCode::kSuccess;
}

uint32_t PhoneOnlyTriggers::PutBack(SQLite3Wrapper& db) {
    if (taken_out_.empty()) return ResultCode::kSuccess;
    // Dropping and creating them all again keeps their schema order, which decides
    // the order in which triggers of one event fire on the phone.
    for (const auto& trigger : all_) {
        if (!RunOne(db, "DROP TRIGGER IF EXISTS " + QuoteIdentifier(trigger.name))) {
            FW_LOG_FAIL(LogLevel::kError, "Cannot drop trigger {%s}: %s", trigger.name.c_str(),
                        db.GetErrorMessage().c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    for (const auto& trigger : all_) {
        if (!RunOne(db, trigger.sql)) {
            FW_LOG_FAIL(LogLevel::kError, "Cannot put back trigger {%s}: %s", trigger.name.c_str(),
                        db.GetErrorMessage().c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    FW_LOG(LogLevel::kFlow, "%d trigger(s) put back", static_cast<int>(taken_out_.size()));
    taken_out_.clear();
    return ResultCode::kSuccess;
}
