// Whether the store found where a WhatsApp iOS ChatStorage.sqlite belongs is
// one, told by tables every such store has. A store of another app given in its
// place (an SMS or LINE store under the file id) is named as such in the log,
// instead of failing on the first table it lacks with SQLite's bare "no such
// table", or converting into an empty history.
#pragma once

#include <string>
#include <vector>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/SQLite3Wrapper.h"

namespace IosStoreKind {

// The tables of an iOS ChatStorage.sqlite a whole conversion reads, the
// messages' first.
inline const std::vector<const char*>& IosStoreTables() {
    static const std::vector<const char*> tables = {"ZWAMESSAGE", "ZWACHATSESSION", "ZWAMEDIAITEM"};
    return tables;
}

// True for a WhatsApp iOS store; otherwise false, with the failure line
// "<path> is no WhatsApp store: it has no <table> table" under `name`.
inline bool IsIosStore(SQLite3Wrapper& db, const std::string& path, const char* name) {
    for (const char* table : IosStoreTables()) {
        if (CheckIsTableExist(db, table)) continue;
        FW_LOG_FAIL_AS(name, LogLevel::kError, "%s is no WhatsApp store: it has no %s table", path.c_str(), table);
        return false;
    }
    return true;
}

}  // namespace IosStoreKind
