/*
 * Gives the tests throwaway folders, SQLite stores built from SQL text, copies of shared fixtures,
 * deliberate page damage, disks and stores that run out of room, and the process's main. Helpers
 * report trouble as test failures and mostly carry on, so a caller may go on with an empty result.
 * main sets the log folder and opens the library's log before the tests run, which is what the log
 * readers further down depend on. The page limit and the log folder are process-wide state, while
 * folders, connections and mounts belong to the objects that made them.
 */
#include "TestSupport.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/Sha1.h"
#include "lib_ferrywell.h"

namespace testsupport {

// create_directory returns false without an error when the name already exists, so a clash leads
// to another random name rather than to sharing a folder. After 100 tries it throws.
TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("ferrywell-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A read-only open does not create a missing file: it fails the test instead. The default open
// creates an empty store.
Db::Db(const fs::path& path, bool readOnly) {
    int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.string().c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
}

Db::~Db() { sqlite3_close_v2(db_); }

void Db::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << "\n" << sql.substr(0, 400);
    }
    sqlite3_free(error);
}

// A failed prepare and a query without rows both give an empty list; only the first also fails the
// test. A NULL column becomes the word "NULL", so it reads the same as that text stored in a
// column. Lengths come from sqlite3_column_bytes, so text with zero bytes inside is kept whole.
std::vector<std::vector<std::string>> Db::Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL
                              ? "NULL"
                              : std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, i)));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

// Gives 0 for a failed prepare, for no row and for a NULL value alike, so a test that expects 0
// cannot tell these apart by the value.
int64_t Db::Int(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = 0;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
        return 0;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

std::string Db::Text(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

void StoreFromSql(const fs::path& path, const std::string& sql) {
    Db db(path);
    db.Exec(sql);
}

void StoreFromSqlFile(const fs::path& path, const fs::path& sqlFile) {
    std::ifstream in(sqlFile);
    ASSERT_TRUE(in) << "cannot read " << sqlFile;
    std::stringstream kept;
    std::string line;
    while (std::getline(in, line)) {
        // SQLite reserves names that start with "sqlite_" and refuses a plain CREATE TABLE for
        // them. The filter works on lines, not statements: anything else on a line that mentions
        // either name is dropped too.
        if (line.find("sqlite_sequence") != std::string::npos || line.find("sqlite_stat1") != std::string::npos)
            continue;
        kept << line << "\n";
    }
    StoreFromSql(path, kept.str());
}

// Only the main file is copied, so changes that lie only in a log beside it are not seen. The
// result is the integrity answer followed by one count for each table, such as "ok", "3", "0";
// when the copy or the open fails it is a single line with the reason.
std::vector<std::string> ReadAlone(const fs::path& path, const std::vector<std::string>& tables) {
    TempDir alone;
    const fs::path copy = alone / "store";
    std::error_code ec;
    if (!fs::copy_file(path, copy, ec)) return {"cannot be copied: " + ec.message()};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return {why};
    }
    // Gives the first column of the first row, or SQLite's error text in its place, so a damaged
    // table shows up in the compared list rather than ending the check.
    auto first = [db](const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string answer;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else
            answer = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return answer;
    };
    std::vector<std::string> seen{first("PRAGMA integrity_check")};
    for (const std::string& table : tables) seen.push_back(first("SELECT count(*) FROM \"" + table + "\""));
    sqlite3_close_v2(db);
    return seen;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Keys are paths relative to the folder, so trees in different places can be compared. Only
// regular files count: an added or removed empty folder goes unnoticed.
std::map<std::string, std::string> HashTree(const fs::path& folder) {
    std::map<std::string, std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            hashes[fs::relative(entry.path(), folder).string()] = GetSha1HexString(ReadFile(entry.path()));
    }
    return hashes;
}

// The empty path stands for "no fixtures here"; RealFixture, HasRealFixtures and the fixture guard
// rely on it.
fs::path FixturesDir() {
    fs::path dir = FERRYWELL_FIXTURES_DIR;
    return fs::is_directory(dir) ? dir : fs::path();
}

void BuildReal2021Store(const fs::path& path, bool legacyOnly, bool withRows) {
    StoreFromSqlFile(path, RealFixture("android-msgstore-2021.schema.sql"));
    if (withRows) StoreFromSqlFile(path, RealFixture("android-msgstore-2021.data.sql"));
    Db db(path);
    // Gives each chat its own time, rising with its id: chat 7 gets 1600000000007. The order of
    // chats is then fixed.
    db.Exec("UPDATE chat SET sort_timestamp = 1600000000000 + _id");
    if (legacyOnly) db.Exec("DROP TABLE message");
}

// Sorting by dbstat's path puts the root page first and the pages at the right end of the tree
// last, which ZeroSchemaLeaf relies on. The name is pasted into the SQL, so it must hold no quote.
std::vector<int64_t> TablePages(const fs::path& store, const std::string& name) {
    Db db(store, true);
    std::vector<int64_t> pages;
    for (const auto& row : db.Rows("SELECT pageno FROM dbstat WHERE name = '" + name + "' ORDER BY path"))
        pages.push_back(std::stoll(row[0]));
    return pages;
}

// SQLite counts pages from 1, so with 4096-byte pages page 3 starts at byte 8192.
void ZeroPage(const fs::path& store, int64_t page) {
    int64_t pageSize = 0;
    {
        // The inner block closes the connection before the file is overwritten behind SQLite's
        // back.
        Db db(store, true);
        pageSize = db.Int("PRAGMA page_size");
    }
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the store.
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((page - 1) * pageSize));
    const std::string zeros(static_cast<size_t>(pageSize), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(file.good()) << "cannot zero page " << page << " of " << store;
}

// The filler tables make the schema list outgrow its root. New entries go to the end of the list,
// so the last page holds the newest ones. Asking for three pages means a root and at least two
// more, so page 1 with the file header stays intact and part of the list can still be read.
void ZeroSchemaLeaf(const fs::path& store) {
    {
        Db db(store);
        for (int i = 0; i < 40; ++i)
            db.Exec("CREATE TABLE ZUNREAD" + std::to_string(i) + " (Z_PK INTEGER PRIMARY KEY, ZFIRSTCOLUMN INTEGER, "
                    "ZSECONDCOLUMN VARCHAR, ZTHIRDCOLUMN BLOB)");
    }
    const std::vector<int64_t> pages = TablePages(store, "sqlite_schema");
    ASSERT_GE(pages.size(), 3u) << "the list of tables of " << store << " must fill more than one page";
    ZeroPage(store, pages.back());
}

fs::path RealFixture(const std::string& name) {
    const fs::path dir = FixturesDir();
    return dir.empty() ? fs::path() : dir / "real" / name;
}

bool HasRealFixtures(std::initializer_list<const char*> names) {
    if (FixturesDir().empty()) return false;
    for (const char* name : names)
        if (!fs::exists(RealFixture(name))) return false;
    return true;
}

fs::path CopyFixture(const std::string& relative, const TempDir& dir) {
    const fs::path source = FixturesDir() / relative;
    const fs::path copy = dir.path() / ("fixture-" + source.filename().string());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    // copy_file carries the source's permissions over, so a copy of a read-only fixture could not
    // be opened for writing without this.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    return copy;
}

// Fails the run when a test left anything new or changed in the shared fixture
// folder (a store opened in place, say).
class FixtureGuard : public testing::Environment {
public:
    void SetUp() override { before_ = Listing(); }
    void TearDown() override {
        if (Listing() != before_) ADD_FAILURE() << "the shared fixture folder was changed by a test";
    }

private:
    // Compares size and write time, not contents. Subfolders are listed too, so a file made and
    // removed again inside one can still show through the folder's changed time.
    static std::map<std::string, std::string> Listing() {
        std::map<std::string, std::string> listing;
        fs::path dir = FixturesDir();
        if (dir.empty()) return listing;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code sizeError;
            auto size = it->is_regular_file() ? fs::file_size(it->path(), sizeError) : 0;
            auto time = fs::last_write_time(it->path(), sizeError).time_since_epoch().count();
            listing[fs::relative(it->path(), dir).string()] = std::to_string(size) + "@" + std::to_string(time);
        }
        return listing;
    }
    std::map<std::string, std::string> before_;
};

static fs::path& LogFolder() {
    static fs::path folder;
    return folder;
}

fs::path LogPath() { return LogFolder() / "TidewellData.log"; }

// Take this before the step under test and hand it to LogSince afterwards to get only the lines
// that step added. A missing log counts as 0.
size_t LogSize() {
    std::error_code ec;
    auto size = fs::file_size(LogPath(), ec);
    return ec ? 0 : static_cast<size_t>(size);
}

std::string LogSince(size_t offset) {
    std::string all = ReadFile(LogPath());
    return offset < all.size() ? all.substr(offset) : std::string();
}

}  // namespace testsupport

// Every test process opens the library's log once, in a folder of its own.
// A death-test child starts with a log of its own choosing.
int main(int argc, char** argv) {
    // The "threadsafe" style starts the program again for each death test, so main runs in the
    // child too. The arguments are searched before InitGoogleTest, which removes the flags it
    // recognises.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (std::strstr(argv[i], "gtest_internal_run_death_test")) deathTestChild = true;
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    static testsupport::TempDir logDir;
    testsupport::LogFolder() = logDir.path();
    if (!deathTestChild) InitRestoreData(logDir.str().c_str(), "ferrywell-tests");
    // GoogleTest takes ownership of the environment and deletes it.
    testing::AddGlobalTestEnvironment(new testsupport::FixtureGuard);
    return RUN_ALL_TESTS();
}

namespace testsupport {

namespace {

// An empty nameHolds means that no limit is active.
struct PageLimitState {
    std::string nameHolds;
    int64_t pages = 0;
};

PageLimitState& ActivePageLimit() {
    static PageLimitState state;
    return state;
}

// SQLite calls this for each connection as it opens. max_page_count belongs to the connection and
// is not stored in the file, so it has to be set this way to reach connections the library opens
// itself. With 10 pages of 4096 bytes, a store that needs more than 40960 bytes gets SQLITE_FULL.
int ApplyPageLimit(sqlite3* db, char**, const sqlite3_api_routines*) {
    const PageLimitState& limit = ActivePageLimit();
    if (limit.nameHolds.empty()) return SQLITE_OK;
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || std::string(file).find(limit.nameHolds) == std::string::npos) return SQLITE_OK;
    const std::string pragma = "PRAGMA max_page_count = " + std::to_string(limit.pages);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

void (*PageLimitEntry())() { return reinterpret_cast<void (*)()>(&ApplyPageLimit); }

}  // namespace

// The limit is stored before the hook is registered, and connections already open are not touched.
// There is one shared state, so use one PageLimit at a time: the end of either would lift both.
PageLimit::PageLimit(std::string nameHolds, int64_t pages) {
    ActivePageLimit() = {std::move(nameHolds), pages};
    sqlite3_auto_extension(PageLimitEntry());
}

PageLimit::~PageLimit() {
    sqlite3_cancel_auto_extension(PageLimitEntry());
    ActivePageLimit() = PageLimitState();
}

// Picks the line right after one that ends in "---", if it starts with "[" and contains "): ", and
// keeps what follows that mark. So "[x](12): disk full" after such a line gives "disk full".
std::vector<std::string> FailureLines(const std::string& log) {
    std::istringstream lines(log);
    std::string previous;
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line); previous = line) {
        const size_t close = line.find("): ");
        if (previous.size() > 3 && previous.compare(previous.size() - 3, 3, "---") == 0 && !line.empty() &&
            line[0] == '[' && close != std::string::npos)
            messages.push_back(line.substr(close + 3));
    }
    return messages;
}

// Mounting needs privileges; without them mounted_ stays false and the folder is an ordinary one.
// The values 256 and 16 give "size=256k,nr_inodes=16".
SmallDisk::SmallDisk(size_t kib, size_t files) {
    std::string options = "size=" + std::to_string(kib) + "k";
    if (files > 0) options += ",nr_inodes=" + std::to_string(files);
    mounted_ = ::mount("ferrywell-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // A detached unmount works even while a file on the disk is still open. It runs before dir_ is
    // destroyed, so the folder is removed after the mount is gone from it.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::Fill(size_t leaveKib) {
    struct statvfs info {};
    if (::statvfs(dir_.path().c_str(), &info) != 0) return;
    const uint64_t freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    const uint64_t leave = static_cast<uint64_t>(leaveKib) * 1024;
    if (freeBytes <= leave) return;
    std::ofstream filler(dir_.path() / ".filler", std::ios::binary);
    const std::string block(4096, '\0');
    // Writes whole blocks only, so at least the asked room remains. With 262144 bytes free and 8
    // KiB to leave, 253952 bytes are to be filled, which is 62 blocks.
    for (uint64_t written = 0; written + block.size() <= freeBytes - leave && filler; written += block.size())
        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Empty files use up inodes but no data blocks, so a new file fails while there is still room for
// bytes. The loop ends at the first file that cannot be created.
void SmallDisk::FillFiles() {
    for (int i = 0; i < 100000; ++i) {
        std::ofstream file(dir_.path() / (".file" + std::to_string(i)), std::ios::binary);
        if (!file) return;
    }
}

bool SmallDisk::MakeReadOnly() {
    return mounted_ && ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// A null result means the case cannot be set up here and the caller should skip it; the reason has
// been printed. The small inode count is used only for the state that runs out of files.
std::unique_ptr<SmallDisk> DiskFor(DiskState state, const std::string& label) {
    auto disk = std::make_unique<SmallDisk>(256, state == DiskState::kNoRoomForAFile ? 16 : 0);
    if (!disk->ok()) {
        std::printf("skipped \"%s\": %s\n", label.c_str(), SmallDisk::SkipReason());
        return nullptr;
    }
    if (state == DiskState::kReadOnly && !disk->MakeReadOnly()) {
        std::printf("skipped \"%s\": the disk cannot be made read-only here\n", label.c_str());
        return nullptr;
    }
    if (state == DiskState::kNoRoomForAFile) disk->FillFiles();
    return disk;
}

}  // namespace testsupport
