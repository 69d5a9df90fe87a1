// MatchAccount end to end on test-built iOS backups: Manifest.db from the real
// schema, WhatsApp's shared preferences list stored as binary or XML, in the
// two-character subfolder or flat.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "lib_ferrywell.h"
#include "plist/Plist.h"

using namespace testsupport;

namespace {

// Manifest.db lists the preferences list under this relativePath. A manifest whose rows all have
// other paths makes MatchAccount log an empty account.
constexpr const char* kPrefsPath = "Library/Preferences/group.net.whatsapp.WhatsApp.shared.plist";
// Serves both as the fileID in the manifest and as the name of the stored file. Its first two
// characters name the nested subfolder, and one expected log line below spells out "/3f/", so a
// new id must change that text too.
constexpr const char* kPrefsId = "3f3b7a8b0a1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e";
// The account as the list records it, server name included. Only the part before the "@" is
// compared: "15551234567" matches, the whole text does not.
constexpr const char* kRecorded = "15551234567@s.whatsapp.net";

enum class Format { kBinary, kXml };
// With kPrefsId, kNested stores the file as 3f/3f3b7a8b… under the backup folder and kFlat stores
// it directly in that folder.
enum class Layout { kNested, kFlat };

// Builds one backup in a temporary folder of its own. The backup sits one level below the
// temporary root, so a case can put a file outside the backup and still have it under the same
// root. MakeManifest has to come before AddRow, which inserts into the Files table the schema
// creates.
class Backup {
public:
    Backup() : folder_(dir_ / "backup") { fs::create_directories(folder_); }

    // Without the shared fixtures no Manifest.db is written. MatchAccountTest skips its tests in
    // that situation, so they do not reach the later steps without a manifest.
    void MakeManifest() {
        if (FixturesDir().empty()) return;
        StoreFromSqlFile(folder_ / "Manifest.db", FixturesDir() / "real/ios-manifest-db.schema.sql");
    }
    // Rows keep the order of the calls, which FirstRowOfThePathWins depends on. A failed ASSERT
    // here leaves only this helper, not the calling test, so the test goes on and fails again at
    // its own checks.
    void AddRow(const std::string& fileId, const std::string& domain, const std::string& relativePath) {
        Db db(folder_ / "Manifest.db");
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(stmt, 1, fileId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, relativePath.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    fs::path StoredPath(const std::string& fileId, Layout layout) const {
        return layout == Layout::kFlat ? folder_ / fileId : folder_ / fileId.substr(0, 2) / fileId;
    }
    // The parent folder is made first because the nested layout needs its two-character subfolder.
    // The damaged-list cases call this after Standard with the same id and layout, to put other
    // bytes in place of the good list.
    void StoreBytes(const std::string& fileId, Layout layout, const std::string& bytes) {
        const fs::path path = StoredPath(fileId, layout);
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
    }
    // The root may be any list value, not only a dictionary, so that a case can store an array
    // where MatchAccount expects a dictionary.
    void StoreList(const std::string& fileId, Layout layout, Format format, const boost::any& root) {
        if (format == Format::kBinary) {
            StoreBytes(fileId, layout, plisttest::WriteBinary(root));
        } else {
            std::ostringstream xml;
            Plist::writeXmlPlist(xml, root);
            StoreBytes(fileId, layout, xml.str());
        }
    }
    // The usual backup: the preferences row and the list holding `account`.
    void Standard(Format format, Layout layout, const boost::any& account) {
        MakeManifest();
        AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
        // The second entry makes the lookup pick its key out of several. The account is passed on
        // as it is, so a number can be stored where a text belongs.
        StoreList(kPrefsId, layout, format,
                  Plist::Dictionary{{"LastOwnJabberID", account}, {"OtherSetting", int64_t{3}}});
    }
    // Only backup_folder is set; the rest of the block stays zero. The path is kept in a local
    // string because the request holds just a pointer into it, which must stay valid until
    // MatchAccount returns.
    uint32_t Match(const char* expected) {
        RestoreParam request{};
        const std::string folder = folder_.string();
        request.backup_folder = folder.c_str();
        return MatchAccount(&request, expected);
    }
    const fs::path& folder() const { return folder_; }
    const fs::path& root() const { return dir_.path(); }

private:
    // Must stay declared before folder_: members are initialised in declaration order, and folder_
    // is built from this path.
    TempDir dir_;
    fs::path folder_;
};

// A skip in SetUp keeps the test body from running, so without the fixtures these tests show as
// skipped rather than failed.
class MatchAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (FixturesDir().empty()) GTEST_SKIP() << "shared fixtures not present";
    }
};

}  // namespace

TEST_F(MatchAccountTest, ComparesTheRecordedAccountInEveryFormatAndLayout) {
    struct Case {
        Format format;
        Layout layout;
        std::string recorded;
        const char* expected;
        uint32_t code;
    };
    // The comparison is exact once the server name is cut off: a leading "+", a trailing space, a
    // missing last digit or another letter case each give a mismatch. A recorded text without a
    // server name, such as "Alice", is compared whole. An empty account matches nothing, not even
    // an empty expected one.
    const std::vector<Case> cases = {
        {Format::kBinary, Layout::kNested, kRecorded, "15551234567", ResultCode::kSuccess},
        {Format::kXml, Layout::kNested, kRecorded, "15551234567", ResultCode::kSuccess},
        {Format::kBinary, Layout::kFlat, kRecorded, "15551234567", ResultCode::kSuccess},
        {Format::kXml, Layout::kFlat, kRecorded, "15551234567", ResultCode::kSuccess},
        {Format::kBinary, Layout::kNested, kRecorded, "15550000000", ResultCode::kAccountMismatch},
        {Format::kBinary, Layout::kFlat, kRecorded, "15550000000", ResultCode::kAccountMismatch},
        {Format::kBinary, Layout::kNested, kRecorded, kRecorded, ResultCode::kAccountMismatch},
        {Format::kXml, Layout::kNested, kRecorded, "+15551234567", ResultCode::kAccountMismatch},
        {Format::kXml, Layout::kNested, kRecorded, "15551234567 ", ResultCode::kAccountMismatch},
        {Format::kBinary, Layout::kNested, kRecorded, "1555123456", ResultCode::kAccountMismatch},
        {Format::kBinary, Layout::kNested, "Alice", "Alice", ResultCode::kSuccess},
        {Format::kBinary, Layout::kNested, "Alice", "alice", ResultCode::kAccountMismatch},
        {Format::kBinary, Layout::kNested, "", "", ResultCode::kAccountMismatch},
        // Only the server name is no account, even against an empty expected one.
        {Format::kXml, Layout::kNested, "@s.whatsapp.net", "", ResultCode::kAccountMismatch},
    };
    for (const auto& c : cases) {
        // A new backup for each case, so no row or stored list carries over from the case before.
        Backup backup;
        backup.Standard(c.format, c.layout, c.recorded);
        EXPECT_EQ(backup.Match(c.expected), c.code)
            << c.recorded << " vs " << c.expected << (c.format == Format::kXml ? " xml" : " binary")
            << (c.layout == Layout::kFlat ? " flat" : " nested");
    }
}

TEST_F(MatchAccountTest, LogsBothAccountsAndLeavesTheBackupUntouched) {
    Backup backup;
    // The std::string is needed: boost::any keeps the exact type it is given, and a bare const
    // char* would be held as a pointer instead of a text.
    backup.Standard(Format::kBinary, Layout::kNested, std::string(kRecorded));
    // Taken after the backup is complete and compared again after the match, so a file added,
    // removed or changed by MatchAccount itself would show.
    const auto before = HashTree(backup.folder());
    const size_t offset = LogSize();
    EXPECT_EQ(backup.Match("15550000000"), ResultCode::kAccountMismatch);
    const std::string log = LogSince(offset);
    // The recorded account is logged without its server name, in the form in which it was
    // compared.
    EXPECT_NE(log.find("[ios:15551234567][android:15550000000]"), std::string::npos) << log;
    EXPECT_NE(log.find("[AccountControl::CheckAccount]"), std::string::npos);
    EXPECT_EQ(HashTree(backup.folder()), before);
}

TEST_F(MatchAccountTest, MissingOrUnreadableParts) {
    struct Case {
        const char* label;
        std::function<void(Backup&)> build;
        uint32_t code;
        const char* logLine;
    };
    // Three outcomes by how far the search gets. Without a Manifest.db file the code is kNotFound;
    // with one whose Files table cannot be queried it is kPrepareFailed; once the query works, a
    // missing, unreadable or unusable list gives kAccountMismatch, and only the log text tells
    // these apart.
    const std::vector<Case> cases = {
        {"no Manifest.db", [](Backup&) {}, ResultCode::kNotFound, "Manifest.db) not found."},
        {"Manifest.db is a folder", [](Backup& b) { fs::create_directories(b.folder() / "Manifest.db"); },
         ResultCode::kNotFound, "not found."},
        {"Manifest.db is not SQLite", [](Backup& b) { WriteFile(b.folder() / "Manifest.db", std::string(4096, 'x')); },
         ResultCode::kPrepareFailed, "!!! Prepare failed, sql:{"},
        {"Manifest.db without Files",
         [](Backup& b) { StoreFromSql(b.folder() / "Manifest.db", "CREATE TABLE Properties (key TEXT, value BLOB);"); },
         ResultCode::kPrepareFailed, "!!! Prepare failed"},
        {"no row for the preferences list",
         [](Backup& b) {
             // The unrelated row shows that the search goes by path and does not take whatever the
             // table holds.
             b.MakeManifest();
             b.AddRow("00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa", "HomeDomain", "Library/Other.plist");
         },
         ResultCode::kAccountMismatch, "[ios account is empty]"},
        {"the list is not stored",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
         },
         ResultCode::kAccountMismatch, "not found."},
        {"the list is damaged",
         [](Backup& b) {
             b.Standard(Format::kBinary, Layout::kNested, std::string(kRecorded));
             // The bytes open with the binary property list signature, but the rest, including the
             // last 32 bytes where the format keeps its trailer, is filler.
             b.StoreBytes(kPrefsId, Layout::kNested, "bplist00" + std::string(60, '\x07'));
         },
         ResultCode::kAccountMismatch, "cannot be read"},
        {"the list is not XML either",
         [](Backup& b) {
             b.Standard(Format::kBinary, Layout::kNested, std::string(kRecorded));
             // Well-formed markup, but the key has no value after it, so it is no valid property
             // list.
             b.StoreBytes(kPrefsId, Layout::kNested, "<plist><dict><key>LastOwnJabberID</key></dict></plist>");
         },
         ResultCode::kAccountMismatch, "cannot be read"},
        {"the list's root is an array",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
             // The right account is in the list, but in an array, where it has no key to be found
             // by.
             b.StoreList(kPrefsId, Layout::kNested, Format::kBinary, Plist::Array{std::string(kRecorded)});
         },
         ResultCode::kAccountMismatch, "cannot be read"},
        {"the account is not a text",
         [](Backup& b) { b.Standard(Format::kXml, Layout::kNested, int64_t{15551234567}); },
         ResultCode::kAccountMismatch, "is not a text"},
        {"the list has no account",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
             b.StoreList(kPrefsId, Layout::kNested, Format::kXml, Plist::Dictionary{{"Other", true}});
         },
         ResultCode::kAccountMismatch, "[ios account is empty]"},
        {"a file id that climbs out of the backup",
         [](Backup& b) {
             b.MakeManifest();
             // The list with the matching account does exist at this path, one level above the
             // backup. A lookup that followed the ".." would therefore return success instead of
             // the expected mismatch.
             b.AddRow("../outside.plist", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
             std::vector<unsigned char> bytes;
             Plist::writePlistBinary(bytes, Plist::Dictionary{{"LastOwnJabberID", std::string(kRecorded)}});
             WriteFile(b.root() / "outside.plist", std::string(bytes.begin(), bytes.end()));
         },
         ResultCode::kAccountMismatch, "not found."},
        {"the list only in a Snapshot folder",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
             // The list is complete and has the matching account, but under Snapshot/3f. Only the
             // nested and flat places directly in the backup folder count.
             fs::create_directories(b.folder() / "Snapshot" / std::string(kPrefsId).substr(0, 2));
             std::vector<unsigned char> bytes;
             Plist::writePlistBinary(bytes, Plist::Dictionary{{"LastOwnJabberID", std::string(kRecorded)}});
             WriteFile(b.folder() / "Snapshot" / std::string(kPrefsId).substr(0, 2) / kPrefsId,
                       std::string(bytes.begin(), bytes.end()));
         },
         ResultCode::kAccountMismatch, "not found."},
    };
    for (const auto& c : cases) {
        Backup backup;
        c.build(backup);
        // Read after the build step, so that only lines logged by the match are searched. The
        // expected account equals the recorded one, so a mismatch here comes from the broken part
        // and not from a different number.
        const size_t offset = LogSize();
        EXPECT_EQ(backup.Match("15551234567"), c.code) << c.label;
        EXPECT_NE(LogSince(offset).find(c.logLine), std::string::npos) << c.label << "\n" << LogSince(offset);
    }
}

// The two ways to 1320 end with lines of their own, so that the host (which shows
// the last failure line) tells "no account in this backup" from "another account";
// a backup that cannot be read names its file.
TEST_F(MatchAccountTest, NoAccountAndAnotherAccountAreToldApart) {
    struct Case {
        const char* label;
        std::function<void(Backup&)> build;
        uint32_t code;
        std::string line;     // the case's own failure line
        const char* notLine;  // the other case's line, which must not show
    };
    const std::string kNone = "No account found in the backup ", kOther = "The backup's account differs: ";
    const std::vector<Case> cases = {
        {"no row for the preferences list",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow("00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa", "HomeDomain", "Library/Other.plist");
         },
         ResultCode::kAccountMismatch, kNone + "{B}: Manifest.db lists no " + kPrefsPath, "differs"},
        {"a list without the account",
         [](Backup& b) {
             b.MakeManifest();
             b.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
             b.StoreList(kPrefsId, Layout::kNested, Format::kXml, Plist::Dictionary{{"Other", true}});
         },
         ResultCode::kAccountMismatch, kNone + "{B}: the preferences list {B}/3f/" + kPrefsId + " holds no LastOwnJabberID",
         "differs"},
        {"another account",
         [](Backup& b) { b.Standard(Format::kBinary, Layout::kNested, std::string("15550000000@s.whatsapp.net")); },
         ResultCode::kAccountMismatch, kOther + "{B} holds 15550000000, expected 15551234567", "No account found"},
        {"a manifest that is no SQLite store",
         [](Backup& b) { WriteFile(b.folder() / "Manifest.db", std::string(4096, 'x')); }, ResultCode::kPrepareFailed,
         "The backup cannot be searched: {B}/Manifest.db is no backup manifest", "No account found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Backup backup;
        c.build(backup);
        std::string line = c.line;
        // Puts the real folder in place of each "{B}", since the path is known only once the
        // backup exists. The case without the account has the mark twice, hence the loop; 3 is the
        // length of the mark.
        for (size_t at; (at = line.find("{B}")) != std::string::npos;) line.replace(at, 3, backup.folder().string());
        const size_t offset = LogSize();
        EXPECT_EQ(backup.Match("15551234567"), c.code);
        const std::string log = LogSince(offset);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notLine), std::string::npos) << log;
    }
}

TEST_F(MatchAccountTest, FirstRowOfThePathWins) {
    Backup backup;
    backup.MakeManifest();
    const std::string second = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    // Both rows have the same path and both lists are stored and readable, so only the order of
    // the rows decides. The second check shows that the later row is not tried when the first does
    // not match.
    backup.AddRow(kPrefsId, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", kPrefsPath);
    backup.AddRow(second, "AppDomain-net.whatsapp.WhatsApp", kPrefsPath);
    backup.StoreList(kPrefsId, Layout::kNested, Format::kBinary,
                     Plist::Dictionary{{"LastOwnJabberID", std::string("111@s.whatsapp.net")}});
    backup.StoreList(second, Layout::kNested, Format::kBinary,
                     Plist::Dictionary{{"LastOwnJabberID", std::string("222@s.whatsapp.net")}});
    EXPECT_EQ(backup.Match("111"), ResultCode::kSuccess);
    EXPECT_EQ(backup.Match("222"), ResultCode::kAccountMismatch);
}
