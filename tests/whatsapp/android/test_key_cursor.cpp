// The cursor that tells the Android reader which messages have a side row: it
// may rule a row out only when it is sure, and answers "maybe" in every case
// it cannot be (no table, keys of another storage class, ids that go back).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/android/AscendingKeyCursor.h"

using namespace testsupport;

namespace {

struct Store {
    TempDir dir;
    SQLite3Wrapper db;
    explicit Store(const std::string& sql) : db((dir / "s.db").string()) {
        StoreFromSql(dir / "s.db", sql);
        EXPECT_EQ(db.OpenReadOnly(), SQLITE_OK);
    }
};

// The answers for ids 1..8, as "1" (may have) and "0" (has not).
std::string Answers(AscendingKeyCursor& cursor, SQLite3Wrapper& db, int64_t from, std::initializer_list<int64_t> ids) {
    cursor.Start(db, from);
    std::string out;
    for (int64_t id : ids) out += cursor.MayHave(id) ? '1' : '0';
    return out;
}

}  // namespace

TEST(AscendingKeyCursor, RulesOutOnlyWhatIsSurelyAbsent) {
    struct Case {
        const char* name;
        const char* sql;
        int64_t from;
        std::initializer_list<int64_t> ids;
        const char* expected;
    };
    const Case cases[] = {
        {"keys walked along", "CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (2), (3), (7);", 1,
         {1, 2, 3, 4, 5, 6, 7, 8}, "01100010"},
        {"a later start", "CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (2), (3), (7);", 3,
         {3, 5, 7, 9}, "1010"},
        {"ids skip keys", "CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (2), (3), (7);", 1,
         {1, 4, 7, 100}, "0010"},
        {"an empty table", "CREATE TABLE t (k INTEGER PRIMARY KEY);", 1, {1, 2}, "00"},
        {"no such table", "CREATE TABLE other (k INTEGER);", 1, {1, 2}, "11"},
        {"no such column", "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);", 1, {1, 2}, "11"},
        // Text keys sort after every integer: up to the last integer key the
        // answers hold, and once a text key is met nothing is ruled out.
        {"a text key", "CREATE TABLE t (k); INSERT INTO t VALUES (2), ('5x'), (9);", 1, {1, 2, 3, 9, 10, 11},
         "010111"},
        {"duplicate keys", "CREATE TABLE t (k INTEGER); INSERT INTO t VALUES (2), (2), (4);", 1, {2, 3, 4},
         "101"},
        {"ids that go back", "CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (2), (5);", 1,
         {1, 5, 2, 3}, "0111"},
    };
    for (const Case& c : cases) {
        Store store(c.sql);
        AscendingKeyCursor cursor("t", "k");
        EXPECT_EQ(Answers(cursor, store.db, c.from, c.ids), c.expected) << c.name;
        // A new start serves a second walk from the same statement.
        cursor.Start(store.db, 1);
        if (std::string(c.expected).find('1') == std::string::npos) EXPECT_FALSE(cursor.MayHave(1)) << c.name;
        cursor.Stop();
        EXPECT_TRUE(cursor.MayHave(1)) << c.name;  // stopped: no answer
    }
}

TEST(AscendingKeyCursor, ConnectionClosedBetweenWalks) {
    Store store("CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (2);");
    AscendingKeyCursor cursor("t", "k");
    EXPECT_EQ(Answers(cursor, store.db, 1, {1, 2}), "01");
    ASSERT_EQ(store.db.Close(), SQLITE_OK);
    cursor.Start(store.db, 1);               // no connection: no answers
    EXPECT_TRUE(cursor.MayHave(1));
    ASSERT_EQ(store.db.OpenReadOnly(), SQLITE_OK);
    EXPECT_EQ(Answers(cursor, store.db, 1, {1, 2, 3}), "010");
}
