// What the paths that read an Android store do with rows they cannot take as
// they are. A store whose history table cannot be read, on every path that
// picks the table of the history by the one rule (AnMessageTable): the real
// 2021 store keeps its rows in the old "messages" table beside an empty new
// "message"; with a page of "messages" zeroed (its root, its first leaf, its
// last leaf) each path fails with the store's code and says which table it
// could not read, hands out no list and leaves its output folder as it was. A
// damaged table must never pass for an empty one, which converts to an empty
// history. The same for every other table a reader of the two Android-to-iOS
// converters (or the one Android to Android shares with them) takes a part of
// the history from (a message's media, contact cards, place, quote, the
// senders' JIDs, the labels and what they are put on): one that is there but
// cannot be read fails the conversion with the store's code, never passes for
// one with fewer rows. And messages without a time, which Android to iOS
// leaves out: the log counts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "AndroidNewSchemaStore.h"
#include "IosBackupFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

struct PathRun {
    uint32_t code = 0;
    std::string output;
};

// One run of a path on the backup folder `in` into `out`.
using RunPath = std::function<PathRun(const fs::path& in, const fs::path& out)>;

// RestoreWhatsApp (RestoreWhatsAppBusiness with `business`) of `type`.
PathRun RunRequest(int type, bool business, const fs::path& in, const fs::path& out) {
    RestoreParam request{};
    request.type = type;
    const std::string inText = in.string(), outText = out.string();
    request.in_folder = inText.c_str();
    request.out_folder = outText.c_str();
    PathRun run;
    ProgressRecord progress;
    run.code = RunWhatsAppRequest(request, business, &run.output, &progress);
    return run;
}

// The free-function converter, with the run state a request has.
PathRun RunLegacy(bool business, const fs::path& in, const fs::path& out) {
    ProgressCallback callback = &RecordProgress;
    char* data = nullptr;
    int32_t length = 0;
    RunState::Set(RunState::kRunning);
    PathRun run;
    run.code = business ? WhatsAppBusinessAndroidToIOSEx(in.string(), out.string(), &data, &length, &callback)
                        : WhatsAppAndroidToIOSEx(in.string(), out.string(), &data, &length, &callback);
    RunState::Set(RunState::kIdle);
    run.output.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
    std::free(data);
    return run;
}

// The Android merge, the backup being the damaged store, into the store the
// case put into `out`.
PathRun RunMerge(const fs::path& in, const fs::path& out) {
    TempDir resources;
    RestoreParam request{};
    request.type = 1;
    const std::string backup = in.string(), outText = out.string(), res = resources.str();
    request.backup_folder = backup.c_str();
    request.out_folder = outText.c_str();
    request.resource_folder = res.c_str();
    request.account = "19990001111";
    PathRun run;
    run.code = MergeDatabase(&request);
    run.output.assign(request.out_data ? request.out_data : "", request.out_data ? request.out_len : 0);
    FreeRestoreData(&request);
    return run;
}

struct NamedPath {
    const char* name;
    RunPath run;
    bool business;
    bool intoStore = false;  // the output folder holds a sound store of the same schema to merge into
};

// The two Android-to-iOS converters, each for WhatsApp and WhatsApp Business.
const std::vector<NamedPath>& AndroidToIosPaths() {
    static const std::vector<NamedPath> paths = {
        {"RestoreWhatsApp type 2",
         [](const fs::path& in, const fs::path& out) { return RunRequest(2, false, in, out); }, false},
        {"RestoreWhatsAppBusiness type 2",
         [](const fs::path& in, const fs::path& out) { return RunRequest(2, true, in, out); }, true},
        {"WhatsAppAndroidToIOSEx", [](const fs::path& in, const fs::path& out) { return RunLegacy(false, in, out); },
         false},
        {"WhatsAppBusinessAndroidToIOSEx",
         [](const fs::path& in, const fs::path& out) { return RunLegacy(true, in, out); }, true},
    };
    return paths;
}

// Runs `path` on a copy of `seed` with `page` zeroed (the Android merge: into
// a sound copy of `seed` put into its output folder first) and checks what
// every such run must give: the store's code, no list, both folders as they
// were. The log of the run.
std::string RunOnDamagedCopy(const NamedPath& path, const fs::path& seed, int64_t page) {
    TempDir in, out;
    const fs::path store = in / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    fs::create_directories(store.parent_path());
    fs::copy_file(seed, store);
    ZeroPage(store, page);
    if (path.intoStore) fs::copy_file(seed, out / "msgstore.db");
    const auto inBefore = TreeState(in.path());
    const auto outBefore = TreeState(out.path());
    const size_t logStart = LogSize();
    const PathRun run = path.run(in.path(), out.path());
    const std::string log = LogSince(logStart);
    EXPECT_EQ(run.code, ResultCode::kQueryFailed);
    EXPECT_TRUE(run.output.empty()) << run.output;
    EXPECT_EQ(TreeState(in.path()), inBefore) << "the source changed";
    EXPECT_EQ(TreeState(out.path()), outBefore);
    return log;
}

}  // namespace

TEST(DamagedHistory, ATableThatCannotBeReadFailsEveryPathThatPicksIt) {
    REQUIRE_REAL_STORES();
    TempDir seeds;
    const fs::path sound = seeds / "sound.db";
    BuildReal2021Store(sound, false);
    {
        // The case of the real store: the history in the old table, the new one empty.
        Db db(sound, true);
        ASSERT_GT(db.Int("SELECT count(*) FROM messages"), 0);
        ASSERT_EQ(db.Int("SELECT count(*) FROM message"), 0);
    }
    const std::vector<int64_t> pages = TablePages(sound, "messages");
    ASSERT_GE(pages.size(), 3u) << "the table must have a root and leaves below it";

    // Both Android-to-iOS converters, Android to Android and the Android
    // merge, which merges the damaged store into a sound one put into its
    // output folder first.
    std::vector<NamedPath> paths = AndroidToIosPaths();
    paths.push_back({"RestoreWhatsApp type 3",
                     [](const fs::path& in, const fs::path& out) { return RunRequest(3, false, in, out); }, false});
    paths.push_back({"MergeDatabase type 1", RunMerge, false, true});
    // The rule meets the root and the first leaf when it looks for a row; the
    // last leaf only the reading of every row meets.
    const struct {
        const char* name;
        int64_t page;
        bool metByTheRule;
    } damages[] = {
        {"root page", pages.front(), true},
        {"first leaf", pages[1], true},
        {"last leaf", pages.back(), false},
    };
    for (const auto& path : paths) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(path.name) + ", " + damage.name + " of messages zeroed");
            const std::string log = RunOnDamagedCopy(path, sound, damage.page);
            EXPECT_NE(log.find("database disk image is malformed"), std::string::npos) << log;
            if (damage.metByTheRule)
                EXPECT_NE(log.find("The message table messages cannot be read"), std::string::npos) << log;
        }
    }
}

namespace {

// Rows of the newer schema beside those every conversion test reads, so that
// each side table a reader takes a detail of a message from holds one: a quote,
// a media name kept as the old value of a change, a view-once photo, a text
// kept as a template, a disappearing-messages setting, a call, a missed call,
// a member added to a group, a product, the older participant tables, labels
// and the chats they are put on. And 200 more JIDs, so that "jid" has leaves;
// its last holds only the JID of a former member of the family group who
// wrote in it, no chat's and no participant's.
const char* const kSideTableRows = R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
    INSERT INTO jid (_id, user, server, raw_string, type)
        SELECT 100 + i, printf('4915%08d', i), 's.whatsapp.net', printf('4915%08d@s.whatsapp.net', i), 0 FROM n;
    INSERT INTO jid (_id, user, server, raw_string, type) VALUES
        (900, '491799999999', 's.whatsapp.net', '491799999999@s.whatsapp.net', 0);
    INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, timestamp, received_timestamp,
                         message_type, text_data, starred) VALUES
        (21, 10, 0, 'v1', NULL, 0, 1612123212000, 1612123212000, 42, NULL, 0),
        (22, 11, 0, 'b3', NULL, 0, 1612123302000, 1612123302000, 0, NULL, 0),
        (23, 11, 0, 'b4', NULL, 0, 1612123303000, 1612123303000, 0, NULL, 0),
        (24, 11, 0, 'b5', NULL, 0, 1612123304000, 1612123304000, 0, 'CALL1', 0),
        (25, 11, 0, 'b6', NULL, 0, 1612123305000, 1612123305000, 0, 'missed', 0),
        (26, 12, 0, 'g5', 2, 0, 1612123403000, 1612123403000, 0, NULL, 0),
        (27, 11, 0, 'b7', NULL, 0, 1612123306000, 1612123306000, 23, 'a shoe', 0),
        (28, 12, 0, 'g6', 900, 0, 1612123404000, 1612123404000, 0, 'from a former member', 0);
    INSERT INTO message_quoted (message_row_id, chat_row_id, parent_message_chat_row_id, from_me, sender_jid_row_id,
                                key_id) VALUES (2, 10, 10, 0, NULL, 'a1');
    INSERT INTO message_system_value_change (message_row_id, old_data) VALUES (3, 'IMG-old-name.jpg');
    INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, mime_type, media_duration)
        VALUES (21, 10, 'Media/WhatsApp Images/IMG-20210131-WA0003.jpg', 100, 'image/jpeg', 0);
    INSERT INTO message_view_once_media (message_row_id, state) VALUES (21, 1);
    INSERT INTO message_system (message_row_id, action_type) VALUES (22, 0), (23, 56), (24, 70), (26, 12);
    INSERT INTO message_template (message_row_id, content_text_data) VALUES (22, 'Your order has shipped');
    INSERT INTO message_ephemeral_setting (message_row_id, setting_duration) VALUES (23, 604800);
    INSERT INTO call_log (jid_row_id, from_me, call_id, timestamp, video_call) VALUES
        (2, 0, 'call:CALL1', 1612123304000, 1);
    INSERT INTO missed_call_logs (message_row_id, timestamp, video_call) VALUES (25, 1612123305000, 0);
    INSERT INTO message_system_chat_participant (message_row_id, user_jid_row_id) VALUES (26, 5);
    INSERT INTO message_product (message_row_id, business_owner_jid, product_id, title, description, currency_code,
                                 amount_1000, product_image_count) VALUES (27, 2, 'p1', 'Shoe', 'red', 'EUR', 5000, 1);
    INSERT INTO group_participants (gjid, jid, admin) VALUES ('491700000001-1600000000@g.us', '491700000002@s.whatsapp.net', 0);
    INSERT INTO group_participants_history (timestamp, gjid, jid, action, old_phash, new_phash) VALUES
        (1612123400000, '491700000001-1600000000@g.us', '491700000003@s.whatsapp.net', 1, '1:a', '1:b');
    INSERT INTO labels (_id, label_name, predefined_id, color_id) VALUES (3, 'New customer', 1, 0);
    INSERT INTO labeled_jid (label_id, jid_row_id) VALUES (3, 1);
)";

// The same for the older table of the real 2021 store (which has a quote and
// thumbnails of its own): a text kept as a template, a missed call, a product,
// a participant change.
const char* const kOldSideTableRows = R"(
    INSERT INTO messages (_id, key_remote_jid, key_from_me, key_id, status, data, timestamp, media_wa_type,
                          media_size, remote_resource, received_timestamp) VALUES
        (8001, '0-Text@s.whatsapp.net', 0, 'keyId-tpl', 0, NULL, 1419690000000, '0', 0, '', 1419690000000),
        (8002, '0-Text@s.whatsapp.net', 0, 'keyId-missed', 0, 'missed', 1419690001000, '0', 0, '', 1419690001000),
        (8003, '0-Text@s.whatsapp.net', 0, 'keyId-shoe', 0, 'a shoe', 1419690002000, '23', 0, '', 1419690002000);
    INSERT INTO message_template (message_row_id, content_text_data) VALUES (8001, 'Your order has shipped');
    INSERT INTO missed_call_logs (message_row_id, timestamp, video_call) VALUES (8002, 1419690001000, 0);
    INSERT INTO message_product (message_row_id, business_owner_jid, product_id, title, description, currency_code,
                                 amount_1000, product_image_count) VALUES (8003, 1, 'p1', 'Shoe', 'red', 'EUR', 5000, 1);
    INSERT INTO group_participants_history (timestamp, gjid, jid, action, old_phash, new_phash) VALUES
        (1419690000000, '4917612345000-1234567890@g.us', '4917612345000@s.whatsapp.net', 1, '1:a', '1:b');
)";

// The first line of `log` that tells of a damaged store: the one that names
// what could not be read.
std::string DamageLine(const std::string& log) {
    const size_t at = log.find("database disk image is malformed");
    if (at == std::string::npos) return std::string();
    const size_t newline = log.rfind('\n', at);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = log.find('\n', at);
    return log.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

// Every table of an Android store that a reader of Android to iOS (either
// converter) or of Android to Android takes a part of the history from, with a
// page of it zeroed: the request fails with the store's code (1307) and a line
// that names the reader or its query, hands out no list and leaves both
// folders as they were. Before, a read that failed part way through such a
// table ended as if its rows had ended: the messages went across without their
// contact cards, media, place, quote or sender, the chats without their
// labels, and the request said 0. A side table the store does not have (an
// older app version's) is still read as empty: without it the same request
// succeeds. Each case runs on the paths that read the table: the class-based
// converter (RestoreWhatsApp type 2; RestoreWhatsAppBusiness type 2 for the
// labels), the free-function one (WhatsAppAndroidToIOSEx; its Business form
// for the labels), Android to Android (RestoreWhatsApp type 3).
TEST(DamagedHistory, ATableADetailOfTheHistoryComesFromFailsWhenItCannotBeRead) {
    REQUIRE_REAL_STORES();
    const struct {
        const char* tree;  // the table, or the index it is read through, a page of which is zeroed
        bool olderTable;   // the real store's rows in "messages" (else in the newer "message")
        bool business;
        // A table a path cannot go without (a store lacking it fails there as
        // today), or an index of one; else a side table (or an index of one)
        // a store may lack.
        bool needed;
        // Its last leaf zeroed (it must have leaves below its root, so that it
        // is read in part); else its root.
        bool leaves;
        // What the line that tells of the damage names, for each path that
        // reads the tree (null: the path does not read it): the class-based
        // converter's reader, the free-function converter's query, Android to
        // Android's query.
        const char* classLine;
        const char* freeLine;
        const char* toAndroidLine;
    } cases[] = {
        // The JIDs and the counts of messages are read through indexes of
        // their own; the last leaf of the JIDs' holds the sender of a group
        // message. The contact cards and the added members likewise.
        {"jid_raw_string_index", false, false, true, true, "::_GetChatJid]", "FROM jid)", nullptr},
        {"message_chat_id_index", false, false, true, false, "::_GetMessageCount]", nullptr, nullptr},
        {"message_media", false, false, false, false, "::_GetAnMediaInfoFromMsgMedia]", "FROM message_media WHERE",
         nullptr},
        {"message_vcard_index", false, false, false, false, "::_GetAnVcard]", "FROM message_vcard WHERE", nullptr},
        {"message_location", false, false, false, false, "::_GetAnMediaInfoFromMsgLocation]",
         "FROM message_location WHERE", nullptr},
        {"message_quoted", false, false, false, false, "::_GetAnQuotedMsg]", "FROM message_quoted WHERE", nullptr},
        {"message_thumbnail", false, false, false, false, "::_GetAnMsgThumb]", "FROM message_thumbnail)", nullptr},
        {"message_system_value_change", false, false, false, false, "::_GetAnValueChangeOldData]",
         "FROM message_system_value_change WHERE", nullptr},
        {"message_view_once_media", false, false, false, false, "::_GetOnceMessageMedia]",
         "FROM message_view_once_media WHERE", nullptr},
        {"message_template", false, false, false, false, "::_UpdateDataFromFtsContent]", nullptr, nullptr},
        {"message_ephemeral_setting", false, false, false, false, "::_GetAnEphemeralDuration]",
         "FROM message_ephemeral_setting WHERE", nullptr},
        {"call_log", false, false, false, false, "::_GetAnCallLogType]", "FROM call_log WHERE", nullptr},
        {"missed_call_logs", false, false, false, false, "::_GetAnMissedCall]", "FROM missed_call_logs)", nullptr},
        {"message_system_chat_participant", false, false, false, false, "::_GetParticipantDealObjectLists]",
         "FROM message_system_chat_participant)", nullptr},
        {"message_system_chat_participant_index", false, false, false, false, "::_GetTargetContact]", nullptr,
         nullptr},
        {"message_product", false, false, false, false, nullptr, "FROM message_product LEFT JOIN", nullptr},
        {"group_participants", false, false, false, false, "::_GetAnGroupParticipants]",
         "FROM group_participants WHERE", nullptr},
        {"group_participants_history", false, false, false, false, nullptr, "FROM group_participants_history)",
         nullptr},
        {"labeled_jid", false, true, false, false, "::_GetLabeledJids]", "from labeled_jid)", nullptr},
        {"labeled_jids", false, true, false, false, "::_GetLabeledJids]", "from labeled_jids)", nullptr},
        {"jid_raw_string_index", true, false, true, false, "::_GetAnJid]", nullptr, nullptr},
        {"messages_quotes", true, false, false, false, "::_GetAnQuotesMsgs]", "FROM messages_quotes WHERE", nullptr},
        {"message_template", true, false, false, false, "::_UpdateDataFromFtsContent]",
         "FROM message_template WHERE", nullptr},
        {"missed_call_logs", true, false, false, false, "::_GetAnMissedCall]", "FROM missed_call_logs)",
         "FROM missed_call_logs)"},
        {"message_thumbnails", true, false, true, false, "::_GetAnMsgThumbs]", "FROM message_thumbnails)", nullptr},
        {"message_product", true, false, false, false, nullptr, "FROM message_product LEFT JOIN", nullptr},
        {"group_participants_history", true, false, false, false, nullptr, "FROM group_participants_history)",
         "FROM group_participants_history)"},
    };
    TempDir seeds;
    const fs::path newer = seeds / "newer.db", older = seeds / "older.db";
    newschema::BuildNewSchemaStore(newer, kSideTableRows);
    BuildReal2021Store(older, true);
    StoreFromSql(older, kOldSideTableRows);
    const NamedPath toAndroid = {
        "RestoreWhatsApp type 3", [](const fs::path& in, const fs::path& out) { return RunRequest(3, false, in, out); },
        false};
    for (const auto& damage : cases) {
        const fs::path& seed = damage.olderTable ? older : newer;
        const std::vector<int64_t> pages = TablePages(seed, damage.tree);
        ASSERT_FALSE(pages.empty()) << damage.tree;
        if (damage.leaves) ASSERT_GE(pages.size(), 3u) << damage.tree << " must have leaves below its root";
        const std::vector<std::pair<const NamedPath*, const char*>> paths = {
            {&AndroidToIosPaths()[damage.business ? 1 : 0], damage.classLine},
            {&AndroidToIosPaths()[damage.business ? 3 : 2], damage.freeLine},
            {&toAndroid, damage.toAndroidLine},
        };
        for (const auto& [path, line] : paths) {
            if (!line) continue;
            SCOPED_TRACE(std::string(path->name) + ", " + damage.tree + (damage.olderTable ? " (older table)" : "") +
                         " zeroed");
            const std::string log = RunOnDamagedCopy(*path, seed, damage.leaves ? pages.back() : pages.front());
            EXPECT_NE(DamageLine(log).find(line), std::string::npos) << log;
            if (damage.needed) continue;
            TempDir in, out;
            const fs::path store = in / "apps" / "com.whatsapp" / "db" / "msgstore.db";
            fs::create_directories(store.parent_path());
            fs::copy_file(seed, store);
            {
                Db db(store);
                db.Exec("DROP TABLE " + db.Text("SELECT tbl_name FROM sqlite_master WHERE name = '" +
                                                std::string(damage.tree) + "'"));
            }
            EXPECT_EQ(path->run(in.path(), out.path()).code, 0u) << "without the table";
        }
    }
}

// A message whose time is 0 or NULL has no place in the iOS store: both
// converters leave it out, of either message table, and say how many in one
// line. A row left out for its chat (the status feed, a JID too short to be
// one) is not among them.
TEST(MessagesWithoutATime, AreLeftOutByAndroidToIosAndCountedInTheLog) {
    REQUIRE_REAL_STORES();
    struct Source {
        const char* name;
        std::function<void(const fs::path&)> build;
        std::vector<std::string> untimed;  // the key ids of the rows without a time
    };
    const std::vector<Source> sources = {
        {"the newer table",
         [](const fs::path& store) {
             newschema::BuildNewSchemaStore(store, "UPDATE message SET timestamp = 0 WHERE key_id IN ('a1', 'st1');"
                                                   "UPDATE message SET timestamp = NULL WHERE key_id = 'b2';");
         },
         {"a1", "b2"}},
        {"the old table",
         [](const fs::path& store) {
             BuildReal2021Store(store, true);
             Db(store).Exec("UPDATE messages SET timestamp = 0 WHERE key_id = 'keyId-0002-001' OR "
                            "key_remote_jid = '-1';"
                            "UPDATE messages SET timestamp = NULL WHERE key_id = 'keyId-0002-002';");
         },
         {"keyId-0002-001", "keyId-0002-002"}},
    };
    for (const Source& source : sources) {
        TempDir seed;
        source.build(seed / "msgstore.db");
        for (const NamedPath& path : AndroidToIosPaths()) {
            SCOPED_TRACE(std::string(path.name) + ", " + source.name);
            TempDir in, out;
            const fs::path store = in / "apps" / "com.whatsapp" / "db" / "msgstore.db";
            fs::create_directories(store.parent_path());
            fs::copy_file(seed / "msgstore.db", store);
            ASSERT_EQ(Db(store, true).Int(std::string("SELECT count(*) FROM ") +
                                          (source.untimed[0] == "a1" ? "message" : "messages") +
                                          " WHERE key_id IN ('" + source.untimed[0] + "', '" + source.untimed[1] +
                                          "') AND ifnull(timestamp, 0) = 0"),
                      2);
            const size_t logStart = LogSize();
            ASSERT_EQ(path.run(in.path(), out.path()).code, 0u);
            const std::string log = LogSince(logStart);
            Db ios(out / (path.business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId), true);
            EXPECT_GT(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 0);
            for (const std::string& key : source.untimed)
                EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZSTANZAID = '" + key + "'"), 0) << key;
            const std::string line = "Left out 2 messages without a time";
            const size_t at = log.find(line);
            EXPECT_NE(at, std::string::npos) << log;
            if (at != std::string::npos) EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged twice";
            EXPECT_EQ(log.find("messages without a time", at + line.size()), std::string::npos) << log;
        }
    }
}
