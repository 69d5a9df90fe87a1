// Whether an SQLite store a WhatsApp reader opened is a WhatsApp store of the
// kind it reads, told by tables every such store has. A store of another app
// given in its place (a LINE or SMS store, another messenger's) is then named as
// such in the log, instead of failing later on the first table it lacks with
// SQLite's bare "no such table". An SMS store has a "message" and a "chat" table
// too, so the newer Android schema is told by its "jid" table as well.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/SQLite3Wrapper.h"

namespace WhatsAppStoreKind {

// The tables of `db`; false when its schema cannot be listed (the reader's own
// steps then report that store as they meet it).
inline bool TableNames(SQLite3Wrapper& db, std::set<std::string>& names) {
    SQLite3Statement statement = db.CreateStatement("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!SqlOk(statement.Code())) return false;
    return ForEachRow(statement, [&names](SQLite3Statement& row) { names.insert(row.GetColumnString(0)); },
                      [] { return ResultCode::kQueryFailed; }) == ResultCode::kSuccess;
}

// The first of `needed` that `names` lacks; "" when it has them all.
inline std::string FirstMissing(const std::set<std::string>& names, const std::vector<const char*>& needed) {
    for (const char* table : needed)
        if (names.count(table) == 0) return table;
    return std::string();
}

// A table an Android msgstore.db has that `db` lacks: its history is in the older
// "messages" table, or in the newer "message" with the "chat" and "jid" tables it
// is read through. "" when nothing is missing or the schema cannot be listed.
inline std::string MissingAndroidTable(SQLite3Wrapper& db) {
    std::set<std::string> names;
    if (!TableNames(db, names) || names.count("messages") > 0) return std::string();
    return FirstMissing(names, {"message", "chat", "jid"});
}

// The tables of an iOS ChatStorage.sqlite a whole conversion reads.
inline const std::vector<const char*>& IosStoreTables() {
    static const std::vector<const char*> tables = {"ZWACHATSESSION", "ZWAMESSAGE", "ZWAMEDIAITEM"};
    return tables;
}

// A table of `tables` (those of an iOS ChatStorage.sqlite a reader reads) that
// `db` lacks ("" as above).
inline std::string MissingIosTable(SQLite3Wrapper& db, const std::vector<const char*>& tables = IosStoreTables()) {
    std::set<std::string> names;
    if (!TableNames(db, names)) return std::string();
    return FirstMissing(names, tables);
}

inline bool Report(const std::string& missing, const std::string& path, const char* name) {
    if (missing.empty()) return true;
    FW_LOG_FAIL_AS(name, LogLevel::kError, "%s is no WhatsApp store: it has no %s table", path.c_str(),
                   missing.c_str());
    return false;
}

// True for a WhatsApp Android store; otherwise false, with the failure line
// "<path> is no WhatsApp store: it has no <table> table" under `name`.
inline bool IsAndroidStore(SQLite3Wrapper& db, const std::string& path, const char* name) {
    return Report(MissingAndroidTable(db), path, name);
}
// The same for a WhatsApp iOS store, of which a reader that reads only some of
// its tables names those.
inline bool IsIosStore(SQLite3Wrapper& db, const std::string& path, const char* name,
                       const std::vector<const char*>& tables = IosStoreTables()) {
    return Report(MissingIosTable(db, tables), path, name);
}

}  // namespace WhatsAppStoreKind
