// Shared helpers of the tests: temporary folders, stores built from SQL text,
// file reading and hashing, and the log file every test process writes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A folder of its own file system (a tmpfs of `kib` KiB mounted on a fresh
// folder), for a request that runs out of disk or meets a read-only folder.
// Mounting needs the rights to do it: ok() says whether it worked; a test skips
// with SkipReason() otherwise. Unmounted (and removed) with the object.
class SmallDisk {
public:
    // `files`: room for at most that many files and folders (0: the default).
    explicit SmallDisk(size_t kib, size_t files = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return mounted_; }
    static const char* SkipReason() { return "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN)"; }
    const fs::path& path() const { return dir_.path(); }
    std::string str() const { return dir_.str(); }
    fs::path operator/(const std::string& name) const { return dir_.path() / name; }
    // Fills the disk up to `leaveKib` KiB free with a file of its own.
    void Fill(size_t leaveKib = 0);
    // Takes the room for every further file and folder (empty files of its own),
    // leaving the bytes free.
    void FillFiles();
    // Makes the file system read-only (what is on it stays readable); false when
    // that cannot be done.
    bool MakeReadOnly();

private:
    TempDir dir_;
    bool mounted_ = false;
};

// What a case needs of the disk its folder lies on.
enum class DiskState { kReadOnly, kNoRoomForAFile };
// A small disk of its own in that state, for a case's working folder; null
// (with a line naming the case and why) when no such disk can be mounted here.
std::unique_ptr<SmallDisk> DiskFor(DiskState state, const std::string& label);

// A store that runs out of room, without a disk of its own: while the object
// lives, every SQLite connection opened in this process on a file whose name
// holds `nameHolds` (a store's file id, say) may grow that store to `pages`
// pages at most ("PRAGMA max_page_count"), so that a write beyond them fails
// as on a full disk, with SQLITE_FULL ("database or disk is full"). One at a
// time.
class PageLimit {
public:
    PageLimit(std::string nameHolds, int64_t pages);
    ~PageLimit();
    PageLimit(const PageLimit&) = delete;
    PageLimit& operator=(const PageLimit&) = delete;
};

// The messages of the log's failure lines ("---file---" then
// "[function](line): message"), in order: the last is what a host shows as the
// request's reason.
std::vector<std::string> FailureLines(const std::string& log);

// An open SQLite connection for checking what the library wrote.
class Db {
public:
    explicit Db(const fs::path& path, bool readOnly = false);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    sqlite3* handle() const { return db_; }
    // Runs SQL text; fails the test (ADD_FAILURE) on error.
    void Exec(const std::string& sql);
    // First column of the first row as integer / text (0 / "" when no row).
    int64_t Int(const std::string& sql);
    std::string Text(const std::string& sql);
    // Every row, every column as text ("NULL" for a null).
    std::vector<std::vector<std::string>> Rows(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// Creates (or extends) a store at `path` from SQL text.
void StoreFromSql(const fs::path& path, const std::string& sql);
// Creates a store from a dump file, skipping lines the sqlite3 shell refuses
// (statements on sqlite_sequence and sqlite_stat1).
void StoreFromSqlFile(const fs::path& path, const fs::path& sqlFile);
// The real 2021 Android store at `path`: its schema, with `withRows` its rows,
// and a sort time on every chat (the readers leave chats without one out);
// with `legacyOnly` the empty newer "message" table is dropped, so that its
// rows in the older "messages" are the ones read.
void BuildReal2021Store(const fs::path& path, bool legacyOnly, bool withRows = true);

// What a reader finds in the store file at `path` alone, without any file that
// may lie beside it (it is copied alone into a folder of its own): the text of
// "PRAGMA integrity_check", then the row count of each table named, each as
// text (SQLite's message where it cannot answer).
std::vector<std::string> ReadAlone(const fs::path& path, const std::vector<std::string>& tables);

// A store with a page it cannot read, as a bad sector or a copy broken off
// leaves one: the page numbers of the b-tree `name` (a table or an index) in
// the order a scan meets them, the root first, then its leaves from the first
// row to the last; and one page overwritten with zeros (a page type no b-tree
// page has, so that any read that meets it fails as "database disk image is
// malformed").
std::vector<int64_t> TablePages(const fs::path& store, const std::string& name);
void ZeroPage(const fs::path& store, int64_t page);
// The last leaf of `store`'s list of tables zeroed, once tables enough were
// added for the list to fill more than one page: the store opens, its first
// page is sound, and every statement fails as a store without the tables
// the list lost would.
void ZeroSchemaLeaf(const fs::path& store);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
// SHA-1 of every regular file under `folder`, keyed by relative path.
std::map<std::string, std::string> HashTree(const fs::path& folder);

// The shared fixture folder, or empty when it is not present.
fs::path FixturesDir();
// The real fixture `name` (in the fixture folder's "real"), empty when the
// fixture folder is not present.
fs::path RealFixture(const std::string& name);
// Whether every named real fixture is present.
bool HasRealFixtures(std::initializer_list<const char*> names);
// A copy of the fixture file `relative` (under the fixture folder) in `dir`,
// for tests that open it: even a read-only SQLite connection may leave "-wal"
// and "-shm" files beside a store, and the shared fixtures must stay as they are.
fs::path CopyFixture(const std::string& relative, const TempDir& dir);
// The log file this test process writes through the library.
fs::path LogPath();
// The log's text from `offset` on; LogSize() gives the offset to start at.
std::string LogSince(size_t offset);
size_t LogSize();

}  // namespace testsupport

// Skips the calling test unless the real stores most conversion tests start
// from are present: the 2021 Android schema and the iOS 15 ChatStorage.sqlite.
#define REQUIRE_REAL_STORES()                                                                                 \
    if (!testsupport::HasRealFixtures({"android-msgstore-2021.schema.sql", "ios15-ChatStorage.sqlite"})) \
    GTEST_SKIP() << "the real store fixtures are not present"
