// The shared constants: backup file ids, separators, JID servers and name rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "TestSupport.h"
#include "common/Constants.h"
#include "common/FileExtensionRegex.h"
#include "common/Sha1.h"
#include "common/StringUtils.h"

using namespace testsupport;

// Holds constants that are written out by hand against the values they can be derived from. File
// ids are recomputed as the SHA-1 of domain, a dash and relative path, JID suffixes are rebuilt
// from their servers, and the separator is compared with the one std::filesystem uses. The JID
// servers are then checked against the sessions of a real chat store if the fixtures hold one. No
// test depends on another.
TEST(Constants, BackupFileIdsAreTheHashesOfTheirPaths) {
    const struct {
        const char* id;
        const char* domain;
        const char* relativePath;
    } ids[] = {
        {kSmsDbFileId, "HomeDomain", "Library/SMS/sms.db"},
        {kWhatsappChatStorageFileId, kWhatsappSharedDomain, "ChatStorage.sqlite"},
        {kWhatsappContactsFileId, kWhatsappSharedDomain, "ContactsV2.sqlite"},
        {kWhatsappCallsLogFileId, kWhatsappSharedDomain, "calls.log"},
        {kWhatsappCallsBackupLogFileId, kWhatsappSharedDomain, "calls.backup.log"},
        {kBusinessChatStorageFileId, kBusinessSharedDomain, "ChatStorage.sqlite"},
        {kBusinessContactsFileId, kBusinessSharedDomain, "ContactsV2.sqlite"},
        {kBusinessCallsLogFileId, kBusinessSharedDomain, "calls.log"},
    };
    for (const auto& f : ids) {
        EXPECT_EQ(GetSha1HexString(std::string(f.domain) + "-" + f.relativePath), f.id) << f.relativePath;
    }
    // Only the form is checked for this id: 40 lowercase hex digits, the length of a SHA-1 text.
    EXPECT_TRUE(std::regex_match(std::string(kBusinessLabelsFileId), std::regex("[0-9a-f]{40}")));
}

TEST(Constants, SeparatorAndDeviceRoots) {
    EXPECT_EQ(std::string(kPathSeparator), std::string(1, std::filesystem::path::preferred_separator));
    EXPECT_EQ(kPathSeparator[0], kPathSeparatorChar);
    for (const std::string root : {kAndroidWhatsappRoot, kAndroidBusinessRoot}) {
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(root.rfind("/sdcard/", 0), 0u) << root;
        EXPECT_EQ(root.back(), '/') << root;
    }
    EXPECT_NE(std::string(kAndroidBusinessRoot).find(' '), std::string::npos);
    EXPECT_EQ(std::string(kIosMessageFolder).back(), '/');
}

TEST(Constants, JidSuffixesMatchARealStore) {
    EXPECT_EQ(std::string(kUserJidSuffix), std::string("@") + kUserJidServer);
    EXPECT_EQ(std::string(kGroupJidSuffix), std::string("@") + kGroupJidServer);
    EXPECT_EQ(std::string(kStatusBroadcastJid), std::string("status") + kBroadcastJidSuffix);

    const fs::path fixture = RealFixture("ios15-ChatStorage.sqlite");
    // The skip leaves the test here, after the string checks above have already run.
    if (FixturesDir().empty() || !fs::exists(fixture)) GTEST_SKIP() << "real ChatStorage.sqlite not present";
    TempDir dir;
    fs::copy_file(fixture, dir / "ChatStorage.sqlite");
    Db db(dir / "ChatStorage.sqlite", true);
    const auto rows = db.Rows("SELECT ZCONTACTJID, ZSESSIONTYPE FROM ZWACHATSESSION");
    ASSERT_FALSE(rows.empty());
    int groups = 0, users = 0;
    for (const auto& row : rows) {
        std::string user, server;
        ASSERT_TRUE(SplitJid(row[0], user, server)) << row[0];
        // Values are compared as text. Every session type other than 1 is expected on the user
        // server.
        if (row[1] == "1") {
            EXPECT_EQ(server, kGroupJidServer) << row[0];
            ++groups;
        } else {
            EXPECT_EQ(server, kUserJidServer) << row[0];
            ++users;
        }
    }
    // Without these counts, a store holding one kind of session would pass with the other server
    // never checked.
    EXPECT_GT(groups, 0);
    EXPECT_GT(users, 0);
}

TEST(Constants, FileExtensionRegexMatchesWholeNames) {
    // Nothing is needed before the dot, so ".b" matches, but "a." does not: something must follow
    // it.
    for (const char* yes : {"a.b", ".b", "a.b.c", "IMG-1.jpeg"}) EXPECT_TRUE(std::regex_match(yes, kFileExtensionRegex)) << yes;
    for (const char* no : {"ab", "a.", "", "."}) EXPECT_FALSE(std::regex_match(no, kFileExtensionRegex)) << no;
}
