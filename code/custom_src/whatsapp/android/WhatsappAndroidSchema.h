// The statement lists that create an empty Android msgstore.db: the PRAGMAs
// first, then the tables and unique indexes of both the legacy ("messages",
// "chat_list") and the newer ("jid", "chat", "message", ...) schema, so the
// app on the target phone can open the store whichever version it runs.
#pragma once

#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

namespace WhatsappAndroidSchema {

// The PRAGMAs every Android store we create starts with, in order: UTF-8, auto
// vacuum, the app's schema and user versions, write-ahead logging and no sync
// while the store is written. The lists below and the legacy converter's begin
// with them.
const std::vector<std::string>& Pragmas();

// The WhatsApp list (43 statements).
const std::vector<std::string>& Statements();
// The WhatsApp Business list (44 statements): "labels" has "sort_id" and the
// table "labeled_jid" follows "message_system_chat_participant".
const std::vector<std::string>& BusinessStatements();
// One of the two by flavour.
const std::vector<std::string>& StatementsFor(bool business);

// One of the app's own indexes on a table that one of our Android stores may
// hold (of either schema). The statement lists create only a store's unique
// indexes of jid, calls, labels and the message key with its tables (the
// writers' rows meet them as they go in); the app's other indexes are built
// once the rows are in, from this one list, for every Android store we write
// (the class-based writer, the legacy converter, a merge's output): an index
// built once costs less than one kept up row by row.
struct AppIndex {
    const char* table;
    const char* name;
    const char* sql;
};
const std::vector<AppIndex>& AppIndexes();

// The statements of the indexes of AppIndexes that lie on a table `statements`
// creates and that `statements` does not create itself, in list order: what a
// store made from `statements` gets once its rows are in.
std::vector<std::string> IndexesAfterRows(const std::vector<std::string>& statements);
// Those of the WhatsApp or the Business list.
const std::vector<std::string>& IndexesAfterRowsFor(bool business);
// The statements of the indexes of AppIndexes that lie on a table the store
// `db` holds and that it lacks, in list order. Only the names in sqlite_master
// are read, never its texts. False when the store cannot be asked.
bool IndexesMissingFrom(SQLite3Wrapper& db, std::vector<std::string>* statements);

}  // namespace WhatsappAndroidSchema
