/*
 * Times a conversion against a floor, which is a plain copy of the finished rows into the same
 * SQLite stores. Main parses the options and calls Run at full size and, unless told otherwise,
 * again at a fifth of it to compare peak memory. Run has the caller's Steps generate a source and
 * convert it, keeps the first output as the reference, and lets WriteFloorStore rebuild the stores
 * from that. Timed work runs in a forked child (Measure), so its results pass on through files,
 * not through memory. The helpers at the top let callers build their test stores.
 */
#include "BenchRunner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Constants.h"
#include "common/OutputStage.h"
#include "common/SqliteRaw.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace fs = std::filesystem;

namespace BenchRunner {

// SQLITE_ROW and SQLITE_DONE count as success beside SQLITE_OK, so one check serves open, prepare,
// exec and step. Any other code ends the process with status 2; inside a child of Measure that
// ends the child alone, and the parent sees a failed measurement.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
        std::exit(2);
    }
}

void Exec(sqlite3* db, const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

// The caller owns the statement and has to finalize it. SQLite keeps its own copy of the SQL, so
// callers may pass the c_str() of a temporary string.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    return stmt;
}

// Runs the statement once and readies it for the next row. sqlite3_reset keeps the bindings, so a
// caller has to bind every parameter that changes, or the last row's value stays in it.
void Step(sqlite3_stmt* stmt, sqlite3* db, const char* what) {
    Check(sqlite3_step(stmt), db, what);
    sqlite3_reset(stmt);
}

// Stops at the first failing statement and leaves what ran before it in place. Unlike Exec it
// returns the failure instead of ending the process.
bool ExecAll(SQLite3Wrapper& db, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
        if (db.Exec(sql) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), db.GetErrorMessage().c_str());
            return false;
        }
    }
    return true;
}

// The restore runs only if the initialisation returned 0. Its output buffer is not looked at, just
// freed, whatever the result; free accepts the null that remains if the driver sets nothing.
bool RunDriver(ObjectManager::ObjectController& driver) {
    if (driver._InitObjectResource() != 0) return false;
    char* data = nullptr;
    int32_t length = 0;
    const uint32_t rc = driver._RunRestore(&data, &length);
    std::free(data);
    return rc == 0;
}

std::string ChatJid(int64_t chat) {
    return IsGroupChat(chat) ? "120363" + std::to_string(100000000000LL + chat) + "@g.us"
                             : std::to_string(4915100000000LL + chat) + "@s.whatsapp.net";
}

std::string MemberJid(int64_t chat, int64_t member) {
    return std::to_string(4917000000000LL + chat * kGroupMembers + member) + "@s.whatsapp.net";
}

// Chats are numbered from 1, and that number is the session key the group info and member rows
// refer to. No transaction is opened here: unless the caller holds one, each row is committed by
// itself.
void WriteIosChats(sqlite3* db, int64_t chats, const std::function<std::string(int64_t chat)>& jidOf, int64_t members,
                   int64_t memberStride, bool counter) {
    // Both texts take the same five parameters in the same order, so the binding below serves
    // either. Naming ZMESSAGECOUNTER on a table without that column would fail the prepare.
    sqlite3_stmt* session = Prepare(db, counter ? "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, "
                                                  "ZPARTNERNAME, ZSESSIONTYPE, ZGROUPINFO, ZMESSAGECOUNTER) "
                                                  "VALUES (?, 4, 1, ?, ?, ?, ?, 0)"
                                                : "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, "
                                                  "ZPARTNERNAME, ZSESSIONTYPE, ZGROUPINFO) VALUES (?, 4, 1, ?, ?, ?, ?)");
    sqlite3_stmt* info = Prepare(db, "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATORJID) "
                                     "VALUES (?, 5, 1, ?, ?)");
    sqlite3_stmt* member = Prepare(db, "INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMEMBERJID, "
                                       "ZISADMIN, ZISACTIVE) VALUES (?, 6, 1, ?, ?, ?, 1)");
    // Counts the groups met so far and so gives each group info its key: if chats 3 and 6 are
    // groups, they get infos 1 and 2. The session row stores the number before the info row
    // exists, so both have to use the same value.
    int64_t groups = 0;
    for (int64_t c = 1; c <= chats; ++c) {
        const std::string jid = jidOf(c);
        const std::string name = "Chat " + std::to_string(c);
        const bool group = IsGroupChat(c);
        sqlite3_bind_int64(session, 1, c);
        sqlite3_bind_text(session, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(session, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(session, 4, group ? 1 : 0);
        // The null has to be bound explicitly: bindings survive the reset, so a plain chat after a
        // group would otherwise point at that group's info.
        if (group)
            sqlite3_bind_int64(session, 5, ++groups);
        else
            sqlite3_bind_null(session, 5);
        Step(session, db, "session row");
        if (!group) continue;
        const std::string creator = MemberJid(c, 0);
        sqlite3_bind_int64(info, 1, groups);
        sqlite3_bind_int64(info, 2, c);
        sqlite3_bind_text(info, 3, creator.c_str(), -1, SQLITE_TRANSIENT);
        Step(info, db, "group info row");
        for (int64_t m = 0; m < members; ++m) {
            const std::string memberJid = MemberJid(c, m);
            // Each chat has a block of memberStride keys: with a stride of 100, the members of
            // chat 2 start at 200. Keys stay unique only while members is not above memberStride.
            sqlite3_bind_int64(member, 1, c * memberStride + m);
            sqlite3_bind_int64(member, 2, c);
            sqlite3_bind_text(member, 3, memberJid.c_str(), -1, SQLITE_TRANSIENT);
            // Member 0 is also the creator named in the group info, and the one admin of the
            // group.
            sqlite3_bind_int(member, 4, m == 0 ? 1 : 0);
            Step(member, db, "member row");
        }
    }
    sqlite3_finalize(session);
    sqlite3_finalize(info);
    sqlite3_finalize(member);
}

// AddIosMediaItem binds both statements by position, so the order of the parameters here and the
// bindings there have to change together.
const char* const kIosMediaItemInsert =
    "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZFILESIZE, ZMEDIALOCALPATH) VALUES (?, 8, 1, ?, ?, ?)";
const char* const kManifestFileInsert = "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)";

// Records one media file twice: as an item in the message store, and as a file entry in the
// manifest, where its path has Message/ in front. media has to be prepared on db and file on
// manifest, from the two texts above; both can be used again afterwards.
void AddIosMediaItem(sqlite3* db, sqlite3_stmt* media, sqlite3* manifest, sqlite3_stmt* file, int64_t mediaKey,
                     int64_t message, const std::string& path) {
    sqlite3_bind_int64(media, 1, mediaKey);
    sqlite3_bind_int64(media, 2, message);
    sqlite3_bind_int64(media, 3, 100000 + message);
    sqlite3_bind_text(media, 4, path.c_str(), -1, SQLITE_TRANSIENT);
    Step(media, db, "media row");
    char fileId[41];
    // Forty hex digits, padded with zeros, which fill the 41 bytes together with the terminator:
    // message 255 gives 38 zeros and ff. Different messages therefore get different ids.
    std::snprintf(fileId, sizeof fileId, "%040llx", static_cast<unsigned long long>(message));
    const std::string relative = "Message/" + path;
    sqlite3_bind_text(file, 1, fileId, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(file, 2, kWhatsappSharedDomain, -1, SQLITE_STATIC);
    sqlite3_bind_text(file, 3, relative.c_str(), -1, SQLITE_TRANSIENT);
    Step(file, manifest, "manifest row");
}

// Returns -1 if the store does not open, the statement does not prepare or the query yields no
// row, so a failure differs from an empty table's 0.
int64_t CountRows(const fs::path& store, const char* sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    // SQLite may hand out a handle even when the open failed, so the close stands outside the
    // branch.
    sqlite3_close(db);
    return count;
}

// sync sends earlier writes to disk before the next measurement starts, so their write-back does
// not fall into its time.
void FreshFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    sync();
}

// Builds the store from scratch, with content that depends on the arguments alone. Row numbers
// serve as ids: jid c belongs to chat c. chats has to be at least 1 when there are messages, since
// they are spread over the chats by a division.
void WriteAndroidStore(const fs::path& path, int64_t messages, int64_t chats, int64_t mediaEvery) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open source");
    for (const std::string& sql : WhatsappAndroidSchema::Statements()) Exec(db, sql);
    // One transaction covers all the rows; without it SQLite would commit after every single
    // insert.
    Exec(db, "BEGIN");
    sqlite3_stmt* jid = nullptr;
    sqlite3_stmt* chat = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO jid (_id, user, server, type, raw_string) VALUES (?, ?, ?, 0, ?)", -1,
                             &jid, nullptr), db, "jid");
    Check(sqlite3_prepare_v2(db, "INSERT INTO chat (_id, jid_row_id, subject, sort_timestamp) VALUES (?, ?, ?, ?)",
                             -1, &chat, nullptr), db, "chat");
    for (int64_t c = 1; c <= chats; ++c) {
        const std::string user = std::to_string(4915100000000LL + c);
        const std::string raw = user + "@s.whatsapp.net";
        sqlite3_bind_int64(jid, 1, c);
        sqlite3_bind_text(jid, 2, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(jid, 3, "s.whatsapp.net", -1, SQLITE_STATIC);
        sqlite3_bind_text(jid, 4, raw.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(jid), db, "jid row");
        sqlite3_reset(jid);
        const std::string subject = "Chat " + std::to_string(c);
        sqlite3_bind_int64(chat, 1, c);
        sqlite3_bind_int64(chat, 2, c);
        sqlite3_bind_text(chat, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(chat, 4, 1600000000000LL + c);
        Check(sqlite3_step(chat), db, "chat row");
        sqlite3_reset(chat);
    }
    sqlite3_finalize(jid);
    sqlite3_finalize(chat);

    sqlite3_stmt* message = nullptr;
    sqlite3_stmt* media = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, "
                             "received_timestamp, message_type, text_data, starred) VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, 0)",
                             -1, &message, nullptr), db, "message");
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, "
                             "mime_type, media_duration) VALUES (?, ?, ?, ?, 'image/jpeg', 0)",
                             -1, &media, nullptr), db, "message_media");
    for (int64_t m = 1; m <= messages; ++m) {
        // Messages go round the chats in turn. With 10 chats, message 9 goes to chat 10, message
        // 10 to chat 1 and message 11 to chat 2.
        const int64_t chatId = 1 + (m % chats);
        // A mediaEvery of 0 or less turns media off, and is tested first so that 0 is not divided
        // by. With 10, messages 10, 20 and 30 carry an image.
        const bool withMedia = mediaEvery > 0 && m % mediaEvery == 0;
        const std::string key = "BENCH" + std::to_string(m);
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        // Milliseconds, one second from message to message: message 5 gets 1600000005000. Times
        // therefore rise with the ids.
        const int64_t time = 1600000000000LL + m * 1000;
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, chatId);
        sqlite3_bind_int(message, 3, static_cast<int>(m & 1));
        sqlite3_bind_text(message, 4, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 5, time);
        sqlite3_bind_int64(message, 6, time);
        sqlite3_bind_int(message, 7, withMedia ? 1 : 0);
        // A message with media has no text. Without the explicit null it would keep the text bound
        // for the message before it.
        if (withMedia)
            sqlite3_bind_null(message, 8);
        else
            sqlite3_bind_text(message, 8, text.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(message), db, "message row");
        sqlite3_reset(message);
        if (withMedia) {
            const std::string file = "Media/WhatsApp Images/IMG-" + std::to_string(m) + ".jpg";
            sqlite3_bind_int64(media, 1, m);
            sqlite3_bind_int64(media, 2, chatId);
            sqlite3_bind_text(media, 3, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(media, 4, 100000 + m);
            Check(sqlite3_step(media), db, "media row");
            sqlite3_reset(media);
        }
    }
    // Finalized before the close below, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Fills m with the wall time, processor time and peak memory of a child that does nothing but
// work. What work changes in memory is lost with the child, so it has to leave its results in
// files. m is filled even when work fails, so the return value has to be looked at first.
bool Measure(const std::function<bool()>& work, Measurement& m) {
    // Output still in a buffer would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    // _exit runs none of the exit handlers inherited from the parent and flushes no buffers, so
    // text that work leaves in stdout's buffer is dropped. The result of work becomes status 0 or
    // 1.
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas getrusage for children would sum the
    // times of all children so far and give the largest peak among them.
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB.
    m.peakKiB = usage.ru_maxrss;
    auto toSeconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    m.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    // A child ended by a signal has no exit status and counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// --- The floor ---------------------------------------------------------------

std::string ColumnString(sqlite3_stmt* stmt, int column) {
    // A null value becomes an empty string, since std::string cannot be built from a null pointer.
    // The result is a copy and outlives the next step of stmt.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// A table as the floor copies it: its columns in order, and whether an
// INTEGER PRIMARY KEY stands for the rowid (otherwise the rowid is copied
// beside the columns, so the floor's rows are the program's).
struct TableShape {
    std::string name;
    std::vector<std::string> columns;
    // Tells InsertRows that a column already carries the rowid, so that it is not inserted a
    // second time.
    bool keyed = false;
};

TableShape ShapeOf(sqlite3* db, const std::string& schema, const std::string& table) {
    TableShape shape;
    shape.name = table;
    // Columns 1, 2 and 5 of the answer are a column's name, its declared type and its place in the
    // primary key, 0 if it has none. A table that does not exist yields no rows and so a shape
    // without columns, which MakeFloorRows uses to notice new tables.
    sqlite3_stmt* info = Prepare(db, ("PRAGMA " + QuoteIdentifier(schema) + ".table_info(" + QuoteIdentifier(table) + ")").c_str());
    int keys = 0;
    bool integerKey = false;
    while (sqlite3_step(info) == SQLITE_ROW) {
        shape.columns.push_back(ColumnString(info, 1));
        if (sqlite3_column_int(info, 5) > 0) {
            ++keys;
            integerKey = strcasecmp(ColumnString(info, 2).c_str(), "INTEGER") == 0;
        }
    }
    sqlite3_finalize(info);
    // Only a key of one column declared INTEGER, in any letter case, can stand for the rowid; INT,
    // or a key over two columns, leaves the rowid separate. integerKey speaks for the last key
    // column seen, which is the right one when there is just one.
    shape.keyed = keys == 1 && integerKey;
    return shape;
}

// The tables of a store in the order it made them, SQLite's own left out.
std::vector<TableShape> TablesOf(sqlite3* db, const std::string& schema) {
    // In LIKE a bare underscore matches any character, so the query escapes it: sqlite_sequence is
    // left out, while a table named sqlitex would stay in.
    std::vector<std::string> names;
    sqlite3_stmt* list = Prepare(db, ("SELECT name FROM " + QuoteIdentifier(schema) +
                                      ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                      "ORDER BY rowid").c_str());
    while (sqlite3_step(list) == SQLITE_ROW) names.push_back(ColumnString(list, 0));
    sqlite3_finalize(list);
    std::vector<TableShape> tables;
    for (const std::string& name : names) tables.push_back(ShapeOf(db, schema, name));
    return tables;
}

// "a"."x", "a"."y", ... of `columns`.
std::string ColumnList(const std::vector<std::string>& columns, const std::string& table = std::string()) {
    // The table goes in as given and only the column names are quoted, which suits an alias such
    // as r. Without a table the names stand alone.
    std::string list;
    for (const std::string& column : columns) {
        if (!list.empty()) list += ", ";
        if (!table.empty()) list += table + ".";
        list += QuoteIdentifier(column);
    }
    return list;
}

// The text of one PRAGMA's first value on a store opened read-only.
std::string PragmaOf(const fs::path& store, const char* pragma) {
    // An empty string stands for every failure. MakeFloorRows relies on that: an unreadable
    // store's encoding matches none of the names it accepts.
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = ColumnString(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// A read-only URI of a file, for ATTACH.
std::string ReadOnlyUri(const fs::path& path) {
    std::string uri = "file:";
    for (const char c : path.string()) {
        // In a URI these three would start an escape, the query or the fragment. A folder a#b is
        // therefore written a%23b.
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?mode=ro";
}

// MakeFloorRows writes and WriteFloorStore reads the file under this name. It lies in the
// reference folder and goes when that is removed.
fs::path FloorRowsStore(const fs::path& reference, const FloorStore& store) {
    return reference / ("floor-rows-" + store.file + ".sqlite");
}

// What a merge changed in the store it wrote into, from the merged store and
// the store it started from, kept for the floor in a store of its own: for
// the n-th table (floor_tables names it) its new rows (ins_n), the changed
// columns of the rows it changed (upd_n: only the columns that changed in
// some row) and the keys of the rows it removed (del_n), each in key order,
// the key first.
bool MakeFloorRows(const fs::path& merged, const fs::path& base, const fs::path& rows) {
    const std::string encoding = PragmaOf(merged, "encoding");
    if (encoding != "UTF-8" && encoding != "UTF-16le" && encoding != "UTF-16be") return false;
    if (PragmaOf(base, "encoding") != encoding) {
        std::fprintf(stderr, "the merge changed the text encoding of %s\n", base.c_str());
        return false;
    }
    fs::remove(rows);
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(rows.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
          db, "open floor rows");
    // Attached stores take the text encoding of the first.
    Exec(db, "PRAGMA encoding = '" + encoding + "'");
    // This file can be made again from the two stores, so it needs neither a journal nor syncing.
    // The journal mode has to be set before BEGIN, as it cannot change inside a transaction.
    Exec(db, "PRAGMA journal_mode = OFF");
    Exec(db, "PRAGMA synchronous = OFF");
    Exec(db, "CREATE TABLE floor_tables (position INTEGER PRIMARY KEY, name TEXT)");
    // The bound names are URIs, which SQLite reads as such because of SQLITE_OPEN_URI above;
    // mode=ro then keeps both stores from being written.
    sqlite3_stmt* attach = Prepare(db, "ATTACH ? AS ?");
    for (const auto& store : {std::make_pair(merged, "merged"), std::make_pair(base, "base")}) {
        const std::string uri = ReadOnlyUri(store.first);
        sqlite3_bind_text(attach, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(attach, 2, store.second, -1, SQLITE_STATIC);
        Step(attach, db, "attach");
    }
    sqlite3_finalize(attach);
    Exec(db, "BEGIN");
    sqlite3_stmt* name = Prepare(db, "INSERT INTO floor_tables (position, name) VALUES (?, ?)");
    int position = 0;
    for (const TableShape& table : TablesOf(db, "merged")) {
        // Names and order both have to match, since values are later bound by position. A table
        // the base store lacks has no columns here and is refused as well.
        const TableShape before = ShapeOf(db, "base", table.name);
        if (before.columns != table.columns) {
            std::fprintf(stderr, "the merge made or changed the table %s: the floor copies rows only\n",
                         table.name.c_str());
            return false;
        }
        // The tables of rows are named by this number, starting at 1, and not by the table's name;
        // floor_tables leads back from one to the other.
        const std::string n = std::to_string(++position);
        sqlite3_bind_int(name, 1, position);
        sqlite3_bind_text(name, 2, table.name.c_str(), -1, SQLITE_TRANSIENT);
        Step(name, db, "floor table");
        const std::string after = "merged." + QuoteIdentifier(table.name);
        const std::string was = "base." + QuoteIdentifier(table.name);
        // Rows are matched by rowid alone: a rowid found only in the merged store is a new row. It
        // goes first as floor_key even if the table also has it as a column, so InsertRows finds
        // the key at index 0 for every table.
        Exec(db, "CREATE TABLE ins_" + n + " AS SELECT r.rowid AS floor_key, " + ColumnList(table.columns, "r") +
                     " FROM " + after + " AS r WHERE NOT EXISTS (SELECT 1 FROM " + was +
                     " AS b WHERE b.rowid = r.rowid) ORDER BY r.rowid");
        // ins_n and del_n are made even when they stay empty, so WriteFloorStore reads them
        // without asking; only upd_n can be absent.
        Exec(db, "CREATE TABLE del_" + n + " AS SELECT b.rowid AS floor_key FROM " + was +
                     " AS b WHERE NOT EXISTS (SELECT 1 FROM " + after + " AS r WHERE r.rowid = b.rowid) ORDER BY b.rowid");
        // The columns that changed in any row both stores have.
        std::string sums;
        // Counts, for each column, the rows in which it differs. IS NOT treats null like a value:
        // null against null is equal, null against 3 is not. total gives 0.0 over no rows, where
        // sum would give null. If id, text and status yield 0, 0 and 3, only status is kept.
        for (const std::string& column : table.columns)
            sums += (sums.empty() ? "" : ", ") + std::string("total(r.") + QuoteIdentifier(column) + " IS NOT b." +
                    QuoteIdentifier(column) + ")";
        sqlite3_stmt* changed = Prepare(db, ("SELECT " + sums + " FROM " + after + " AS r JOIN " + was +
                                             " AS b ON b.rowid = r.rowid").c_str());
        std::vector<std::string> columns;
        if (sqlite3_step(changed) == SQLITE_ROW)
            for (size_t c = 0; c < table.columns.size(); ++c)
                if (sqlite3_column_double(changed, static_cast<int>(c)) > 0) columns.push_back(table.columns[c]);
        sqlite3_finalize(changed);
        // No upd_n is made without a changed column: a table holding the key alone would mean
        // deletion to ChangeRows.
        if (columns.empty()) continue;
        // A row is taken if any kept column differs, and then with all kept columns, even those
        // equal in that row, so that one UPDATE statement fits every row.
        std::string differs;
        for (const std::string& column : columns)
            differs += (differs.empty() ? "" : " OR ") + std::string("r.") + QuoteIdentifier(column) + " IS NOT b." +
                       QuoteIdentifier(column);
        Exec(db, "CREATE TABLE upd_" + n + " AS SELECT r.rowid AS floor_key, " + ColumnList(columns, "r") + " FROM " +
                     after + " AS r JOIN " + was + " AS b ON b.rowid = r.rowid WHERE " + differs + " ORDER BY r.rowid");
    }
    sqlite3_finalize(name);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return true;
}

bool HasTable(sqlite3* db, const std::string& table) {
    sqlite3_stmt* stmt = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return found;
}

// Column `column` of the row `from` stands on, bound to position `position`
// of `to` by its storage class; a text or blob without a copy (it stays valid
// until `from` steps again, after `to` has), a text in the stores' encoding.
void BindColumn(sqlite3_stmt* to, int position, sqlite3_stmt* from, int column, bool utf16) {
    // The storage class is asked before the value is fetched, because fetching may convert the
    // value. Text of UTF-16 stores is passed on as UTF-16, which spares a detour through UTF-8.
    switch (sqlite3_column_type(from, column)) {
    case SQLITE_INTEGER: sqlite3_bind_int64(to, position, sqlite3_column_int64(from, column)); break;
    case SQLITE_FLOAT: sqlite3_bind_double(to, position, sqlite3_column_double(from, column)); break;
    case SQLITE_TEXT:
        if (utf16)
            sqlite3_bind_text16(to, position, sqlite3_column_text16(from, column), sqlite3_column_bytes16(from, column),
                                SQLITE_STATIC);
        else
            sqlite3_bind_text(to, position, reinterpret_cast<const char*>(sqlite3_column_text(from, column)),
                              sqlite3_column_bytes(from, column), SQLITE_STATIC);
        break;
    case SQLITE_BLOB:
        sqlite3_bind_blob(to, position, sqlite3_column_blob(from, column), sqlite3_column_bytes(from, column),
                          SQLITE_STATIC);
        break;
    default: sqlite3_bind_null(to, position); break;
    }
}

bool IsUtf16(sqlite3* db) {
    // Both byte orders of UTF-16 count, as sqlite3_column_text16 and sqlite3_bind_text16 work in
    // the machine's own order whatever the store's.
    sqlite3_stmt* stmt = Prepare(db, "PRAGMA encoding");
    const bool utf16 = sqlite3_step(stmt) == SQLITE_ROW && ColumnString(stmt, 0) != "UTF-8";
    sqlite3_finalize(stmt);
    return utf16;
}

// Every row `read` yields on `src` (the key first, then the table's columns)
// inserted into `table` of `dst` with one prepared statement.
void InsertRows(sqlite3* src, const std::string& read, sqlite3* dst, const TableShape& table) {
    std::string marks;
    for (size_t i = 0; i < table.columns.size() + (table.keyed ? 0 : 1); ++i) marks += i ? ", ?" : "?";
    const std::string insert = "INSERT INTO " + QuoteIdentifier(table.name) + " (" + (table.keyed ? "" : "rowid, ") +
                               ColumnList(table.columns) + ") VALUES (" + marks + ")";
    sqlite3_stmt* from = Prepare(src, read.c_str());
    sqlite3_stmt* to = Prepare(dst, insert.c_str());
    // Column 0 of the read is the key, and the table's columns start at 1. With three columns, a
    // keyed table binds 1 to 3 to parameters 1 to 3, and any other binds 0 to 3 to parameters 1 to
    // 4, the rowid first.
    const int first = table.keyed ? 1 : 0;
    const int last = static_cast<int>(table.columns.size());
    const bool utf16 = IsUtf16(dst);
    while (sqlite3_step(from) == SQLITE_ROW) {
        for (int c = first; c <= last; ++c) BindColumn(to, c - first + 1, from, c, utf16);
        Step(to, dst, insert.c_str());
    }
    sqlite3_finalize(from);
    sqlite3_finalize(to);
}

// The rows of upd_n (the key, then the changed columns) or del_n (the key)
// applied to `table` of `dst` with one prepared statement.
void ChangeRows(sqlite3* src, const std::string& from, sqlite3* dst, const std::string& table) {
    // The shape of the table read decides the statement: a key alone deletes the row, further
    // columns update it.
    const TableShape changes = ShapeOf(src, "main", from);
    std::string sql;
    if (changes.columns.size() == 1) {
        sql = "DELETE FROM " + QuoteIdentifier(table) + " WHERE rowid = ?1";
    } else {
        // Column c goes to parameter c + 1, so the key is ?1 in both statements and one loop binds
        // either. An upd_n of floor_key, text and status gives SET text = ?2, status = ?3 WHERE
        // rowid = ?1.
        for (size_t c = 1; c < changes.columns.size(); ++c)
            sql += (sql.empty() ? "" : ", ") + QuoteIdentifier(changes.columns[c]) + " = ?" + std::to_string(c + 1);
        sql = "UPDATE " + QuoteIdentifier(table) + " SET " + sql + " WHERE rowid = ?1";
    }
    sqlite3_stmt* read = Prepare(src, ("SELECT * FROM " + QuoteIdentifier(from) + " ORDER BY rowid").c_str());
    sqlite3_stmt* write = Prepare(dst, sql.c_str());
    const int count = static_cast<int>(changes.columns.size());
    const bool utf16 = IsUtf16(dst);
    while (sqlite3_step(read) == SQLITE_ROW) {
        for (int c = 0; c < count; ++c) BindColumn(write, c + 1, read, c, utf16);
        Step(write, dst, sql.c_str());
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
}

bool RunHook(const std::function<bool(SQLite3Wrapper&, const Options&)>& hook, SQLite3Wrapper& db, const Options& o,
             const char* what) {
    // An empty hook counts as done, so a store sets only those it needs.
    if (!hook || hook(db, o)) return true;
    std::fprintf(stderr, "floor: %s failed: %s\n", what, db.GetErrorMessage().c_str());
    return false;
}

// The floor of one store: opened and set up as the program does, then the
// program's rows (or, for a merge, what it added and changed) in one
// transaction, then what the program does once its rows are in.
bool WriteFloorStore(const FloorStore& store, const fs::path& reference, const fs::path& folder, const Options& o) {
    // A store with a base is a merge: its starting store has to be in folder already, because the
    // floor copies it and changes the copy.
    const bool merged = static_cast<bool>(store.base);
    SQLite3Wrapper db;
    // A merge replaces the store in one step: it writes into a copy beside it
    // and syncs that before it takes the store's name. The plainest way to do
    // the same is a plain file copy, written, synced and renamed.
    OutputStage stage;
    const std::string finalPath = (folder / store.file).string();
    db.path = merged ? stage.Stage(finalPath) : finalPath;
    if (merged) {
        std::error_code ec;
        fs::copy_file(finalPath, db.path, ec);
        if (ec) {
            std::fprintf(stderr, "floor: cannot copy %s: %s\n", finalPath.c_str(), ec.message().c_str());
            return false;
        }
    }
    // InsertRows creates no tables, so this hook or beforeRows has to see that they exist.
    if (!RunHook(store.open, db, o, "opening the store")) return false;
    // A merge reads the differences MakeFloorRows kept; otherwise the program's finished store is
    // itself the list of rows.
    const fs::path rows = merged ? FloorRowsStore(reference, store) : reference / store.file;
    // Read as the library reads a source: one thread, no lock of SQLite's own.
    sqlite3* src = nullptr;
    if (sqlite3_open_v2(rows.c_str(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return false;
    Exec(db.Handle(), "BEGIN");
    if (!RunHook(store.beforeRows, db, o, "the step before the rows")) return false;
    if (merged) {
        std::vector<std::pair<std::string, std::string>> tables;
        sqlite3_stmt* list = Prepare(src, "SELECT position, name FROM floor_tables ORDER BY position");
        while (sqlite3_step(list) == SQLITE_ROW) tables.emplace_back(ColumnString(list, 0), ColumnString(list, 1));
        sqlite3_finalize(list);
        for (const auto& table : tables) {
            // SELECT * gives floor_key and then the columns in the merged store's order, so the
            // destination's table has to have them in that order too.
            InsertRows(src, "SELECT * FROM ins_" + table.first + " ORDER BY rowid", db.Handle(),
                       ShapeOf(db.Handle(), "main", table.second));
            if (HasTable(src, "upd_" + table.first)) ChangeRows(src, "upd_" + table.first, db.Handle(), table.second);
            ChangeRows(src, "del_" + table.first, db.Handle(), table.second);
        }
    } else {
        for (const TableShape& table : TablesOf(src, "main"))
            InsertRows(src,
                       "SELECT rowid, " + ColumnList(table.columns) + " FROM " + QuoteIdentifier(table.name) +
                           " ORDER BY rowid",
                       db.Handle(), table);
    }
    sqlite3_close(src);
    if (!RunHook(store.afterRows, db, o, "the step after the rows")) return false;
    Exec(db.Handle(), "COMMIT");
    if (!RunHook(store.afterCommit, db, o, "the step after the commit")) return false;
    // The store is closed before the staged copy takes the final name, and a failed close keeps it
    // from doing so.
    return db.Close() == SQLITE_OK && (!merged || stage.CommitSynced());
}

// The lines of a store's make-up the floor must share with the program's
// output: its format, its schema's entries and every table's row count.
std::vector<std::string> MakeUp(const fs::path& store) {
    std::vector<std::string> lines;
    // Stores that differ in page size or journal mode cost different writes, so these are compared
    // along with the schema.
    for (const char* pragma : {"encoding", "page_size", "auto_vacuum", "journal_mode"})
        lines.push_back(std::string(pragma) + " " + PragmaOf(store, pragma));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return lines;
    }
    std::vector<std::string> entries;
    sqlite3_stmt* list = Prepare(db, "SELECT type, name FROM sqlite_master ORDER BY type, name");
    while (sqlite3_step(list) == SQLITE_ROW) entries.push_back(ColumnString(list, 0) + " " + ColumnString(list, 1));
    sqlite3_finalize(list);
    for (const std::string& entry : entries) {
        lines.push_back(entry);
        // Only tables get a count, so a table message of 1000 rows ends as "table message rows
        // 1000". The name starts after the six characters of the prefix. SQLite's own tables are
        // counted as well, unlike in TablesOf.
        if (entry.compare(0, 6, "table ") != 0) continue;
        sqlite3_stmt* count = Prepare(db, ("SELECT count(*) FROM " + QuoteIdentifier(entry.substr(6))).c_str());
        if (sqlite3_step(count) == SQLITE_ROW) lines.back() += " rows " + std::to_string(sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return lines;
}

// Whether the floor wrote what the program wrote; every difference printed.
bool SameAsProgram(const std::vector<FloorStore>& stores, const fs::path& reference, const fs::path& folder) {
    bool same = true;
    auto differs = [&same](const std::string& file, const char* has, const std::string& line, const char* lacks) {
        // The run's figures stand on the line before, unended.
        if (same) std::fprintf(stderr, "\n");
        std::fprintf(stderr, "%s: the %s store has \"%s\", the %s not\n", file.c_str(), has, line.c_str(), lacks);
        same = false;
    };
    for (const FloorStore& store : stores) {
        const std::vector<std::string> program = MakeUp(reference / store.file);
        const std::vector<std::string> floor = MakeUp(folder / store.file);
        // Both directions are needed, as either side may have lines the other lacks. A table with
        // 10 rows on one side and 9 on the other is reported twice, once for each side's line.
        for (const std::string& line : program)
            if (std::find(floor.begin(), floor.end(), line) == floor.end())
                differs(store.file, "program's", line, "floor's");
        for (const std::string& line : floor)
            if (std::find(program.begin(), program.end(), line) == program.end())
                differs(store.file, "floor's", line, "program's");
    }
    return same;
}

// The fastest of the runs counts (the slower ones measure the machine's other
// work); the largest peak counts, since memory does not depend on that work.
void Keep(const Measurement& once, bool first, Measurement& best) {
    // The processor time goes with the fastest run and need not be the smallest seen: 3.0 s (cpu
    // 2.0 s) and then 2.5 s (cpu 2.2 s) keep 2.5 and 2.2. first makes the first run count whatever
    // best held before.
    if (first || once.seconds < best.seconds) {
        best.seconds = once.seconds;
        best.cpuSeconds = once.cpuSeconds;
    }
    best.peakKiB = std::max(best.peakKiB, once.peakKiB);
}

void Print(const char* what, double n, const Measurement& m) {
    std::printf("  %-12s %12.0f msg/s  %8.2f s (cpu %6.2f s)  peak %8.1f MiB\n", what, n / m.seconds, m.seconds,
                m.cpuSeconds, m.peakKiB / 1024.0);
}

// Work done before or between measurements (the program's output for the
// floor, what a merge changed, the check of the floor), in a child as well:
// the parent stays small, so a measured child does not start with its pages.
bool Untimed(const std::function<bool()>& work) {
    Measurement ignored;
    return Measure(work, ignored);
}

// The program's output in `reference` for the floor, and, for a merge, what
// it added and changed; the marker file says it is complete.
bool ReadyFloorRows(const Options& o, const Steps& steps, const fs::path& source, const fs::path& reference) {
    const std::vector<FloorStore> stores = steps.floorStores(o);
    for (const FloorStore& store : stores) {
        // Without a merge the reference store already holds the rows to copy.
        if (!store.base) continue;
        if (!Untimed([&] { return MakeFloorRows(reference / store.file, store.base(source), FloorRowsStore(reference, store)); }))
            return false;
    }
    // Written after every store has succeeded, so a broken-off run leaves no marker. The file
    // stays empty, as only its existence is asked for.
    std::FILE* marker = std::fopen((reference / "floor-rows-ready").c_str(), "w");
    if (!marker) return false;
    std::fclose(marker);
    return true;
}

bool MakeReference(const Options& o, const Steps& steps, const fs::path& source, const fs::path& reference) {
    // This removes an old marker too, so a half-made reference is not taken for a complete one.
    FreshFolder(reference);
    if (steps.prepare) steps.prepare(source, reference, o);
    if (!Untimed([&] { return steps.convert(source, reference, o); })) return false;
    return ReadyFloorRows(o, steps, source, reference);
}

bool Run(const Options& o, const Steps& steps, Measurement& convert) {
    // The message count is part of the folder names, so the full and the smaller size do not share
    // a source or a reference within one work folder.
    const fs::path source = o.work / (steps.sourcePrefix + std::to_string(o.messages));
    std::printf("generating %lld messages over %lld chats (every %lld-th with media) ...\n",
                static_cast<long long>(o.messages), static_cast<long long>(o.chats),
                static_cast<long long>(o.mediaEvery));
    std::fflush(stdout);
    if (!o.keep || !fs::exists(steps.sourceStore(source))) steps.generate(source, o);
    const fs::path out = o.work / ("out-" + std::to_string(o.messages));
    // The program's output of the first run: the rows its floor writes.
    const fs::path reference = o.work / ("reference-" + std::to_string(o.messages));
    const fs::path floorFolder = o.work / "floor";
    const std::vector<FloorStore> stores = steps.floorStores(o);
    // With --only floor no timed conversion leaves a reference, so a kept one with its marker is
    // used, or one is made now.
    if (o.only == "floor" && !(o.keep && fs::exists(reference / "floor-rows-ready")) &&
        !MakeReference(o, steps, source, reference))
        return false;
    Measurement floor;
    // The ratio of each run of the program and the floor run right after it:
    // the two ran under the same load, whereas the fastest floor and the
    // fastest program run may come from calm moments of different length.
    std::vector<double> ratios;
    const double n = static_cast<double>(o.messages);
    for (int64_t run = 0; run < o.repeat; ++run) {
        Measurement floorOnce, convertOnce;
        std::printf("  run %lld of %lld:", static_cast<long long>(run + 1), static_cast<long long>(o.repeat));
        if (o.only != "floor") {
            // Every run starts from an empty folder. Whatever steps.prepare puts there is synced
            // before the clock starts.
            FreshFolder(out);
            if (steps.prepare) {
                steps.prepare(source, out, o);
                sync();
            }
            if (!Measure([&] { return steps.convert(source, out, o); }, convertOnce)) return false;
            Keep(convertOnce, run == 0, convert);
            std::printf(" %s %.2f s (cpu %.2f s, peak %.1f MiB)", steps.work, convertOnce.seconds,
                        convertOnce.cpuSeconds, convertOnce.peakKiB / 1024.0);
            // The first output becomes the reference by a rename, without a copy, and out is gone
            // until the next run makes it again. This lies between the two timings and counts in
            // neither.
            if (run == 0 && o.only.empty()) {
                fs::remove_all(reference);
                fs::rename(out, reference);
                if (!ReadyFloorRows(o, steps, source, reference)) return false;
            }
        }
        if (o.only != "conversion") {
            FreshFolder(floorFolder);
            if (steps.prepare) {
                steps.prepare(source, floorFolder, o);
                sync();
            }
            // One child writes all the stores, so the floor's time and peak cover the same output
            // as one conversion.
            if (!Measure(
                    [&] {
                        for (const FloorStore& store : stores)
                            if (!WriteFloorStore(store, reference, floorFolder, o)) return false;
                        return true;
                    },
                    floorOnce))
                return false;
            Keep(floorOnce, run == 0, floor);
            std::printf("%s floor %.2f s (cpu %.2f s, peak %.1f MiB)", o.only.empty() ? "," : "", floorOnce.seconds,
                        floorOnce.cpuSeconds, floorOnce.peakKiB / 1024.0);
            // Checked once, while the first floor output is still there. The ratio means nothing
            // if the two wrote different stores, so a difference ends the run.
            if (run == 0 && !Untimed([&] { return SameAsProgram(stores, reference, floorFolder); })) {
                std::fprintf(stderr, "the floor does not write what the %s wrote\n", steps.work);
                return false;
            }
        }
        if (o.only.empty()) {
            ratios.push_back(convertOnce.seconds / floorOnce.seconds);
            std::printf(": %.2fx", ratios.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (o.only != "floor") {
        // After a single paired run out has been renamed to reference, so the messages are counted
        // there; otherwise out holds the last run's output.
        const int64_t written = steps.convertedMessages(fs::exists(out) ? out : reference);
        const int64_t expected = steps.expectedMessages ? steps.expectedMessages(o) : o.messages;
        if (written != expected) {
            std::fprintf(stderr, "%s wrote %lld of %lld messages\n", steps.work, static_cast<long long>(written),
                         static_cast<long long>(expected));
            return false;
        }
    }
    if (o.only != "floor") Print(steps.work, n, convert);
    if (o.only != "conversion") Print("floor", n, floor);
    if (o.only.empty()) {
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const size_t count = sorted.size();
        // An even count takes the mean of the two middle values: 1.2, 1.3, 1.5 and 1.8 give 1.4,
        // while 1.2, 1.3 and 1.5 give 1.3. Main refuses a repeat below 1, so the list is not empty
        // here.
        const double median = count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
        std::printf("  %s / floor time: median %.2fx of %zu paired runs, %.2fx to %.2fx (target: within %.1fx); "
                    "fastest against fastest %.2fx (processor time %.2fx)\n",
                    steps.work, median, count, sorted.front(), sorted.back(), steps.ratioTarget,
                    convert.seconds / floor.seconds, convert.cpuSeconds / floor.cpuSeconds);
    }
    // With --keep the source, the output and the reference stay for a later call; the floor's own
    // output goes in any case.
    if (!o.keep) {
        fs::remove_all(source);
        fs::remove_all(out);
        fs::remove_all(reference);
    }
    fs::remove_all(floorFolder);
    return true;
}

}  // namespace

// Moves i on to the value, so the loop in Main does not take it for an option. A missing value
// ends the process before argv is read past its end.
const char* OptionValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
    }
    return argv[++i];
}

// Returns 2 for unusable options or a temporary folder that cannot be made, and 1 if the full-size
// run fails.
int Main(int argc, char** argv, const Steps& steps) {
    Options o;
    bool ownWork = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return OptionValue(argc, argv, i); };
        // atoll turns text that is not a number into 0, which the check below refuses for
        // messages, chats and repeat.
        if (arg == "--messages") o.messages = std::atoll(next());
        else if (arg == "--chats") o.chats = std::atoll(next());
        else if (arg == "--media-every") o.mediaEvery = std::atoll(next());
        else if (arg == "--repeat") o.repeat = std::atoll(next());
        else if (arg == "--work") { o.work = next(); ownWork = false; }
        else if (arg == "--no-small") o.small = false;
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--only") o.only = next();
        else {
            std::fprintf(stderr,
                         "usage: %s [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] "
                         "[--no-small] [--keep] [--only conversion|floor]\n",
                         steps.program);
            return 2;
        }
    }
    if (o.only == steps.work) o.only = "conversion";  // the measured work by its own name
    if (o.messages <= 0 || o.chats <= 0 || o.repeat <= 0 ||
        (!o.only.empty() && o.only != "conversion" && o.only != "floor"))
        return 2;
    if (ownWork) {
        // mkdtemp replaces the six X in place, so it gets a writable buffer with its own
        // terminator.
        std::string pattern = std::string("/tmp/") + steps.program + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return 2;
        o.work = buffer.data();
    }
    fs::create_directories(o.work);

    Measurement large;
    if (!Run(o, steps, large)) return 1;
    // Two sizes show how the peak grows with the number of messages. With --only floor no
    // conversion is measured and there is nothing to compare.
    if (o.small && o.only != "floor") {
        Options smaller = o;
        // Rounded down: 1000 messages give 200, and fewer than 5 give 0, which skips the second
        // run.
        smaller.messages = o.messages / 5;
        Measurement small;
        if (smaller.messages > 0 && Run(smaller, steps, small)) {
            std::printf("peak memory of the %s: %.1f MiB at %lld, %.1f MiB at %lld messages: %.2fx", steps.work,
                        large.peakKiB / 1024.0, static_cast<long long>(o.messages), small.peakKiB / 1024.0,
                        static_cast<long long>(smaller.messages),
                        static_cast<double>(large.peakKiB) / static_cast<double>(small.peakKiB));
            if (steps.memoryTarget > 0)
                std::printf(" (target: within %.1fx)", steps.memoryTarget);
            else
                std::printf(" (%s)", steps.memoryGrowth);
            std::printf("\n");
        }
    }
    // Only a folder made here is removed, not one given with --work. What --keep leaves therefore
    // lasts beyond this call only together with --work.
    if (ownWork) fs::remove_all(o.work);
    return 0;
}

}  // namespace BenchRunner
