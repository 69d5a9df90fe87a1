// Benchmark of the LINE Android-to-iOS conversion (RestoreLine type 2), run by hand:
//
//   build/bench_line_an2ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only conversion|floor]
//
// It generates an Android naver_line of N messages over C chats (one the
// account's memo chat, every tenth a group with five members, the others
// one-to-one chats with a contact each; every K-th message a picture, every
// 50th a sticker, the rest texts, half of them sent by the account), converts
// it with RestoreAndroid2IosLine, and measures, on the same machine in the
// same run, a floor: the conversion's own Line.sqlite and UnifiedGroup.sqlite
// written again the plainest way (BenchRunner.h). Each measurement runs in a
// child process of its own, so its peak memory is its own; both are measured
// again at N/5 unless --no-small is given, to show that memory does not grow
// with N.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/LineConstants.h"
#include "common/RestoreCommon.h"
#include "common/SqliteRaw.h"
#include "custom_src/line/AndroidLineSchema.h"
#include "custom_src/line/IosLineSchema.h"
#include "custom_src/line/LineController.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::IsGroupChat;
using BenchRunner::kGroupMembers;
using BenchRunner::Options;
using BenchRunner::Prepare;
using BenchRunner::Step;

constexpr const char* kAccount = "u0123456789abcdef0123456789abcdef";

std::string Mid(char kind, int64_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "%c%032llx", kind, static_cast<unsigned long long>(n));
    return text;
}

// Chat 1 is the memo chat; every tenth a group.
std::string ChatId(int64_t chat) {
    if (chat == 1) return kAccount;
    return IsGroupChat(chat) ? Mid('c', chat) : Mid('u', chat);
}

std::string MemberMid(int64_t chat, int64_t member) { return Mid('u', 1000000 + chat * kGroupMembers + member); }

void Generate(const fs::path& store, const Options& o) {
    fs::create_directories(store.parent_path());
    fs::remove(store);
    sqlite3* db = nullptr;
    Check(sqlite3_open(store.c_str(), &db), db, "open source");
    for (const auto& table : AndroidLineSchema())
        for (const std::string& sql : table.statements) Exec(db, sql);
    Exec(db, "BEGIN");
    sqlite3_stmt* chat = Prepare(db, "INSERT INTO chat (chat_id, chat_name, owner_mid, type, last_created_time, "
                                     "message_count, read_message_count, is_notification) VALUES (?, ?, ?, ?, ?, 0, 0, 1)");
    sqlite3_stmt* contact = Prepare(db, "INSERT INTO contacts (m_id, name, relation, hidden, contact_type, "
                                        "updated_time, created_time) VALUES (?, ?, 1, 0, 0, 1600000000000, 0)");
    sqlite3_stmt* group = Prepare(db, "INSERT INTO groups (id, name, creator, updated_time, created_time, "
                                      "invitation_enabled, can_add_member_as_friend, can_invite_by_ticket) "
                                      "VALUES (?, ?, ?, 1600000000000, 0, 1, 1, 1)");
    sqlite3_stmt* member = Prepare(db, "INSERT INTO membership (id, m_id, is_accepted, updated_time, created_time) "
                                       "VALUES (?, ?, 1, 0, 0)");
    for (int64_t c = 1; c <= o.chats; ++c) {
        const std::string id = ChatId(c);
        const std::string name = "Chat " + std::to_string(c);
        const bool isGroup = IsGroupChat(c);
        sqlite3_bind_text(chat, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(chat, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(chat, 3, kAccount, -1, SQLITE_STATIC);
        sqlite3_bind_int(chat, 4, isGroup ? 3 : 1);
        sqlite3_bind_text(chat, 5, std::to_string(1600000000000LL + c).c_str(), -1, SQLITE_TRANSIENT);
        Step(chat, db, "chat row");
        if (c == 1) continue;
        if (!isGroup) {
            sqlite3_bind_text(contact, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(contact, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            Step(contact, db, "contact row");
            continue;
        }
        sqlite3_bind_text(group, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(group, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(group, 3, MemberMid(c, 0).c_str(), -1, SQLITE_TRANSIENT);
        Step(group, db, "group row");
        for (int64_t m = 0; m < kGroupMembers; ++m) {
            const std::string mid = MemberMid(c, m);
            sqlite3_bind_text(contact, 1, mid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(contact, 2, ("Member " + mid.substr(25)).c_str(), -1, SQLITE_TRANSIENT);
            Step(contact, db, "member contact row");
            sqlite3_bind_text(member, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(member, 2, mid.c_str(), -1, SQLITE_TRANSIENT);
            Step(member, db, "member row");
        }
    }
    for (sqlite3_stmt* stmt : {chat, contact, group, member}) sqlite3_finalize(stmt);

    sqlite3_stmt* message = Prepare(db,
                                    "INSERT INTO chat_history (id, server_id, type, chat_id, from_mid, content, "
                                    "created_time, status, read_count, attachement_type, attachement_image_width, "
                                    "attachement_image_height, parameter) VALUES (?, ?, 1, ?, ?, ?, ?, 1, 0, ?, ?, ?, ?)");
    for (int64_t m = 1; m <= o.messages; ++m) {
        const int64_t c = 1 + (m % o.chats);
        const std::string chatId = ChatId(c);
        const bool own = (m & 1) != 0 || c == 1;
        const bool picture = o.mediaEvery > 0 && m % o.mediaEvery == 0;
        const bool sticker = !picture && m % 50 == 0;
        const std::string from = own ? std::string() : IsGroupChat(c) ? MemberMid(c, m % kGroupMembers) : chatId;
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_text(message, 2, std::to_string(100000000000000LL + m).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 3, chatId.c_str(), -1, SQLITE_TRANSIENT);
        if (own)
            sqlite3_bind_null(message, 4);
        else
            sqlite3_bind_text(message, 4, from.c_str(), -1, SQLITE_TRANSIENT);
        if (picture || sticker)
            sqlite3_bind_null(message, 5);
        else
            sqlite3_bind_text(message, 5, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 6, std::to_string(1600000000000LL + m * 1000).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(message, 7, picture ? 1 : sticker ? 7 : 0);
        sqlite3_bind_int(message, 8, picture ? 1280 : 0);
        sqlite3_bind_int(message, 9, picture ? 960 : 0);
        if (picture)
            sqlite3_bind_text(message, 10,
                              "MEDIA_CONTENT_INFO\t{\"category\":\"original\",\"extension\":\"jpg\","
                              "\"fileSize\":204800,\"width\":1280,\"height\":960}",
                              -1, SQLITE_STATIC);
        else if (sticker)
            sqlite3_bind_text(message, 10, "STKID\t52002734\tSTKPKGID\t11537\tSTKVER\t100\tSTKOPT\tA", -1,
                              SQLITE_STATIC);
        else
            sqlite3_bind_null(message, 10);
        Step(message, db, "message row");
    }
    sqlite3_finalize(message);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

bool Convert(const fs::path& source, const fs::path& out, const Options&) {
    char* outData = nullptr;
    int32_t outLength = 0;
    const fs::path temp = out / "temp";
    return RestoreAndroid2IosLine(source.string(), out.string(), temp.string(), &outData, &outLength, nullptr) == 0;
}

// The floor's two stores, set up as the conversion sets them up
// (IosLineDataConverter): Line.sqlite from the library's statement list with
// ZMESSAGE's indexes built once the rows are in, UnifiedGroup.sqlite with its
// triggers made last; both with the journal in memory for the rows and put
// into WAL mode at the end.
std::vector<BenchRunner::FloorStore> FloorStores(const Options&) {
    BenchRunner::FloorStore messages;
    messages.file = kLineIosDbName;
    auto messageIndexes = std::make_shared<LineSchemaList>();
    messages.open = [messageIndexes](SQLite3Wrapper& db, const Options&) {
        if (db.Open() != SQLITE_OK || db.Exec("PRAGMA encoding = 'UTF-8'") != SQLITE_OK) return false;
        LineSchemaList schema = LineStoreSchema();
        for (LineSchemaTable& table : schema) {
            if (table.table != "ZMESSAGE") continue;
            messageIndexes->push_back({table.table, {table.statements.begin() + 1, table.statements.end()}});
            table.statements.resize(1);
        }
        return ExecuteLineSchema(db, schema, "floor") == 0 &&
               db.ExecList({"PRAGMA user_version = 2", "PRAGMA cache_size = -16384", "PRAGMA synchronous = OFF"}) ==
                   SQLITE_OK &&
               SetJournalMode(db, "memory");
    };
    messages.afterCommit = [messageIndexes](SQLite3Wrapper& db, const Options&) {
        return ExecuteLineSchema(db, *messageIndexes, "floor") == 0 && SetJournalMode(db, "wal");
    };
    BenchRunner::FloorStore groups;
    groups.file = kLineIosGroupDbName;
    groups.open = [](SQLite3Wrapper& db, const Options&) {
        return db.Open() == SQLITE_OK &&
               db.ExecList({"PRAGMA auto_vacuum=1;", "PRAGMA synchronous = OFF"}) == SQLITE_OK &&
               ExecuteLineSchema(db, GroupStoreSchema(), "floor") == 0 && SetJournalMode(db, "memory");
    };
    groups.afterRows = [](SQLite3Wrapper& db, const Options&) {
        return ExecuteLineSchema(db, GroupStoreTriggers(), "floor") == 0;
    };
    groups.afterCommit = [](SQLite3Wrapper& db, const Options&) { return SetJournalMode(db, "wal"); };
    return {messages, groups};
}

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_line_an2ios";
    steps.sourcePrefix = "line-src-";
    steps.sourceStore = [](const fs::path& source) { return source / kLineAndroidDbName; };
    steps.generate = [](const fs::path& source, const Options& o) { Generate(source / kLineAndroidDbName, o); };
    steps.floorStores = FloorStores;
    steps.convert = Convert;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kLineIosDbName, "SELECT count(*) FROM ZMESSAGE");
    };
    return BenchRunner::Main(argc, argv, steps);
}
