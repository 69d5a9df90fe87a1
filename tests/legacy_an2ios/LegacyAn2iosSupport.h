// What the tests of the free-function Android-to-iOS converter share: running
// the entries as the developer tool does, the same source through the class-based
// request (RestoreWhatsApp type 2), and the checks every generated store must
// pass: the app's tables column by column, keys and relations that hold, metadata
// the app accepts, well-formed protocol-buffer blobs, a media list the host can
// follow, and the same messages and media items as the class-based store.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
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
using testsupport::ProgressRecord;
using testsupport::RecordingProgress;
using testsupport::RecordProgress;
using testsupport::SeenReport;
using testsupport::TempDir;

using testsupport::RealFixture;

// One conversion of the Android backup folder `src` into `out` through an
// entry, with the run state a request has (running, then idle); its reports
// go to `progress` (with the stop it asks for), its media list to `mediaList`.
inline uint32_t RunLegacyEntry(bool business, const std::string& src, const std::string& out, ProgressRecord& progress,
                               std::string& mediaList) {
    ProgressCallback callback = &RecordProgress;
    char* data = nullptr;
    int32_t length = 0;
    RecordingProgress recording(progress);
    RunState::Set(RunState::kRunning);
    const uint32_t code = business ? WhatsAppBusinessAndroidToIOSEx(src, out, &data, &length, &callback)
                                   : WhatsAppAndroidToIOSEx(src, out, &data, &length, &callback);
    RunState::Set(RunState::kIdle);
    mediaList.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
    std::free(data);
    return code;
}

// An Android backup folder with its store, an output folder for each path.
struct Conversion {
    TempDir src;
    TempDir out;
    TempDir classOut;
    fs::path store;
    uint32_t code = 0;
    std::string mediaList;
    std::string classMediaList;  // the class-based request's output text
    ProgressRecord progress;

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

    // The legacy entry, with the run state a request has (running, then idle);
    // a stop is asked for after report `stopAfter`, counted from 0, the start.
    uint32_t Run(bool business = false, int stopAfter = -1) {
        progress.stopAtStart = stopAfter == 0;
        progress.stopAt = stopAfter > 0 ? stopAfter : -1;
        code = RunLegacyEntry(business, src.str(), out.str(), progress, mediaList);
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
        return testsupport::RunWhatsAppRequest(request, business, &classMediaList);
    }

    Json::Value Media() const { return Parsed(mediaList); }
    Json::Value ClassMedia() const { return Parsed(classMediaList); }

    static Json::Value Parsed(const std::string& text) {
        Json::Value list;
        EXPECT_TRUE(Json::Reader().parse(text, list)) << text;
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

// Every chat in the order of its messages' times, as the app numbers its own:
// ZSORT 1, 2, ... without gaps, never falling in time; the counter one past the
// largest (0 without messages); the last message the one sorted last, with its
// date, and the only message that names its session as ZLASTSESSION.
inline void ExpectMessageOrderSound(Db& db) {
    EXPECT_EQ(db.Int("SELECT count(*) FROM (SELECT ZCHATSESSION FROM ZWAMESSAGE GROUP BY 1 HAVING min(ZSORT) != 1 "
                     "OR max(ZSORT) != count(*) OR count(DISTINCT ZSORT) != count(*))"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM (SELECT ZMESSAGEDATE AS date, lag(ZMESSAGEDATE) OVER (PARTITION BY "
                     "ZCHATSESSION ORDER BY ZSORT) AS before FROM ZWAMESSAGE) WHERE date < before"),
              0);
    EXPECT_EQ(db.Rows("SELECT c.ZCONTACTJID, c.ZMESSAGECOUNTER, ifnull(c.ZLASTMESSAGE, 'NULL') FROM ZWACHATSESSION c "
                      "WHERE c.ZMESSAGECOUNTER IS NOT ifnull((SELECT max(ZSORT) + 1 FROM ZWAMESSAGE m WHERE "
                      "m.ZCHATSESSION = c.Z_PK), 0) OR c.ZLASTMESSAGE IS NOT (SELECT Z_PK FROM ZWAMESSAGE m WHERE "
                      "m.ZCHATSESSION = c.Z_PK ORDER BY ZSORT DESC LIMIT 1) OR (c.ZLASTMESSAGE IS NOT NULL AND "
                      "c.ZLASTMESSAGEDATE IS NOT (SELECT ZMESSAGEDATE FROM ZWAMESSAGE WHERE Z_PK = c.ZLASTMESSAGE))"),
              (std::vector<std::vector<std::string>>{}));
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE m WHERE m.ZLASTSESSION IS NOT NULL AND m.Z_PK IS NOT (SELECT "
                     "ZLASTMESSAGE FROM ZWACHATSESSION WHERE Z_PK = m.ZLASTSESSION)"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZLASTSESSION IS NOT NULL"),
              db.Int("SELECT count(*) FROM ZWACHATSESSION WHERE ZLASTMESSAGE IS NOT NULL"));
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
    ExpectMessageOrderSound(db);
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

// Both Android-to-iOS conversions of one source hold the same messages: every
// message of each is in the other, as often, in its chat, with its direction,
// time, key id, kind and text, and the same media item: key, URL, paths, size,
// names, position, duration, metadata, and whether it has a thumbnail. Left out
// of the comparison are the legacy store's differences by design: the messages
// of broadcast-list sessions (the class-based conversion gives broadcast lists
// none) and the media item of a received text without a link; what the
// class-based conversion keeps and the legacy one does not: the caption of an
// image, a video or a GIF (the class-based one writes it to the item's title,
// not the message's text), the date's milliseconds (compared in whole
// seconds) and the media origin (the legacy one takes the Android row's
// message origin for it); and the messages of `apart` (key ids) that a caller
// knows the two to read apart.
inline void ExpectBothConversionsAgree(const fs::path& classStore, const fs::path& legacyStore,
                                       const std::set<std::string>& apart = {}) {
    Db ours(legacyStore, true);
    Db theirs(classStore, true);
    const std::string captioned = "m.ZMESSAGETYPE IN (1, 2, 11)";
    const std::string sql =
        "SELECT c.ZCONTACTJID, m.ZISFROMME, CAST(m.ZMESSAGEDATE AS INTEGER), ifnull(m.ZSTANZAID, ''), "
        "m.ZMESSAGETYPE, m.ZGROUPEVENTTYPE, CASE WHEN " + captioned + " THEN '' ELSE ifnull(m.ZTEXT, '') END, "
        "CASE WHEN i.Z_PK IS NULL OR (m.ZMESSAGETYPE = 0 AND i.ZMEDIAURL IS NULL AND i.ZMETADATA IS NULL) THEN '' "
        "ELSE printf('key=%s url=%s local=%s size=%s vname=%s vstring=%s title=%s author=%s lat=%.6f lon=%.6f "
        "dur=%s meta=%s thumb=%d', hex(i.ZMEDIAKEY), i.ZMEDIAURL, i.ZMEDIALOCALPATH, i.ZFILESIZE, "
        "i.ZVCARDNAME, i.ZVCARDSTRING, CASE WHEN " + captioned + " THEN '' ELSE i.ZTITLE END, i.ZAUTHORNAME, "
        "i.ZLATITUDE, i.ZLONGITUDE, i.ZMOVIEDURATION, hex(i.ZMETADATA), i.ZXMPPTHUMBPATH IS NOT NULL) END "
        "FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK = m.ZCHATSESSION "
        "LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM WHERE c.ZSESSIONTYPE != 2";
    using Key = std::vector<std::string>;
    std::map<Key, int> classRows, legacyRows;
    for (const auto& row : theirs.Rows(sql))
        if (!apart.count(row[3])) ++classRows[row];
    for (const auto& row : ours.Rows(sql))
        if (!apart.count(row[3])) ++legacyRows[row];
    auto describe = [](const Key& key) {
        std::ostringstream text;
        text << key[0] << " from_me=" << key[1] << " date=" << key[2] << " id=" << key[3] << " type=" << key[4]
             << "/" << key[5] << " text '" << key[6] << "' media {" << key[7] << "}";
        return text.str();
    };
    std::ostringstream differences;
    auto compare = [&](const std::map<Key, int>& from, const std::map<Key, int>& in, const char* fromName,
                       const char* inName) {
        for (const auto& entry : from) {
            auto found = in.find(entry.first);
            const int there = found == in.end() ? 0 : found->second;
            if (there < entry.second)
                differences << describe(entry.first) << ": " << fromName << " " << entry.second << ", " << inName
                            << " " << there << "\n";
        }
    };
    compare(classRows, legacyRows, "class-based", "legacy");
    compare(legacyRows, classRows, "legacy", "class-based");
    EXPECT_TRUE(differences.str().empty()) << "messages not in both stores alike:\n" << differences.str();
    EXPECT_FALSE(classRows.empty()) << "the class-based store holds no message to compare";
}

// The media list's text is the JSON library's default form of its array, as
// the class-based conversion writes it.
inline void ExpectMediaListText(const std::string& text) {
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(text, list)) << text;
    EXPECT_EQ(text, Json::writeString(Json::StreamWriterBuilder(), list));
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

// Kind 0 first, kind 2 last (all of it done after a success, as far as it came
// otherwise), kind 1 in between, rising, at most one per whole percent.
inline void ExpectReports(const ProgressRecord& progress, bool success) {
    const std::vector<SeenReport>& reports = progress.reports;
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().kind, 0);
    EXPECT_EQ(reports.back().kind, 2);
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].kind, 1) << i;
        EXPECT_GT(std::floor(reports[i].current), i == 1 ? std::floor(reports[0].current)
                                                         : std::floor(reports[i - 1].current))
            << i;
    }
    if (success) EXPECT_EQ(reports.back().current, 100);
}

}  // namespace legacytest
