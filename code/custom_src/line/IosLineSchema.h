// The statement lists of the two iOS LINE stores: Line.sqlite (19 tables,
// 41 statements; the n-th table of the list is Core Data entity n), and
// UnifiedGroup.sqlite (7 tables, 10 statements) with its three triggers,
// which keep ZMEMBERSCOUNT in step with Z_1MEMBERCHATUSERS and call a function
// only the app's Core Data provides; they are created after the last row.
// The texts are those the app's own stores keep in sqlite_master.
#pragma once

#include "custom_src/line/LineSchema.h"

const LineSchemaList& LineStoreSchema();
const LineSchemaList& GroupStoreSchema();
const LineSchemaList& GroupStoreTriggers();
