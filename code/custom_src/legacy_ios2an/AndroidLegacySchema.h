// The Android store the legacy iOS-to-Android converter writes: the statement
// list that creates msgstore.db (UTF-8 by its first statement, write-ahead
// logging, the legacy "messages" table with "messages_quotes" and "chat_list",
// a placeholder message row of _id 1, and the app's side tables readers join
// beside "messages") and the iOS queries its steps run.
#pragma once

#include <string>
#include <vector>

namespace LegacyIos2An {

// The 46 statements, run in order, each on its own.
const std::vector<std::string>& AndroidLegacySchema();
// The app's own indexes of those tables that the list leaves out, built once
// the rows are in (taken from the one list every Android store of ours uses).
const std::vector<std::string>& AndroidLegacyIndexes();

// The messages of the iOS store, one page at a time (limit, offset).
extern const char* const kSelectMessagePageSql;
// The end-to-end encryption notices and the group-creation notices, by date.
extern const char* const kSelectEndToEndEventsSql;
extern const char* const kSelectGroupCreateEventsSql;
extern const char* const kSelectGroupMembersSql;
extern const char* const kSelectChangedGroupJidsSql;
extern const char* const kSelectGroupMembersChangeSql;

// The 30 columns both message tables are written with, in the order the
// writers bind them.
const std::vector<const char*>& MessageColumns();

}  // namespace LegacyIos2An
