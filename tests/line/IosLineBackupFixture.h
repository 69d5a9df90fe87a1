// An iTunes-style iOS backup holding one LINE account's history as the iOS app
// keeps it: the preferences list naming the account, Line.sqlite,
// UnifiedGroup.sqlite (with the columns newer app versions added),
// MessageExt.sqlite, pictures, thumbnails, a file and a voice message, all under
// two-character folders, and message metadata written as NSKeyedArchiver does
// (by Python's plistlib, independently of the library).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "LineBackupFixture.h"
#include "PlistTestSupport.h"

namespace linetest {

// The iOS app's tables the reader takes rows from, with every column the app
// declares (Line.sqlite), and the group store as newer versions have it.
constexpr const char* kLineStoreSql = R"SQL(
CREATE TABLE ZCHAT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZALERT INTEGER, ZE2EECONTENTTYPES INTEGER, ZENABLE INTEGER, ZLASTRECEIVEDMESSAGEID INTEGER, ZLIVE INTEGER, ZREADUPTOMESSAGEID INTEGER, ZREADUPTOMESSAGEIDSYNCED INTEGER, ZSESSIONID INTEGER, ZSORTORDER INTEGER, ZTYPE INTEGER, ZUNREAD INTEGER, ZMETADATA INTEGER, ZEXPIREINTERVAL FLOAT, ZLASTUPDATED TIMESTAMP, ZINPUTTEXT VARCHAR, ZINVITERMID VARCHAR, ZLASTMESSAGE VARCHAR, ZMID VARCHAR, ZSKIN VARCHAR );
CREATE TABLE ZUSER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZALERT INTEGER, ZBLOCKING INTEGER, ZCAPABILITIES INTEGER, ZCONTACTTYPE INTEGER, ZE2EECONTENTTYPES INTEGER, ZFAVORITEORDER INTEGER, ZFRIENDREQUESTSTATUS INTEGER, ZISFRIEND INTEGER, ZISHIDDEN INTEGER, ZISINADDRESSBOOK INTEGER, ZISRECOMMENDED INTEGER, ZISREMOVED INTEGER, ZISUNREGISTERED INTEGER, ZISVIEWED INTEGER, ZMYHOMECAPABLE INTEGER, ZUSERTYPE INTEGER, ZVIDEOCALLCAPABLE INTEGER, ZVOICECALLCAPABLE INTEGER, ZCREATEDTIME TIMESTAMP, ZSTATUSUPDATEDAT TIMESTAMP, ZADDRESSBOOKNAME VARCHAR, ZCOUNTRY VARCHAR, ZCUSTOMNAME VARCHAR, ZMID VARCHAR, ZNAME VARCHAR, ZPICTURESTATUS VARCHAR, ZPICTUREURL VARCHAR, ZPROFILEIMAGE VARCHAR, ZRECOMMENDPARAMS VARCHAR, ZSORTABLENAME VARCHAR, ZSTATUSMESSAGE VARCHAR, ZE2EEPUBLICKEYCHAIN BLOB, ZPUBLICKEYCHAIN BLOB );
CREATE TABLE ZMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTENTTYPE INTEGER, ZREADCOUNT INTEGER, ZSENDSTATUS INTEGER, ZTIMESTAMP INTEGER, ZCHAT INTEGER, ZSENDER INTEGER, ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZID VARCHAR, ZMESSAGETYPE VARCHAR, ZTEXT VARCHAR, ZCONTENTMETADATA BLOB, ZTHUMBNAIL BLOB );
CREATE INDEX Z_Message_chat_timestamp ON ZMESSAGE (ZCHAT COLLATE BINARY ASC, ZTIMESTAMP COLLATE BINARY ASC);
CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
PRAGMA journal_mode=wal;
)SQL";

constexpr const char* kGroupStoreSql = R"SQL(
CREATE TABLE ZUNIFIEDGROUP ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZALERT INTEGER, ZENABLE INTEGER, ZFAVORITEORDER INTEGER, ZISACCEPTED INTEGER, ZISADDFRIENDDISABLED INTEGER, ZISAUTONAME INTEGER, ZISPREVENTLINKINVITATION INTEGER, ZISTICKETDISABLED INTEGER, ZISVIEWED INTEGER, ZMEMBERSCOUNT INTEGER, ZTYPE INTEGER, ZCREATORCHATUSER INTEGER, ZCREATEDTIME  TIMESTAMP, ZID  VARCHAR, ZLINKINVITATION VARCHAR, ZNAME VARCHAR, ZPICTURESTATUS VARCHAR, ZISPENALIZED INTEGER);
CREATE TABLE ZUNIFIEDGROUPUSER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZMID VARCHAR );
CREATE TABLE Z_1MEMBERCHATUSERS ( Z_1GROUPS INTEGER, Z_2MEMBERCHATUSERS INTEGER, PRIMARY KEY (Z_1GROUPS, Z_2MEMBERCHATUSERS) );
PRAGMA journal_mode=wal;
)SQL";

// The content-metadata blobs of make_line_archives.py, by name.
inline std::map<std::string, std::string> MakeArchives(const TempDir& dir) {
    const fs::path folder = dir / "archives";
    const std::string script = std::string(FERRYWELL_SOURCE_DIR) + "/tests/line/make_line_archives.py";
    std::map<std::string, std::string> blobs;
    if (plisttest::RunProgram({"python3", script, folder.string()}) != 0) return blobs;
    for (const auto& entry : fs::directory_iterator(folder))
        blobs[entry.path().stem().string()] = ReadFile(entry.path());
    return blobs;
}

// Runs SQL with a blob bound at position 1 (no blob: NULL).
inline void ExecWithBlob(sqlite3* db, const std::string& sql, const std::string* blob) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
    if (blob)
        sqlite3_bind_blob(stmt, 1, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, 1);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db) << "\n" << sql;
    sqlite3_finalize(stmt);
}

// A Core Data date (seconds since 2001) of a Unix time in milliseconds.
inline double CoreDataDate(int64_t unixMs) { return unixMs / 1000.0 - 978307200.0; }

// The preferences list LINE keeps in its app group, naming the account.
inline std::string PreferencesList(const std::string& mid) {
    Plist::Dictionary preferences;
    preferences["mid"] = mid;
    preferences["lastLoginVersion"] = std::string("13.20.0");
    preferences["badge"] = int64_t(3);
    return plisttest::WriteBinary(preferences);
}

}  // namespace linetest
