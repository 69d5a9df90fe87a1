// Android LINE stores for the tests: the four tables of LINE's Google Drive
// chat backup (the real fixture's schema) and, where asked, contacts, groups
// and membership as newer app versions keep them, with the columns real
// stores carry beyond the ones the converter reads.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PlistTestSupport.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "custom_src/RunState.h"
#include "custom_src/line/AndroidLineSchema.h"
#include "lib_ferrywell.h"

namespace linetest {

namespace fs = std::filesystem;

// Ids are fixed so that tests can compare whole values. The first letter differs by kind: "u" for
// the people, "c" for the group, "r" for the room. The "g" and "r" near the end of the last two
// are not hexadecimal digits, so these ids suit only code that takes ids as plain text.
constexpr const char* kAccount = "u0123456789abcdef0123456789abcdef";
constexpr const char* kAnn = "u00000000000000000000000000000a01";
constexpr const char* kBob = "u00000000000000000000000000000b02";
constexpr const char* kCarol = "u00000000000000000000000000000c03";
constexpr const char* kDave = "u00000000000000000000000000000d04";
constexpr const char* kEve = "u00000000000000000000000000000e05";
constexpr const char* kGroup = "c00000000000000000000000000000g01";
constexpr const char* kRoom = "r00000000000000000000000000000r01";
constexpr int64_t kBaseTime = 1700000000000;  // Unix ms, 2023-11-14

inline fs::path GdriveSchema() {
    return testsupport::RealFixture("line-android-gdrive-backup.schema.sql");
}

// The statements of a table of the Android store's own list.
inline std::vector<std::string> TableStatements(const std::string& table) {
    for (const auto& entry : AndroidLineSchema())
        if (entry.table == table) return entry.statements;
    return {};
}

// One chat_history row; unset values stay NULL.
struct Row {
    // Message() binds this as it stands, 0 included, so SQLite never picks an id and a test with
    // several rows has to number them itself.
    int64_t id = 0;
    std::optional<std::string> server_id;
    int64_t type = 1;
    std::string chat_id;
    std::optional<std::string> from_mid;
    std::optional<std::string> content;
    // Unix milliseconds like kBaseTime; left at 0 the message dates from 1970, not from kBaseTime.
    int64_t created_time = 0;
    int64_t status = 1;
    std::optional<int64_t> attachement_type;
    std::optional<std::string> parameter;
    // Whole numbers: a fraction assigned here is cut off, 35.6 becoming 35.
    std::optional<int64_t> latitude, longitude;
    std::optional<std::string> location_name, location_address;
    std::optional<int64_t> image_width, image_height;
};

// Owns one open connection to a store file and fills it row by row. Chat() and Message() work on
// either kind of store, but Contact(), Group() and Member() need one made with `contactTables`:
// the first two also name columns that only the constructor's ALTER TABLE statements add. A failed
// statement marks the test as failed and the calls after it still run.
class AndroidStore {
public:
    // A store of the real backup's four tables, plus contacts, groups and
    // membership when `contactTables`.
    AndroidStore(const fs::path& path, bool contactTables) {
        // The file has to exist with its tables before the open below, which would otherwise
        // create an empty database.
        testsupport::StoreFromSqlFile(path, GdriveSchema());
        // EXPECT, since googletest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
        if (!contactTables) return;
        for (const char* table : {"contacts", "groups", "membership"})
            for (const std::string& sql : TableStatements(table)) Exec(sql);
        // Columns of newer app versions the converter does not read.
        for (const char* sql : {"ALTER TABLE contacts ADD COLUMN friend_ringtone TEXT",
                                "ALTER TABLE contacts ADD COLUMN friend_ringbacktone TEXT",
                                "ALTER TABLE contacts ADD COLUMN nft_profile INTEGER",
                                "ALTER TABLE contacts ADD COLUMN picture_source TEXT",
                                "ALTER TABLE groups ADD COLUMN is_auto_name INTEGER DEFAULT 0"})
            Exec(sql);
    }
    // sqlite3_close refuses while a prepared statement is unfinalized; Insert() finalizes its own
    // before returning, so none is left here. A null handle is a no-op.
    ~AndroidStore() { sqlite3_close(db_); }
    AndroidStore(const AndroidStore&) = delete;
    AndroidStore& operator=(const AndroidStore&) = delete;

    // Takes several statements in one string, where Insert() runs just the first.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        sqlite3_free(error);
    }

    // Runs `sql` with the values bound in order (std::nullopt binds NULL).
    void Insert(const std::string& sql, const std::vector<std::optional<std::string>>& texts) {
        sqlite3_stmt* stmt = nullptr;
        // On failure this leaves Insert() alone, not the test that called it; `stmt` is then still
        // null, so nothing needs finalizing.
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // SQLite numbers parameters from 1, hence i + 1. Numbers arrive as text too and rely on
        // column affinity: an INTEGER column stores "1700000000000" as an integer.
        for (size_t i = 0; i < texts.size(); ++i) {
            // An empty string is bound as empty text; only std::nullopt becomes NULL.
            if (texts[i])
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), texts[i]->c_str(), static_cast<int>(texts[i]->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt, static_cast<int>(i + 1));
        }
        // An INSERT yields no rows, so success is SQLITE_DONE; a broken constraint lands here with
        // SQLite's message.
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_) << " " << sql;
        sqlite3_finalize(stmt);
    }

    // The counts are fixed at 3 messages, 1 read, however many rows Message() adds for the chat.
    void Chat(const std::string& id, const std::string& name, int type, int64_t lastTime = kBaseTime) {
        Insert("INSERT INTO chat (chat_id, chat_name, owner_mid, type, last_created_time, message_count, "
               "read_message_count, is_notification, is_archived) VALUES (?, ?, ?, ?, ?, 3, 1, 1, 0)",
               {id, name, std::string(kAccount), std::to_string(type), std::to_string(lastTime)});
    }
    // The custom name differs from the plain one, "Ann" giving "Ann (mine)", so a test can tell
    // which of the two was used.
    void Contact(const std::string& mid, const std::string& name, int relation = 1) {
        Insert("INSERT INTO contacts (m_id, name, custom_name, relation, hidden, contact_type, updated_time, "
               "created_time, friend_ringtone, nft_profile) VALUES (?, ?, ?, ?, 0, 0, ?, 0, 'chime', 0)",
               {mid, name, name + " (mine)", std::to_string(relation), std::to_string(kBaseTime)});
    }
    // The update time is one day (86400000 ms) before kBaseTime, that is 1699913600000.
    void Group(const std::string& id, const std::string& name, const std::string& creator) {
        Insert("INSERT INTO groups (id, name, picture_status, creator, updated_time, created_time, invitation_enabled, "
               "can_add_member_as_friend, can_invite_by_ticket, is_auto_name) VALUES (?, ?, 'p1', ?, ?, 0, 1, 1, 1, 0)",
               {id, name, creator, std::to_string(kBaseTime - 86400000)});
    }
    void Member(const std::string& group, const std::string& mid) {
        Insert("INSERT INTO membership (id, m_id, is_accepted, updated_time, created_time) VALUES (?, ?, 1, 0, 0)",
               {group, mid});
    }
    void Message(const Row& r) {
        // Keeps unset apart from zero: no value stays std::nullopt and is bound as NULL, while 0
        // becomes "0".
        auto num = [](std::optional<int64_t> v) {
            return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
        };
        // Values are matched to columns by position alone, so a new column needs its name, its
        // placeholder and its value at the same place in all three lists.
        Insert("INSERT INTO chat_history (id, server_id, type, chat_id, from_mid, content, created_time, status, "
               "attachement_type, parameter, location_latitude, location_longitude, location_name, location_address, "
               "attachement_image_width, attachement_image_height) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {std::to_string(r.id), r.server_id, std::to_string(r.type), r.chat_id, r.from_mid, r.content,
                std::to_string(r.created_time), std::to_string(r.status), num(r.attachement_type), r.parameter,
                num(r.latitude), num(r.longitude), r.location_name, r.location_address, num(r.image_width),
                num(r.image_height)});
    }

private:
    sqlite3* db_ = nullptr;
};

// RestoreLine type 2 through the exported function.
inline uint32_t ConvertToIos(const fs::path& in, const fs::path& out, const fs::path& temp,
                             testsupport::ProgressRecord* progress = nullptr) {
    // The request holds bare pointers, so these strings must be named and outlive the RestoreLine
    // call; c_str() of a temporary would dangle.
    const std::string inText = in.string(), outText = out.string(), tempText = temp.string();
    // Zeroed, so the checks on out_data and out_len below show that the call left both untouched.
    RestoreParam request{};
    request.type = 2;
    request.in_folder = inText.c_str();
    request.out_folder = outText.c_str();
    request.temp_folder = tempText.c_str();
    request.progress = &testsupport::RecordProgress;
    testsupport::RecordingProgress recording(progress);
    // The result goes back unchecked, which lets tests expect error codes as well as success.
    const uint32_t result = RestoreLine(&request);
    EXPECT_EQ(request.out_data, nullptr);
    EXPECT_EQ(request.out_len, 0);
    return result;
}

// Every ZCONTENTMETADATA read by python's plistlib as NSKeyedArchiver data,
// the root NSDictionary resolved through its UIDs: Z_PK -> JSON of the root.
inline std::map<int64_t, Json::Value> MetadataThroughPython(const fs::path& store) {
    // `immutable=1` makes SQLite ignore a write-ahead log, so rows must already be in the main
    // file. `dec` follows a UID into `$objects`, then rebuilds dictionaries: keys [UID 2] and
    // objects [UID 3] with "a" and "b" at those places give {"a": "b"}. Other objects keep their
    // fields plus `$classname`. It does not descend into lists, and raw bytes or leftover UIDs
    // make json.dumps raise, so the script exits with an error.
    const char* script =
        "import sqlite3, plistlib, sys, json\n"
        "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro&immutable=1', uri=True)\n"
        "def dec(o, v):\n"
        "    if isinstance(v, plistlib.UID): v = o[v.data]\n"
        "    if isinstance(v, dict) and 'NS.keys' in v:\n"
        "        assert o[v['$class'].data]['$classname'] == 'NSDictionary'\n"
        "        return {dec(o, k): dec(o, x) for k, x in zip(v['NS.keys'], v['NS.objects'])}\n"
        "    if isinstance(v, dict) and '$class' in v:\n"
        "        d = {k: dec(o, x) for k, x in v.items() if k != '$class'}\n"
        "        d['$classname'] = o[v['$class'].data]['$classname']\n"
        "        return d\n"
        "    return None if v == '$null' else v\n"
        "for pk, blob in db.execute('SELECT Z_PK, ZCONTENTMETADATA FROM ZMESSAGE "
        "WHERE ZCONTENTMETADATA IS NOT NULL ORDER BY Z_PK'):\n"
        "    a = plistlib.loads(blob)\n"
        "    assert a['$archiver'] == 'NSKeyedArchiver' and a['$objects'][0] == '$null'\n"
        "    assert isinstance(a['$top']['root'], plistlib.UID)\n"
        "    print(pk, json.dumps(dec(a['$objects'], a['$top']['root']), sort_keys=True))\n";
    std::string output;
    EXPECT_EQ(plisttest::RunProgram({"python3", "-c", script, store.string()}, &output), 0) << output;
    std::map<int64_t, Json::Value> out;
    std::istringstream lines(output);
    std::string line;
    // One record per line, such as `7 {"a": "b"}`; json.dumps escapes line breaks inside strings,
    // so a record cannot spill over.
    while (std::getline(lines, line)) {
        // Only the first blank separates key from JSON, as the JSON has blanks of its own.
        const size_t blank = line.find(' ');
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(line.substr(blank + 1), value)) << line;
        // Messages whose metadata is NULL have no entry, so a test can check for absence by key.
        out[std::stoll(line.substr(0, blank))] = value;
    }
    return out;
}

}  // namespace linetest
