// iOS backup lookups: layouts (flat, two-character folders, "Snapshot"),
// Manifest.db lookups in both directions, the write-back entries built from
// them, and what happens with odd file ids and hostile manifest rows.
#include <gtest/gtest.h>

#include "IosBackupFixture.h"
#include "common/BackupLookup.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

using namespace testsupport;

namespace {

// Exercises the backup lookups on small backups built anew in temporary folders: stored copies
// named by 40-character file ids, and Manifest.db files whose rows are given as file id, domain
// and relative path. Id makes a valid id out of one hex digit, Manifest opens such a store, and
// Describe turns result entries into text so that a whole list, order included, is compared at
// once. Tests that check log messages note LogSize before the call and search only what LogSince
// returns for that position.
std::string Id(char c) { return std::string(40, c); }

// Opens a manifest the way the library's callers do: read-only.
struct Manifest {
    // Owned here and closed by the destructor. Tests declare the Manifest after its TempDir, so
    // the connection closes before the folder object is destroyed; Windows does not delete a file
    // that is still open.
    sqlite3* db = nullptr;
    explicit Manifest(const fs::path& path) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    // SQLite usually hands out a connection even when opening fails, and it must be closed as
    // well; closing null does nothing.
    ~Manifest() { sqlite3_close(db); }
};

// One "domain|device path|local path|type" text per entry. Type 1 is a file and 0 a folder, which
// has no local path, so folder "a" in domain "D" reads "D|a||0".
std::vector<std::string> Describe(const std::vector<BackupFileItem>& items) {
    std::vector<std::string> out;
    for (const BackupFileItem& item : items)
        out.push_back(item.domain + "|" + item.device_path + "|" + item.local_path + "|" + std::to_string(item.type));
    return out;
}

const std::string kShared = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";

}  // namespace

// Four ids cover the cases of a stored copy: "a" lies flat, "b" in its two-character folder, "c"
// in both places, and "d" has a folder where the flat file would be. "e" is stored nowhere.
TEST(BackupLookup, LayoutOfAStoredCopy) {
    TempDir dir;
    const std::string folder = dir.str();
    PutStoredFile(dir.path(), Id('a'), false);
    PutStoredFile(dir.path(), Id('b'), true);
    PutStoredFile(dir.path(), Id('c'), false);
    PutStoredFile(dir.path(), Id('c'), true);
    fs::create_directories(dir / Id('d'));  // a folder named like the id
    PutStoredFile(dir.path(), Id('d'), true);

    EXPECT_EQ(CheckBackupFileLayout(folder, Id('a')), BackupLayout::Flat);
    EXPECT_EQ(CheckBackupFileLayout(folder, Id('b')), BackupLayout::Nested);
    EXPECT_EQ(CheckBackupFileLayout(folder, Id('c')), BackupLayout::Flat);  // flat wins
    EXPECT_EQ(CheckBackupFileLayout(folder, Id('e')), BackupLayout::NotFound);

    EXPECT_EQ(GetBackupFilePath(folder, Id('c')), (dir / Id('c')).string());
    // A folder in the flat place is no stored copy: the nested file is taken.
    EXPECT_EQ(GetBackupFilePath(folder, Id('d')), (dir / "dd" / Id('d')).string());
    // A copy that does not exist gives an empty path, so callers can test the result for
    // emptiness.
    EXPECT_EQ(GetBackupFilePath(folder, Id('e')), "");

    // This function only joins text and does not look at the disk. NotFound is joined like the
    // flat layout, and an id shorter than two characters serves as its own folder name.
    EXPECT_EQ(MakeBackupFilePath("/b", Id('f'), BackupLayout::Nested), "/b/ff/" + Id('f'));
    EXPECT_EQ(MakeBackupFilePath("/b", Id('f'), BackupLayout::NotFound), "/b/" + Id('f'));
    EXPECT_EQ(MakeBackupFilePath("/b", "7", BackupLayout::Nested), "/b/7/7");
}

// Each side is resolved on its own: `a` holds the store directly in the nested layout, `b` holds
// it flat under "Snapshot", and each output names the folder that the layout applies to.
TEST(BackupLookup, ResolveFindsStoresUnderSnapshot) {
    TempDir dir;
    fs::path a = dir / "a";
    fs::path b = dir / "b";
    PutStoredFile(a, Id('1'), true);
    PutStoredFile(b / "Snapshot", Id('1'), false);
    std::string outA, outB;
    int32_t layoutA = -1, layoutB = -1;
    ResolveBackupDbPaths(a.string(), b.string(), Id('1'), &outA, &outB, &layoutA, &layoutB);
    EXPECT_EQ(outA, a.string());
    EXPECT_EQ(layoutA, BackupLayout::Nested);
    EXPECT_EQ(outB, (b / "Snapshot").string());
    EXPECT_EQ(layoutB, BackupLayout::Flat);

    // With the store in neither place the paths still come back, pointing at "Snapshot", although
    // `a` has no such folder. Callers have to go by the layout, not by a non-empty path.
    ResolveBackupDbPaths(a.string(), b.string(), Id('2'), &outA, &outB, &layoutA, &layoutB);
    EXPECT_EQ(layoutA, BackupLayout::NotFound);
    EXPECT_EQ(layoutB, BackupLayout::NotFound);
    EXPECT_EQ(outA, (a / "Snapshot").string());
    EXPECT_EQ(outB, (b / "Snapshot").string());
}

TEST(BackupLookup, ExactAndReverseLookups) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir dir;
    // The last two rows have ids that must not become part of a path: one climbs out of the backup
    // folder, the other is empty.
    WriteManifest(dir.path(), {
                                  {Id('1'), kShared, "ChatStorage.sqlite"},
                                  {Id('2'), "AppDomain-net.whatsapp.WhatsApp", "Library/Preferences/a.plist"},
                                  {"../../outside", "HomeDomain", "Library/odd"},
                                  {"", "HomeDomain", "Library/empty-id"},
                              });
    Manifest manifest(dir / "Manifest.db");
    const std::string folder = "/backup";
    std::string out = "untouched";

    // The layout comes from the caller and the disk is not consulted: nothing is stored under
    // "/backup", yet a full path results.
    EXPECT_EQ(GetFileIdByRelativePath(manifest.db, "ChatStorage.sqlite", folder, "", BackupLayout::Nested, &out), 0u);
    EXPECT_EQ(out, "/backup/11/" + Id('1'));
    // The prefix and the relative path are joined before the comparison, here to
    // "Library/Preferences/a.plist".
    EXPECT_EQ(GetFileIdByRelativePath(manifest.db, "a.plist", folder, "Library/Preferences/", BackupLayout::Flat, &out),
              0u);
    EXPECT_EQ(out, "/backup/" + Id('2'));

    // No row, another case, an id that is not 40 hex digits, an empty id: the
    // output stays as it was.
    for (const char* relative : {"nothing.db", "chatstorage.sqlite", "Library/odd", "Library/empty-id"}) {
        // Set again for each name, since the return code is 0 for a miss as for a hit, and only an
        // unchanged output tells them apart.
        out = "untouched";
        EXPECT_EQ(GetFileIdByRelativePath(manifest.db, relative, folder, "", BackupLayout::Flat, &out), 0u) << relative;
        EXPECT_EQ(out, "untouched") << relative;
    }

    std::string relative = "x";
    EXPECT_EQ(GetRelativePathByFileId(manifest.db, Id('2'), &relative), 0u);
    EXPECT_EQ(relative, "Library/Preferences/a.plist");
    // Unlike the forward lookup, the reverse one clears its output when no row matches, so the
    // path found just before does not survive.
    EXPECT_EQ(GetRelativePathByFileId(manifest.db, Id('9'), &relative), 0u);
    EXPECT_EQ(relative, "");

    // A store without the Files table cannot prepare the lookups.
    TempDir other;
    // The file is a valid database, so opening succeeds and the failure shows up only when a
    // lookup prepares its statement.
    StoreFromSql(other / "Manifest.db", "CREATE TABLE Other (x);");
    Manifest empty(other / "Manifest.db");
    EXPECT_EQ(GetFileIdByRelativePath(empty.db, "a", folder, "", 0, &out), ResultCode::kPrepareFailed);
    EXPECT_EQ(GetRelativePathByFileId(empty.db, Id('1'), &relative), ResultCode::kPrepareFailed);
    std::vector<BackupFileItem> items;
    EXPECT_EQ(QueryManifestFilesByFileId(empty.db, {"/x/" + Id('1')}, folder, 0, &items), ResultCode::kPrepareFailed);
    std::map<std::string, std::string> map;
    int32_t layout = 0;
    EXPECT_EQ(QueryManifestFilesLike(empty.db, "a", folder, &layout, GetPrivateStoreFolderName, &map),
              ResultCode::kPrepareFailed);
}

// Reading a manifest must leave the user's backup as it was, with no file added or changed. WAL
// mode makes this a real test, because an ordinary read-only connection may create "-wal" and
// "-shm" files beside such a database.
TEST(BackupLookup, ManifestOpensWithoutTouchingItsFolder) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir dir;
    // A folder name a URI would misread unless every odd byte is escaped.
    fs::path folder = dir / "back up %3F?#\xc3\xa9";
    WriteManifest(folder, {{Id('1'), kShared, "ChatStorage.sqlite"}});
    {
        // The journal mode is stored in the database file and so outlasts this connection. The
        // block closes it before the folder's state is recorded, so its own side files do not blur
        // the comparison.
        Db db(folder / "Manifest.db");
        EXPECT_EQ(db.Text("PRAGMA journal_mode=WAL;"), "wal");
    }
    auto before = TreeState(folder);
    {
        SQLite3Wrapper manifest;
        ASSERT_EQ(manifest.OpenReadOnly((folder / "Manifest.db").string()), SQLITE_OK);
        std::string relative;
        // The lookup is part of the check: SQLite reads the file only when a statement needs it,
        // so merely opening would prove little.
        EXPECT_EQ(GetRelativePathByFileId(manifest, Id('1'), &relative), 0u);
        EXPECT_EQ(relative, "ChatStorage.sqlite");
    }
    EXPECT_EQ(TreeState(folder), before);

    // A missing manifest is not created.
    {
        SQLite3Wrapper missing;
        // The manifest lies in `folder`, not directly in `dir`, so this path names no file. A
        // connection opened with the create flag would have made an empty one.
        EXPECT_NE(missing.OpenReadOnly((dir / "Manifest.db").string()), SQLITE_OK);
    }
    EXPECT_FALSE(fs::exists(dir / "Manifest.db"));

    // The connection-wrapper form of the exact lookup.
    SQLite3Wrapper wrapper;
    ASSERT_EQ(wrapper.OpenReadOnly((folder / "Manifest.db").string()), SQLITE_OK);
    std::string out = "untouched";
    EXPECT_EQ(GetFileIdByRelativePath(wrapper, "", "/b", "", 0, &out), 0u);
    EXPECT_EQ(out, "untouched");
    // Prefix and name are joined as they are, without a separator: "Chat" and "Storage.sqlite"
    // make "ChatStorage.sqlite".
    EXPECT_EQ(GetFileIdByRelativePath(wrapper, "Storage.sqlite", "/b", "Chat", 0, &out), 0u);
    EXPECT_EQ(out, "/b/" + Id('1'));
}

// The form that keeps its statement between lookups answers each lookup on its
// own (no row or binding of the one before leaks into the next) and makes the
// statement anew when the connection it belonged to was closed.
TEST(BackupLookup, KeptLookupStatement) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir dir;
    WriteManifest(dir.path(), {{Id('1'), kShared, "Message/Media/a/x.jpg"}, {Id('2'), kShared, "Message/Media/a/y.jpg"}});
    SQLite3Wrapper manifest((dir / "Manifest.db").string());
    ASSERT_EQ(manifest.OpenReadOnly(), SQLITE_OK);
    // Declared after the connection and therefore destroyed before it, as a statement must not
    // outlive its connection.
    SQLite3Statement kept;
    struct Case {
        const char* relative;
        std::string expected;
    };
    // The order matters: the miss directly after a hit shows that the earlier row is not returned
    // again, and the repeated first path shows that a statement which found nothing can be bound
    // and run once more.
    const Case cases[] = {{"Media/a/x.jpg", "/b/" + Id('1')}, {"Media/a/missing.jpg", "none"},
                          {"Media/a/y.jpg", "/b/" + Id('2')}, {"Media/a/x.jpg", "/b/" + Id('1')}};
    // The second round runs on a reopened connection, so the statement kept from the first one
    // cannot simply be reused.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            std::string out = "none";
            EXPECT_EQ(GetFileIdByRelativePath(manifest, kept, c.relative, "/b", "Message/", BackupLayout::Flat, &out),
                      0u)
                << c.relative;
            EXPECT_EQ(out, c.expected) << c.relative << " round " << round;
        }
        // Closing finalizes the kept statement with the connection; the next
        // lookup prepares it on the new one.
        ASSERT_EQ(manifest.Close(), SQLITE_OK);
        ASSERT_EQ(manifest.OpenReadOnly(), SQLITE_OK);
    }
}

TEST(BackupLookup, ManifestEntriesForLocalPaths) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir dir;
    // Ids 1 to 4 and "a" are usable rows. The others must yield no entry: 5 and 8 climb out with
    // either kind of slash, 6 is absolute, 7 has a climbing domain and 9 has none.
    WriteManifest(dir.path(), {
                                  {Id('1'), kShared, "Message/Media/a/x.jpg"},
                                  {Id('2'), kShared, "Message/Media/a/y.jpg"},
                                  {Id('3'), "AppDomain-other", "Message/Media/a/x.jpg"},
                                  {Id('4'), "HomeDomain", "Library/SMS/sms.db"},
                                  {Id('5'), kShared, "../../escape.db"},
                                  {Id('6'), kShared, "/etc/absolute"},
                                  {Id('7'), "../Domain", "Library/x"},
                                  {Id('8'), kShared, "Message/..\\..\\win"},
                                  {Id('9'), "", "Library/no-domain"},
                                  {Id('a'), kShared, "b"},
                              });
    Manifest manifest(dir / "Manifest.db");
    // The file id is what follows the last separator, which may be a slash or a backslash. Paths
    // without a separator, or with nothing after it, cannot name a stored file and are passed
    // over.
    const std::vector<std::string> paths = {
        "/host/backup/11/" + Id('1'),
        "C:\\host\\backup\\22\\" + Id('2'),  // a Windows host path
        "/host/backup/11/" + Id('1'),        // the same path again
        "/host/backup/" + Id('3'),
        "/host/backup/" + Id('4'),
        "/host/backup/" + Id('5'),
        "/host/backup/" + Id('6'),
        "/host/backup/" + Id('7'),
        "/host/backup/" + Id('8'),
        "/host/backup/" + Id('9'),
        "/host/backup/" + Id('a'),
        "/host/backup/" + Id('e'),  // not in the manifest
        "/host/backup/",            // ends with a separator
        Id('1'),                    // no separator at all
        "",
    };
    std::vector<BackupFileItem> items;
    size_t before = LogSize();
    // The folder and layout arguments leave no trace in the entries: each local path is the one
    // from the list, so "/ignored" must not appear below.
    EXPECT_EQ(QueryManifestFilesByFileId(manifest.db, paths, "/ignored", 1, &items), 0u);
    // Every folder stands before what lies in it, starting with the domain's root, and is listed
    // once per domain. The second picture therefore adds just its own file entry, the repeated
    // path adds nothing, and "AppDomain-other" gets the same folders again under its own name.
    EXPECT_EQ(Describe(items), (std::vector<std::string>{
                                   kShared + "|||0",
                                   kShared + "|Message||0",
                                   kShared + "|Message/Media||0",
                                   kShared + "|Message/Media/a||0",
                                   kShared + "|Message/Media/a/x.jpg|/host/backup/11/" + Id('1') + "|1",
                                   kShared + "|Message/Media/a/y.jpg|C:\\host\\backup\\22\\" + Id('2') + "|1",
                                   "AppDomain-other|||0",
                                   "AppDomain-other|Message||0",
                                   "AppDomain-other|Message/Media||0",
                                   "AppDomain-other|Message/Media/a||0",
                                   "AppDomain-other|Message/Media/a/x.jpg|/host/backup/" + Id('3') + "|1",
                                   "HomeDomain|||0",
                                   "HomeDomain|Library||0",
                                   "HomeDomain|Library/SMS||0",
                                   "HomeDomain|Library/SMS/sms.db|/host/backup/" + Id('4') + "|1",
                                   // A one-character name still gets its file entry.
                                   kShared + "|b|/host/backup/" + Id('a') + "|1",
                               }));
    // Leaving these rows out is not silent: each refused path or domain can be found in the log.
    std::string log = LogSince(before);
    EXPECT_NE(log.find("../../escape.db"), std::string::npos);
    EXPECT_NE(log.find("/etc/absolute"), std::string::npos);
    EXPECT_NE(log.find("../Domain"), std::string::npos);
    EXPECT_NE(log.find("Message/..\\..\\win"), std::string::npos);
}

TEST(BackupLookup, EntryBuilderEdges) {
    struct Case {
        std::string relative;
        std::vector<std::string> expected;
    };
    // An empty path is a single file entry without a root folder, and a trailing slash gives
    // folders only. In "a//b" the text is cut at both slashes, which makes "a" and "a/" two
    // separate folders.
    const Case cases[] = {
        {"", {"D||L|1"}},
        {"a", {"D|||0", "D|a|L|1"}},
        {"ab/", {"D|||0", "D|ab||0"}},
        {"a//b", {"D|||0", "D|a||0", "D|a/||0", "D|a//b|L|1"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> keys;
        std::vector<BackupFileItem> items;
        EXPECT_TRUE(SplitPathIntoMap("D", c.relative, "L", &keys, &items));
        EXPECT_EQ(Describe(items), c.expected) << "relative path {" << c.relative << "}";
    }
    // Keys keep the domain and the prefix apart.
    std::set<std::string> keys;
    std::vector<BackupFileItem> items;
    // Domain "ab" with an empty path and domain "a" with path "b" would both read "ab" if simply
    // joined. The first call adds one entry and the second two; with such a key the file "b" would
    // be taken for a duplicate and only two would remain.
    SplitPathIntoMap("ab", "", "L1", &keys, &items);
    SplitPathIntoMap("a", "b", "L2", &keys, &items);
    EXPECT_EQ(items.size(), 3u);

    // The search begins at the second argument and includes that position. Without a match the
    // result is 3, the end that was passed, not std::string::npos.
    EXPECT_EQ(FindNextChar("a/b", 1, 3, 0, '/'), 1u);
    EXPECT_EQ(FindNextChar("a/b", 0, 3, 1, '/'), 1u);
    EXPECT_EQ(FindNextChar("a/b", 2, 3, 1, '/'), 3u);
}

TEST(BackupLookup, LikeLookupOfLineStores) {
    REQUIRE_MANIFEST_SCHEMA();
    TempDir dir;
    const std::string prefix = "Library/Application Support/PrivateStore/";
    WriteManifest(dir.path(), {
                                  {Id('1'), "AppDomainGroup-group.com.linecorp.line", prefix + "P_abc/Messages/Line.sqlite"},
                                  {Id('2'), "AppDomainGroup-group.com.linecorp.line", prefix + "P_def/Messages/Line.sqlite"},
                                  {Id('3'), "AppDomain-jp.naver.line", prefix + "P_abc/Messages/Line.sqlite"},
                                  {"not-an-id", "AppDomain-jp.naver.line", prefix + "P_odd/Messages/Line.sqlite"},
                                  {Id('4'), "AppDomain-jp.naver.line", prefix + "P_x/Messages/Other.sqlite"},
                              });
    // Only this store exists on disk. Its path below uses the nested folder, while the second
    // store, which has no file, still gets an entry with a flat path.
    PutStoredFile(dir.path(), Id('1'), true);
    Manifest manifest(dir / "Manifest.db");
    std::map<std::string, std::string> stores;
    int32_t layout = -1;
    size_t before = LogSize();
    // The pattern is given in lower case and matches the end of the stored paths, so
    // "Other.sqlite" stays out. The callback turns each matching path into its map key; rows 1 and
    // 3 share the key "P_abc/Messages/Line.sqlite".
    EXPECT_EQ(QueryManifestFilesLike(manifest.db, "/messages/line.sqlite", dir.str(), &layout,
                                     GetPrivateStoreFolderName, &stores),
              0u);
    // LIKE ignores ASCII case; the first row of a key wins; an odd id is skipped.
    EXPECT_EQ(stores, (std::map<std::string, std::string>{
                          {"P_abc/Messages/Line.sqlite", (dir / "11" / Id('1')).string()},
                          {"P_def/Messages/Line.sqlite", (dir / Id('2')).string()},
                      }));
    EXPECT_NE(LogSince(before).find("not-an-id"), std::string::npos);

    EXPECT_EQ(GetPrivateStoreFolderName(prefix + "P_abc/Messages/Line.sqlite"), "P_abc/Messages/Line.sqlite");
    // The key is cut to 35 characters: of the 50 after the prefix 35 remain, while the 26 of the
    // path above pass whole. A path with nothing beyond the prefix, or shorter than it, gives an
    // empty key.
    EXPECT_EQ(GetPrivateStoreFolderName(prefix + std::string(50, 'x')), std::string(35, 'x'));
    EXPECT_EQ(GetPrivateStoreFolderName(prefix), "");
    EXPECT_EQ(GetPrivateStoreFolderName("short"), "");
    EXPECT_EQ(GetPrivateStoreFolderName(""), "");
}

TEST(BackupLookup, FilterKeepsExistingPathsInOrder) {
    TempDir dir;
    WriteFile(dir / "b", "b");
    WriteFile(dir / "a", "a");
    fs::create_directories(dir / "folder");
    const std::string b = (dir / "b").string();
    const std::string a = (dir / "a").string();
    const std::string folder = (dir / "folder").string();
    // These lead back to the existing file "a" where their slashes count as separators, so testing
    // for existence would not be enough: the ".." itself has to rule them out.
    const std::string climbing = folder + "/../a";
    const std::string climbingBack = folder + "\\..\\a";
    size_t before = LogSize();
    // Of ten inputs four remain. Repeats are kept and the order is unchanged, but the empty path,
    // the missing file, the folder with a trailing slash and the bare name "a" are dropped along
    // with the climbing ones.
    std::vector<std::string> kept = FilterExistingBackupFiles(
        {b, "", (dir / "missing").string(), a, folder + "/", folder, "a", climbing, climbingBack, b}, dir.str(), 0);
    EXPECT_EQ(kept, (std::vector<std::string>{b, a, folder, b}));
    EXPECT_NE(LogSince(before).find(climbing), std::string::npos);
    EXPECT_TRUE(CheckPathAccess(a));
    EXPECT_FALSE(CheckPathAccess((dir / "missing").string()));
    EXPECT_TRUE(IsPathNotDirectory(a));
    // True for a missing path as well, so this alone does not mean that a file is there;
    // CheckPathAccess answers that.
    EXPECT_TRUE(IsPathNotDirectory((dir / "missing").string()));
    EXPECT_FALSE(IsPathNotDirectory(folder));
}

// The chain is the folder sequence "apps/com.whatsapp/db" under the temporary folder. The first
// call finds it complete with an older store, which must be overwritten.
TEST(BackupLookup, LoneAndroidStoreIsPlacedInTheBackupChain) {
    TempDir dir;
    WriteFile(dir / "msgstore.db", "new store");
    const fs::path chain = dir / "temp" / "apps" / "com.whatsapp" / "db";
    fs::create_directories(chain);
    WriteFile(chain / "msgstore.db", "older copy");
    EXPECT_TRUE(CreateWhatsappBackupFolders((dir / "temp").string(), (dir / "msgstore.db").string()));
    EXPECT_EQ(ReadFile(chain / "msgstore.db"), "new store");

    // Another name: placed as "msgstore.db", the one the conversion reads, with
    // its log; what an earlier request left beside it goes.
    WriteFile(dir / "phone-b.db", "phone b");
    WriteFile(dir / "phone-b.db-wal", "phone b log");
    // A write-ahead log belongs to one particular database. Left beside another store under the
    // same name, it could make SQLite reject or misread the content, so the old log is replaced
    // and the old index removed.
    WriteFile(chain / "msgstore.db-wal", "phone a log");
    WriteFile(chain / "msgstore.db-shm", "phone a index");
    EXPECT_TRUE(CreateWhatsappBackupFolders((dir / "temp").string(), (dir / "phone-b.db").string()));
    EXPECT_EQ(ReadFile(chain / "msgstore.db"), "phone b");
    EXPECT_EQ(ReadFile(chain / "msgstore.db-wal"), "phone b log");
    EXPECT_FALSE(fs::exists(chain / "msgstore.db-shm"));
    EXPECT_FALSE(fs::exists(chain / "phone-b.db"));

    // A missing source fails, yet the folders exist afterwards: a false result does not mean that
    // nothing was created. The next call fails because its source is a folder.
    EXPECT_FALSE(CreateWhatsappBackupFolders((dir / "t2").string(), (dir / "absent.db").string()));
    EXPECT_TRUE(fs::is_directory(dir / "t2" / "apps" / "com.whatsapp" / "db"));
    EXPECT_FALSE(CreateWhatsappBackupFolders((dir / "t3").string(), (dir / "temp").string()));

    // A plain file stands where the temporary folder should be, so the chain cannot be created,
    // and the failure is logged.
    WriteFile(dir / "blocker", "x");
    size_t before = LogSize();
    EXPECT_FALSE(CreateWhatsappBackupFolders((dir / "blocker").string(), (dir / "msgstore.db").string()));
    EXPECT_NE(LogSince(before).find("create whatsapp backup folder structure fail"), std::string::npos);
}

// A folder of the chain that is a link out of the temporary folder is refused:
// the store is not copied through it, and the link stays.
TEST(BackupLookup, LoneAndroidStoreIsNotPlacedThroughALinkedFolder) {
    // Each level of the chain takes its turn as the link, so checking only the last folder would
    // not pass. Both temporary folders are new in every round, and the trace names the level when
    // an expectation fails.
    for (const char* linked : {"apps", "apps/com.whatsapp", "apps/com.whatsapp/db"}) {
        SCOPED_TRACE(linked);
        TempDir dir, outside;
        WriteFile(dir / "msgstore.db", "new store");
        const fs::path link = dir / "temp" / linked;
        // The levels above the link are real folders, so the linked one is the first that can be
        // refused, and the log must name exactly that path.
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(outside.path(), link);
        const size_t before = LogSize();
        EXPECT_FALSE(CreateWhatsappBackupFolders((dir / "temp").string(), (dir / "msgstore.db").string()));
        EXPECT_NE(LogSince(before).find("{" + link.string() + "} is a symbolic link"), std::string::npos);
        // Nothing may have been written through the link, neither the store nor the lower folders
        // of the chain.
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// An id is exactly 40 hex digits in either case. The 39- and 41-digit texts test the length; the
// climbing one is 40 characters long, so only its characters can give it away.
TEST(BackupLookup, FileIdShape) {
    EXPECT_TRUE(IsBackupFileId("7c7fba66680ef796b916b067077cc246adacf01d"));
    EXPECT_TRUE(IsBackupFileId("7C7FBA66680EF796B916B067077CC246ADACF01D"));
    EXPECT_FALSE(IsBackupFileId("7c7fba66680ef796b916b067077cc246adacf01"));
    EXPECT_FALSE(IsBackupFileId("7c7fba66680ef796b916b067077cc246adacf01d0"));
    EXPECT_FALSE(IsBackupFileId("../../7c7fba66680ef796b916b067077cc246ad"));
    EXPECT_FALSE(IsBackupFileId(""));
}
