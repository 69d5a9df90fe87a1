// Checks of an Android msgstore.db a conversion or a merge wrote: SQLite finds
// it sound, it is in the journal mode its statement list gives it, and every
// column naming another row ("..._row_id") names a row that is there, or 0 or
// NULL for none.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// The table a "..._row_id" column points into, by the column's name.
inline std::string RowIdTarget(const std::string& column) {
    auto ends = [&](const std::string& suffix) {
        return column.size() >= suffix.size() && column.compare(column.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends("jid_row_id")) return "jid";
    if (ends("message_row_id")) return "message";
    if (column == "chat_row_id" || column == "parent_message_chat_row_id") return "chat";
    if (column == "group_participant_row_id") return "group_participant_user";
    if (column == "call_log_row_id") return "call_log";
    if (column == "call_logs_row_id") return "missed_call_logs";
    if (column == "quoted_row_id") return "messages_quotes";
    return std::string();
}

// PRAGMA integrity_check, the journal mode, and every "*_row_id" value names an existing row or
// is 0 (NULL) for none.
inline void ExpectSoundAndroidStore(const fs::path& msgstore) {
    Db db(msgstore, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");  // as the statement list makes the store
    const std::vector<std::vector<std::string>> columns = db.Rows(
        "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' AND "
        "p.name LIKE '%\\_row\\_id' ESCAPE '\\'");
    ASSERT_FALSE(columns.empty());
    for (const auto& column : columns) {
        const std::string& table = column[0];
        const std::string& name = column[1];
        const int64_t used = db.Int("SELECT count(*) FROM \"" + table + "\" WHERE ifnull(\"" + name + "\", 0) != 0");
        if (used == 0) continue;
        const std::string target = RowIdTarget(name);
        if (target.empty()) {
            ADD_FAILURE() << table << "." << name << " holds row ids but no rule says where they point";
            continue;
        }
        EXPECT_EQ(db.Int("SELECT count(*) FROM \"" + table + "\" t WHERE ifnull(t.\"" + name + "\", 0) != 0 AND "
                         "NOT EXISTS (SELECT 1 FROM \"" + target + "\" x WHERE x._id = t.\"" + name + "\")"),
                  0)
            << table << "." << name << " points at rows " << target << " does not have";
    }
}

}  // namespace testsupport
