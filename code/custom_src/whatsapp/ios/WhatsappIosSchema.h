// The statement lists that create the empty iOS stores an Android-to-iOS
// conversion fills: ChatStorage.sqlite (the text encoding, one table per Core
// Data entity plus the three Core Data bookkeeping tables, then the two
// PRAGMAs) and the WhatsApp Business labels store. The lists are run in order
// with sqlite3_exec on a connection opened through the UTF-16 open call:
// ChatStorage.sqlite is UTF-8, as the app's own store, its first statement
// says so; the labels store takes the UTF-16le text encoding of the open call.
#pragma once

#include <string>
#include <vector>

namespace WhatsappIosSchema {

struct Column {
    const char* name;
    const char* type;
};

// One Core Data entity of ChatStorage.sqlite and the table that holds it.
struct EntityTable {
    const char* entity;  // "WAMessage"
    const char* table;   // "ZWAMESSAGE"
    int z_ent;           // 1..15, the entities' alphabetical order
    std::vector<Column> columns;
};

// The 15 entity tables in Z_ENT order.
const std::vector<EntityTable>& EntityTables();

// The CREATE TABLE text of one entity table, exactly as the app's own stores
// keep it in sqlite_master.
std::string CreateTableSql(const EntityTable& table);

// The 21 statements that create ChatStorage.sqlite; the Business store is
// created from an identical copy.
const std::vector<std::string>& ChatStorageStatements();
const std::vector<std::string>& BusinessChatStorageStatements();

// The 56 CREATE INDEX statements of ChatStorage.sqlite (WhatsApp and Business
// alike), run once the rows are in: an index built once costs less than one
// kept up row by row.
const std::vector<std::string>& ChatStorageIndexStatements();

// The 8 statements that create the WhatsApp Business labels store.
const std::vector<std::string>& LabelsStoreStatements();

}  // namespace WhatsappIosSchema
