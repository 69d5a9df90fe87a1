// The statement lists that create an empty Android msgstore.db: the PRAGMAs
// first, then the tables and unique indexes of the newer schema ("jid", "chat",
// "message" and its side tables), as the app's stores hold them from 2022 on
// (the era of "message.sort_id", "message_add_on_flags" and "view_mode"). The
// legacy "messages", "messages_quotes" and "chat_list" are not made: no app
// version keeps them beside a "message" that holds the history, and readers
// that find "messages" read the old schema (and so nothing of ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

namespace WhatsappAndroidSchema {

// The PRAGMAs every Android store we create starts with, in order: UTF-8, auto
// vacuum, the app's schema and user versions, write-ahead logging and no sync
// while the store is written. The lists below and the legacy converter's begin
// with them.
const std::vector<std::string>& Pragmas();

// The WhatsApp list (52 statements).
const std::vector<std::string>& Statements();
// The WhatsApp Business list (53 statements): "labels" has "sort_id" and the
// table "labeled_jid" follows "message_system_chat_participant".
const std::vector<std::string>& BusinessStatements();
// One of the two by flavour.
const std::vector<std::string>& StatementsFor(bool business);

// The side tables readers of a store's messages join beside its message table
// (receipts, mentions, system-event details, deleted-chat jobs, ... and
// "jid_map"), in the app's own texts; the two lists end with them, and the
// legacy converter's store of the old schema has them too. A reader that
// misses one of them reads no message at all.
const std::vector<std::string>& SideTables();
// The CREATE TABLE statement of `table` in the WhatsApp list, or the empty text.
const std::string& TableStatement(const std::string& table);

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

// Before a merge writes into a store of ours: one an older build wrote (the
// legacy tables empty beside "message", no side tables) is brought to the form
// the lists give a store today. Its empty legacy tables go (with their
// indexes; ours had no views or triggers), and the side tables it lacks are
// made. Left as they are: a store without "message" and one with a view or a
// trigger (the app's own stores keep them), and the legacy tables whenever one
// of them holds a row. Only names from sqlite_master are read. 0, or 1307 when
// the store cannot be asked, 1301 when a table cannot be dropped or made;
// logged under `operation`. Meant to run inside the caller's transaction.
uint32_t BringToCurrentForm(SQLite3Wrapper& db, const char* operation);

}  // namespace WhatsappAndroidSchema
