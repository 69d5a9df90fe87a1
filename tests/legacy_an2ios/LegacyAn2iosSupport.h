// What the tests of the free-function Android-to-iOS converter share: running
// the entries as the developer tool does, the same source through the class-based
// request (RestoreWhatsApp type 2), and the checks every generated store must
// pass: the app's tables column by column, keys and relations that hold, metadata
// the app accepts, well-formed protocol-buffer blobs, a media list the host can
// follow, and every message of the class-based store once in its chat.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "IosStoreChecks.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"
#include "lib_ferrywell.h"

namespace legacytest {

using testsupport::Db;
using testsupport::TempDir;

using testsupport::RealFixture;

struct Report {
    int32_t kind;
    double current;
};

inline std::vector<Report>*& Reports() {
    static std::vector<Report>* reports = nullptr;
    return reports;
}
// The report after which a stop is asked for (-1: none).
inline int& StopAfter() {
    static int stopAfter = -1;
    return stopAfter;
}

inline int32_t RecordReport(int32_t kind, const char* text, uint32_t length) {
    Json::Value value;
    Json::Reader().parse(std::string(text, length), value);
    if (Reports()) {
        Reports()->push_back({kind, value["current"].asDouble()});
        if (StopAfter() >= 0 && static_cast<int>(Reports()->size()) == StopAfter() + 1)
            RunState::Set(RunState::kStopRequested);
    }
    return 0;
}

// An Android backup folder with its store, an output folder for each path.
struct Conversion {
    TempDir src;
    TempDir out;
    TempDir classOut;
    fs::path store;
    uint32_t code = 0;
    std::string mediaList;
    std::vector<Report> reports;

    Conversion() : store(src / "apps" / "com.whatsapp" / "db" / "msgstore.db") {
        fs::create_directories(store.parent_path());
    }

    fs::path Target(bool business = false) const {
        return out / (business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId);
    }
    fs::path ClassTarget(bool business = false) const {
        return classOut / (business ? kBusinessChatStorageFileId : kWhatsappChatStorageFileId);
    }
    fs::path Avatars() const { return src / "apps" / "com.whatsapp" / "f" / "Avatars"; }

    // The legacy entry, with the run state a request has (running, then idle).
    uint32_t Run(bool business = false, int stopAfter = -1) {
        ProgressCallback callback = &RecordReport;
        char* data = nullptr;
        int32_t length = 0;
        reports.clear();
        Reports() = &reports;
        StopAfter() = stopAfter;
        RunState::Set(RunState::kRunning);
        code = business ? WhatsAppBusinessAndroidToIOSEx(src.str(), out.str(), &data, &length, &callback)
                        : WhatsAppAndroidToIOSEx(src.str(), out.str(), &data, &length, &callback);
        RunState::Set(RunState::kIdle);
        Reports() = nullptr;
        StopAfter() = -1;
        mediaList.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
        std::free(data);
        return code;
    }

    // The same source through the class-based request.
    uint32_t RunClassBased(bool business = false) {
        RestoreParam request{};
        request.type = 2;
        const std::string in = src.str();
        const std::string outFolder = classOut.str();
        request.in_folder = in.c_str();
        request.out_folder = outFolder.c_str();
        return testsupport::RunWhatsAppRequest(request, business);
    }

    Json::Value Media() const {
        Json::Value list;
        EXPECT_TRUE(Json::Reader().parse(mediaList, list)) << mediaList;
        return list;
    }
};

inline std::vector<std::string> Blobs(Db& db, const std::string& sql) {
    std::vector<std::string> blobs;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return blobs;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        blobs.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    return blobs;
}

// The generated ChatStorage.sqlite as the app and independent readers need it.
inline void ExpectStoreSound(const fs::path& store, const fs::path& scratch) {
    ASSERT_TRUE(fs::is_regular_file(store)) << store;
    // Flat under its file id, closed: no log with content beside it.
    EXPECT_TRUE(!fs::exists(store.string() + "-wal") || fs::file_size(store.string() + "-wal") == 0);
    Db db(store, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA encoding"), "UTF-8");

    // Exactly the tables of the app's own store, column by column.
    TempDir copy;
    Db app(testsupport::CopyFixture("real/ios15-ChatStorage.sqlite", copy), true);
    ASSERT_EQ(app.Int("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 18);
    iosstore::ExpectTablesOf(db, app);

    iosstore::ExpectKeysAndRelationsSound(db);
    // One group information row per group session, named by that session.
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAGROUPINFO g JOIN ZWACHATSESSION c ON c.Z_PK = g.ZCHATSESSION "
                     "WHERE c.ZGROUPINFO IS NOT g.Z_PK"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM (SELECT ZCHATSESSION FROM ZWAGROUPINFO GROUP BY 1 HAVING count(*) > 1)"),
              0);
    iosstore::ExpectMetadataWellFormed(store);

    iosstore::ExpectAppMetadata(store, scratch);
}

// The Business labels store: its tables, keys, links that name rows that exist
// and proxies that name chat sessions of the ChatStorage.sqlite beside it.
inline void ExpectLabelsStoreSound(const fs::path& labels, const fs::path& chatStorage) {
    ASSERT_TRUE(fs::is_regular_file(labels));
    EXPECT_TRUE(!fs::exists(labels.string() + "-wal") || fs::file_size(labels.string() + "-wal") == 0);
    Db db(labels, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"ZWASMBLABEL"}, {"ZWASMBLABELEDENTITYPROXY"}, {"Z_1PROXIES"},
                                                     {"Z_METADATA"}, {"Z_MODELCACHE"}, {"Z_PRIMARYKEY"}}));
    EXPECT_EQ(db.Rows("SELECT Z_ENT, Z_NAME, Z_SUPER FROM Z_PRIMARYKEY ORDER BY Z_ENT"),
              (std::vector<std::vector<std::string>>{{"1", "WASMBLabel", "0"}, {"2", "WASMBLabeledEntityProxy", "0"}}));
    EXPECT_GE(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WASMBLabel'"),
              db.Int("SELECT ifnull(max(Z_PK), 0) FROM ZWASMBLABEL"));
    EXPECT_GE(db.Int("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WASMBLabeledEntityProxy'"),
              db.Int("SELECT ifnull(max(Z_PK), 0) FROM ZWASMBLABELEDENTITYPROXY"));
    EXPECT_EQ(db.Int("SELECT count(*) FROM Z_1PROXIES WHERE Z_1LABELS NOT IN (SELECT Z_PK FROM ZWASMBLABEL) OR "
                     "Z_2PROXIES NOT IN (SELECT Z_PK FROM ZWASMBLABELEDENTITYPROXY)"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM Z_METADATA"), 1);
    Db chats(chatStorage, true);
    const std::string prefix = "x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p";
    for (const auto& key : db.Rows("SELECT ZENTITYKEY FROM ZWASMBLABELEDENTITYPROXY")) {
        ASSERT_EQ(key[0].rfind(prefix, 0), 0u) << key[0];
        EXPECT_EQ(chats.Int("SELECT count(*) FROM ZWACHATSESSION WHERE Z_PK = " + key[0].substr(prefix.size())), 1)
            << key[0] << " names no chat session";
    }
}

// Every message the class-based conversion delivers is in its chat of the legacy
// store, with its direction and time, and a plain text with its text, exactly as
// often as there.
inline void ExpectClassBasedMessagesInLegacy(const fs::path& classStore, const fs::path& legacyStore) {
    Db ours(legacyStore, true);
    Db theirs(classStore, true);
    const std::string sql =
        "SELECT c.ZCONTACTJID, m.ZISFROMME, CAST(m.ZMESSAGEDATE AS INTEGER), ifnull(m.ZTEXT, ''), m.ZMESSAGETYPE "
        "FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION";
    using Key = std::vector<std::string>;
    std::map<Key, int> classTexts, classOthers, legacyTexts, legacyOthers;
    for (const auto& row : theirs.Rows(sql)) {
        if (row[4] == "0") ++classTexts[{row[0], row[1], row[2], row[3]}];
        else ++classOthers[{row[0], row[1], row[2]}];
    }
    for (const auto& row : ours.Rows(sql)) {
        ++legacyTexts[{row[0], row[1], row[2], row[3]}];
        ++legacyOthers[{row[0], row[1], row[2]}];
    }
    std::ostringstream missing;
    auto count = [](const std::map<Key, int>& counts, const Key& key) {
        auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };
    for (const auto& entry : classTexts)
        if (count(legacyTexts, entry.first) != entry.second)
            missing << entry.first[0] << " from_me=" << entry.first[1] << " date=" << entry.first[2] << " text '"
                    << entry.first[3] << "': class-based " << entry.second << ", legacy "
                    << count(legacyTexts, entry.first) << "\n";
    for (const auto& entry : classOthers)
        if (count(legacyOthers, entry.first) < entry.second)
            missing << entry.first[0] << " from_me=" << entry.first[1] << " date=" << entry.first[2]
                    << ": class-based " << entry.second << ", legacy " << count(legacyOthers, entry.first) << "\n";
    if (!missing.str().empty()) {
        auto counts = [](Db& db) {
            std::ostringstream text;
            for (const auto& row : db.Rows("SELECT ZMESSAGETYPE, ZGROUPEVENTTYPE, count(*) FROM ZWAMESSAGE "
                                           "GROUP BY 1, 2 ORDER BY 1, 2"))
                text << "  ZMESSAGETYPE " << row[0] << " ZGROUPEVENTTYPE " << row[1] << ": " << row[2] << "\n";
            return text.str();
        };
        ADD_FAILURE() << "messages of the class-based store not once in their chat of the legacy store:\n"
                      << missing.str() << "class-based counts:\n"
                      << counts(theirs) << "legacy counts:\n"
                      << counts(ours);
    }
    EXPECT_FALSE(classTexts.empty()) << "the class-based store holds no text to compare";
}

// The media list: the domain root first, relative device paths without "..",
// every local file in the output folder or the source's avatar folder.
inline void ExpectMediaListSound(const Json::Value& list, const fs::path& out, const fs::path& avatars,
                                 const char* domain) {
    ASSERT_TRUE(list.isArray());
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0]["ios_device_path"].asString(), "");
    EXPECT_EQ(list[0]["ios_type"].asInt(), 1);
    std::set<std::string> folders;
    for (const Json::Value& item : list) {
        EXPECT_EQ(item["ios_domain"].asString(), domain);
        const std::string path = item["ios_device_path"].asString();
        EXPECT_TRUE(path.empty() || path[0] != '/') << path;
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
        if (item["ios_type"].asInt() == 1) {
            folders.insert(path);
            continue;
        }
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            EXPECT_TRUE(folders.count(path.substr(0, slash))) << "folder of " << path << " not listed before it";
        if (item.isMember("local_path")) {
            const fs::path local = item["local_path"].asString();
            EXPECT_TRUE(fs::is_regular_file(local)) << local;
            EXPECT_TRUE(local.parent_path() == out || local.parent_path() == avatars) << local;
            EXPECT_FALSE(item.isMember("an_device_path")) << path;
        } else {
            EXPECT_EQ(item["an_device_path"].asString().find(".."), std::string::npos) << path;
        }
    }
}

// Kind 0 first, kind 2 last and only after a success, kind 1 in between.
inline void ExpectReports(const std::vector<Report>& reports, bool success) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().kind, 0);
    const size_t last = success ? reports.size() - 1 : reports.size();
    for (size_t i = 1; i < last; ++i) EXPECT_EQ(reports[i].kind, 1) << i;
    if (success) {
        EXPECT_EQ(reports.back().kind, 2);
        EXPECT_EQ(reports.back().current, 100);
    }
}

}  // namespace legacytest
