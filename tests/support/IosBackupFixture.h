// Builds small iTunes-style iOS backup folders for tests: a Manifest.db with the
// real schema and rows the test chooses, and stored copies named by file id, flat
// or in two-character subfolders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace testsupport {

inline fs::path ManifestSchemaFile() {
    fs::path dir = FixturesDir();
    return dir.empty() ? fs::path() : dir / "real" / "ios-manifest-db.schema.sql";
}

// Skips the calling test when the shared fixtures are absent.
#define REQUIRE_MANIFEST_SCHEMA()                                                      \
    do {                                                                               \
        if (testsupport::ManifestSchemaFile().empty() ||                               \
            !fs::exists(testsupport::ManifestSchemaFile()))                            \
            GTEST_SKIP() << "shared fixture ios-manifest-db.schema.sql is not present"; \
    } while (0)

// Skips the calling test unless the real stores and the manifest schema are
// present.
#define REQUIRE_REAL_STORES_AND_MANIFEST() \
    do {                                   \
        REQUIRE_MANIFEST_SCHEMA();         \
        REQUIRE_REAL_STORES();             \
    } while (0)

struct ManifestRow {
    std::string fileId;
    std::string domain;
    std::string relativePath;
};

// Creates `folder`/Manifest.db with the real schema and the given rows.
inline void WriteManifest(const fs::path& folder, const std::vector<ManifestRow>& rows) {
    fs::create_directories(folder);
    StoreFromSqlFile(folder / "Manifest.db", ManifestSchemaFile());
    Db db(folder / "Manifest.db");
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    for (const ManifestRow& row : rows) {
        sqlite3_bind_text(stmt, 1, row.fileId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, row.domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, row.relativePath.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << row.fileId;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

// Where a stored copy lies: folder/<id>, or folder/<two>/<id> when nested.
inline fs::path StoredPath(const fs::path& folder, const std::string& fileId, bool nested) {
    return nested ? folder / fileId.substr(0, 2) / fileId : folder / fileId;
}

inline fs::path PutStoredFile(const fs::path& folder, const std::string& fileId, bool nested,
                              const std::string& content = "content") {
    fs::path path = StoredPath(folder, fileId, nested);
    fs::create_directories(path.parent_path());
    WriteFile(path, content);
    return path;
}

// Every entry under a folder (files and folders), for checking that nothing was
// added, removed or changed.
inline std::map<std::string, std::string> TreeState(const fs::path& folder) {
    std::map<std::string, std::string> state = HashTree(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) state[fs::relative(entry.path(), folder).string() + "/"] = "folder";
    }
    return state;
}

}  // namespace testsupport
