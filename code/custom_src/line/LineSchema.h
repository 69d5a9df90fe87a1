// The constant statement lists that create the LINE stores, and the one
// routine that runs them. A list holds its tables in ascending byte order of
// their names ("_" sorts after every upper-case letter), each table with its
// CREATE statement first and then its indexes or triggers; the order is part
// of the store: Line.sqlite numbers its entities by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

struct LineSchemaTable {
    std::string table;
    std::vector<std::string> statements;
};
using LineSchemaList = std::vector<LineSchemaTable>;

// Runs every statement of `schema` in order on `db`. 0, or 1301 at the first
// statement that fails, after "Sqlite error message:{%s} !!! Failed to
// execute {%s}" under `operation`.
uint32_t ExecuteLineSchema(SQLite3Wrapper& db, const LineSchemaList& schema, const char* operation);
