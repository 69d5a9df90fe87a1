// iTunes-style iOS backups holding LINE's files, for the LINE tests: stored copies
// named by their real file ids (SHA-1 of domain, "-" and relative path) in
// two-character folders, and a Manifest.db left in write-ahead-log mode as desktop
// backups leave it.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "IosBackupFixture.h"
#include "TestSupport.h"
#include "common/Sha1.h"

namespace linetest {

using namespace testsupport;

constexpr const char* kGroupDomain = "AppDomainGroup-group.com.linecorp.line";
constexpr const char* kPrivateStore = "Library/Application Support/PrivateStore/";

// A mid as LINE writes them: "u" and 32 hexadecimal digits.
inline std::string Mid(char c) { return "u" + std::string(32, c); }
inline std::string AccountFolder(const std::string& mid) { return "P_" + mid; }
inline std::string StoreRelative(const std::string& mid, const std::string& name) {
    return std::string(kPrivateStore) + AccountFolder(mid) + "/Messages/" + name;
}

inline std::string FileIdOf(const std::string& domain, const std::string& relativePath) {
    return GetSha1HexString(domain + "-" + relativePath);
}

// One backup folder being filled: rows for its Manifest.db and its stored files.
class BackupBuilder {
public:
    explicit BackupBuilder(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

    const fs::path& folder() const { return folder_; }

    // A manifest row (and, with content, its stored copy); the stored path.
    fs::path Add(const std::string& domain, const std::string& relativePath, const std::string* content) {
        const std::string id = FileIdOf(domain, relativePath);
        rows_.push_back({id, domain, relativePath});
        if (!content) return fs::path();
        return PutStoredFile(folder_, id, true, *content);
    }
    fs::path AddFile(const std::string& domain, const std::string& relativePath, const std::string& content) {
        return Add(domain, relativePath, &content);
    }
    // A row without a stored copy (folders, or files the backup left out).
    void AddRow(const std::string& domain, const std::string& relativePath) { Add(domain, relativePath, nullptr); }

    fs::path StoredPath(const std::string& domain, const std::string& relativePath) const {
        return testsupport::StoredPath(folder_, FileIdOf(domain, relativePath), true);
    }

    // Writes Manifest.db and leaves it in write-ahead-log mode, its log folded in.
    void WriteManifest() {
        testsupport::WriteManifest(folder_, rows_);
        {
            Db db(folder_ / "Manifest.db");
            EXPECT_EQ(db.Text("PRAGMA journal_mode=wal"), "wal");
        }
        // The header's read and write versions say WAL; the log itself is folded in.
        const std::string header = ReadFile(folder_ / "Manifest.db").substr(18, 2);
        EXPECT_EQ(header, std::string("\x02\x02", 2));
        EXPECT_FALSE(fs::exists(folder_ / "Manifest.db-wal"));
    }

private:
    fs::path folder_;
    std::vector<ManifestRow> rows_;
};

// An SQL text literal.
inline std::string SqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// The JSON value of a text, read as strictly as the apps read it (no comments,
// no trailing commas); a text that is no JSON fails the test.
inline Json::Value ParseStrictJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

// No "-wal", "-shm" or "-journal" file anywhere below the folder.
inline void ExpectNoLogFiles(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const std::string s = suffix;
            EXPECT_FALSE(name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
                << entry.path();
        }
    }
}

}  // namespace linetest
