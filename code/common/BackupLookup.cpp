#include "common/BackupLookup.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

namespace fs = std::filesystem;

namespace {

// Length of "Library/Application Support/PrivateStore/".
constexpr size_t kPrivateStorePrefixLength = 41;
constexpr size_t kPrivateStoreFolderLength = 35;

std::string TwoCharFolder(const std::string& fileId) { return fileId.substr(0, 2); }

std::string ColumnText(sqlite3_stmt* stmt, int column) { return GetStmtColumnText(stmt, column); }

bool IsStepDone(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

// Position of the last '\' or '/' (host paths come in either form), or npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

constexpr const char* kFileIdByRelativePathSql = "SELECT fileID FROM Files WHERE relativePath = ?";

// A statement on a manifest connection the caller holds as a raw handle;
// `ok` tells whether it could be prepared (never without a handle).
struct ManifestQuery {
    BorrowedConnection connection;
    SQLite3Statement statement;

    ManifestQuery(sqlite3* manifest, const char* sql)
        : connection(manifest), statement(manifest ? connection.CreateStatement(sql) : SQLite3Statement()) {}
    bool ok() const { return statement.Code() == SQLITE_OK && statement.Handle(); }
};

// The part both forms of GetFileIdByRelativePath share once the row is read.
void TakeFileId(const std::string& fileId, const std::string& backupFolder, int32_t layout, std::string* outPath) {
    if (fileId.empty()) return;
    if (!IsBackupFileId(fileId)) {
        FW_LOG(LogLevel::kWarning, "Skip manifest row with an odd fileID {%s}", fileId.c_str());
        return;
    }
    *outPath = MakeBackupFilePath(backupFolder, fileId, layout);
}

}  // namespace


bool IsBackupFileId(const std::string& fileId) {
    if (fileId.size() != 40) return false;
    for (char c : fileId) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

uint32_t GetFileIdByRelativePath(SQLite3Wrapper& manifest, const std::string& relativePath,
                                 const std::string& backupFolder, const std::string& prefix, int32_t layout,
                                 std::string* outPath) {
    SQLite3Statement statement;
    return GetFileIdByRelativePath(manifest, statement, relativePath, backupFolder, prefix, layout, outPath);
}

uint32_t GetFileIdByRelativePath(SQLite3Wrapper& manifest, SQLite3Statement& statement,
                                 const std::string& relativePath, const std::string& backupFolder,
                                 const std::string& prefix, int32_t layout, std::string* outPath) {
    if (relativePath.empty()) return ResultCode::kSuccess;
    if (!manifest.KeepPrepared(statement, kFileIdByRelativePathSql)) return ResultCode::kPrepareFailed;
    sqlite3_stmt* stmt = statement.Handle();
    const std::string wanted = prefix + relativePath;
    sqlite3_bind_text(stmt, 1, wanted.c_str(), static_cast<int>(wanted.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) TakeFileId(ColumnText(stmt, 0), backupFolder, layout, outPath);
    // Reset before `wanted` goes: the statement keeps neither a read position
    // nor a pointer to the text for the next lookup.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return IsStepDone(rc) ? ResultCode::kSuccess : ResultCode::kQueryFailed;
}

uint32_t GetStoredCopyByRelativePath(SQLite3Wrapper& manifest, SQLite3Statement& statement,
                                     const std::string& relativePath, const std::string& backupFolder,
                                     std::string* outPath) {
    std::string flat;
    const uint32_t result = GetFileIdByRelativePath(manifest, statement, relativePath, backupFolder, std::string(),
                                                    BackupLayout::Flat, &flat);
    if (result != ResultCode::kSuccess || flat.empty()) return result;
    // The lookup took only a 40-hex id, which ends the flat path.
    const std::string fileId = flat.substr(flat.size() - 40);
    std::error_code ec;
    const bool isFlat = fs::is_regular_file(fs::u8path(flat), ec);
    *outPath = isFlat ? flat : MakeBackupFilePath(backupFolder, fileId, BackupLayout::Nested);
    return ResultCode::kSuccess;
}

uint32_t GetFileIdByRelativePath(sqlite3* manifest, const std::string& relativePath, const std::string& backupFolder,
                                 const std::string& prefix, int32_t layout, std::string* outPath) {
    ManifestQuery query(manifest, kFileIdByRelativePathSql);
    if (!query.ok()) return ResultCode::kPrepareFailed;
    sqlite3_stmt* stmt = query.statement.Handle();
    std::string wanted = prefix + relativePath;
    sqlite3_bind_text(stmt, 1, wanted.c_str(), static_cast<int>(wanted.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    if (!IsStepDone(rc)) return ResultCode::kQueryFailed;
    // An id-less answer names no stored copy: the output stays as it was rather
    // than becoming the backup folder itself.
    if (rc == SQLITE_ROW) TakeFileId(ColumnText(stmt, 0), backupFolder, layout, outPath);
    return ResultCode::kSuccess;
}

uint32_t GetRelativePathByFileId(sqlite3* manifest, const std::string& fileId, std::string* outRelativePath) {
    ManifestQuery query(manifest, "SELECT relativePath FROM Files WHERE fileID = ?");
    if (!query.ok()) return ResultCode::kPrepareFailed;
    sqlite3_stmt* stmt = query.statement.Handle();
    sqlite3_bind_text(stmt, 1, fileId.c_str(), static_cast<int>(fileId.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    if (!IsStepDone(rc)) return ResultCode::kQueryFailed;
    *outRelativePath = rc == SQLITE_ROW ? ColumnText(stmt, 0) : std::string();
    return ResultCode::kSuccess;
}

uint32_t QueryManifestFilesByFileId(sqlite3* manifest, const std::vector<std::string>& paths,
                                    const std::string& folder, int32_t layout, std::vector<BackupFileItem>* items,
                                    const BackupTick& tick) {
    (void)folder;
    (void)layout;
    ManifestQuery query(manifest, "SELECT domain, relativePath FROM Files WHERE fileID = ?");
    if (!query.ok()) return ResultCode::kPrepareFailed;
    sqlite3_stmt* stmt = query.statement.Handle();
    std::set<std::string> keys;
    size_t done = 0;
    for (const std::string& path : paths) {
        if (tick && ++done % kBackupTickEvery == 0 && !tick(done)) return ResultCode::kStopped;
        if (path.empty()) continue;
        size_t separator = LastSeparator(path);
        if (separator == std::string::npos || separator + 1 >= path.size()) continue;
        std::string fileId = path.substr(separator + 1);
        if (sqlite3_bind_text(stmt, 1, fileId.c_str(), static_cast<int>(fileId.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            return ResultCode::kBindFailed;
        int rc = sqlite3_step(stmt);
        if (!IsStepDone(rc)) return ResultCode::kQueryFailed;
        std::string domain = rc == SQLITE_ROW ? ColumnText(stmt, 0) : std::string();
        std::string relativePath = rc == SQLITE_ROW ? ColumnText(stmt, 1) : std::string();
        if (!domain.empty()) SplitPathIntoMap(domain, relativePath, path, &keys, items);
        sqlite3_reset(stmt);
    }
    return ResultCode::kSuccess;
}

uint32_t QueryManifestFilesLike(sqlite3* manifest, const std::string& fragment, const std::string& backupFolder,
                                int32_t* layout, const std::function<std::string(const std::string&)>& keyOf,
                                std::map<std::string, std::string>* out) {
    if (!keyOf || !out) return ResultCode::kArgumentMissing;
    ManifestQuery query(manifest, "SELECT fileID, relativePath FROM Files WHERE relativePath LIKE ?");
    if (!query.ok()) return ResultCode::kPrepareFailed;
    sqlite3_stmt* stmt = query.statement.Handle();
    std::string pattern = "%" + fragment + "%";
    sqlite3_bind_text(stmt, 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string fileId = ColumnText(stmt, 0);
        std::string relativePath = ColumnText(stmt, 1);
        if (!IsBackupFileId(fileId)) {
            FW_LOG(LogLevel::kWarning, "Skip manifest row with an odd fileID {%s}", fileId.c_str());
            continue;
        }
        std::string key = keyOf(relativePath);
        if (key.empty()) continue;
        int32_t found = CheckBackupFileLayout(backupFolder, fileId);
        if (layout) *layout = found;
        std::string storedPath = MakeBackupFilePath(backupFolder, fileId, found);
        out->emplace(key, storedPath);
    }
    return ResultCode::kSuccess;
}

std::string GetPrivateStoreFolderName(const std::string& relativePath) {
    if (relativePath.size() < kPrivateStorePrefixLength) return std::string();
    return relativePath.substr(kPrivateStorePrefixLength, kPrivateStoreFolderLength);
}

int32_t CheckBackupFileLayout(const std::string& folder, const std::string& fileId) {
    if (CheckPathAccess(MakeBackupFilePath(folder, fileId, BackupLayout::Flat))) return BackupLayout::Flat;
    if (CheckPathAccess(MakeBackupFilePath(folder, fileId, BackupLayout::Nested))) return BackupLayout::Nested;
    return BackupLayout::NotFound;
}

std::string MakeBackupFilePath(const std::string& folder, const std::string& fileId, int32_t layout) {
    if (layout == BackupLayout::Nested) return JoinPath(folder, TwoCharFolder(fileId), fileId);
    return JoinPath(folder, fileId);
}

std::string GetBackupFilePath(const std::string& folder, const std::string& fileId) {
    for (int32_t layout : {BackupLayout::Flat, BackupLayout::Nested}) {
        std::string candidate = MakeBackupFilePath(folder, fileId, layout);
        if (fs::is_regular_file(fs::u8path(candidate))) return candidate;
    }
    return std::string();
}

void ResolveBackupDbPaths(const std::string& folderA, const std::string& folderB, const std::string& fileId,
                          std::string* outFolderA, std::string* outFolderB, int32_t* layoutA, int32_t* layoutB) {
    const IosBackupLayout::Store a = IosBackupLayout::FindStore(folderA, fileId);
    const IosBackupLayout::Store b = IosBackupLayout::FindStore(folderB, fileId);
    if (outFolderA) *outFolderA = a.folder;
    if (outFolderB) *outFolderB = b.folder;
    if (layoutA) *layoutA = a.layout;
    if (layoutB) *layoutB = b.layout;
}

std::vector<std::string> FilterExistingBackupFiles(const std::vector<std::string>& paths, const std::string& folder,
                                                   int32_t layout, const BackupTick& tick) {
    (void)layout;
    std::vector<std::string> kept;
    size_t done = 0;
    for (const std::string& path : paths) {
        if (tick && ++done % kBackupTickEvery == 0 && !tick(done)) break;
        if (path.empty()) continue;
        // These paths come from request texts and go back to the host as files to
        // read: a text whose NUL would cut it short for the file system names
        // another file than the one listed, and one that climbs out of its folder
        // is never handed on.
        if (path.find('\0') != std::string::npos) {
            FW_LOG(LogLevel::kWarning, "Skip path holding a NUL character {%s}", path.c_str());
            continue;
        }
        size_t separator = LastSeparator(path);
        if (separator == std::string::npos || separator + 1 >= path.size()) continue;
        if (HasParentDirComponent(path)) {
            FW_LOG(LogLevel::kWarning, "Skip path with a \"..\" component {%s}", path.c_str());
            continue;
        }
        if (!CheckPathAccess(path)) continue;
        if (!IsPathInsideFolder(path, folder)) {
            FW_LOG(LogLevel::kWarning, "Skip path outside the backup {%s}", path.c_str());
            continue;
        }
        kept.push_back(path);
    }
    return kept;
}

bool CheckPathAccess(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool IsPathNotDirectory(const std::string& path) { return !fs::is_directory(fs::u8path(path)); }

bool CreateWhatsappBackupFolders(const std::string& folder, const std::string& storeFile, bool* linked) {
    const fs::path dbFolder = fs::u8path(AndroidBackupLayout::StoreFolder(folder));
    std::error_code ec;
    // The folder itself is the host's (made when missing); none of the folders
    // below it may be a link out of it.
    fs::create_directories(fs::u8path(folder), ec);
    const FolderPath made =
        ec ? FolderPath::kFailed
           : MakeFoldersBelow("CreateWhatsappBackupFolders", folder, AndroidBackupLayout::StoreFolder(std::string()),
                              nullptr, ec);
    if (linked) *linked = made == FolderPath::kLinked;
    if (made == FolderPath::kLinked) return false;
    if (made != FolderPath::kReady) {
        FW_LOG_RAW(LogLevel::kError, "create whatsapp backup folder structure fail, %s", ec.message().c_str());
        return false;
    }
    fs::path store = fs::u8path(storeFile);
    if (fs::is_directory(store) || !fs::exists(store)) return false;
    // Whatever the host's file is called, the conversion reads "msgstore.db":
    // a copy under another name would leave it reading an earlier request's
    // store, another phone's history.
    const fs::path target = dbFolder / kMsgstoreDbName;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path old = target;
        old += suffix;
        // Files only: anything else there is not ours to remove, and the copy
        // below then fails on it.
        const fs::file_status status = fs::symlink_status(old, ec);
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
        fs::remove(old, ec);
        if (ec) {
            FW_LOG_RAW(LogLevel::kError, "cannot remove the earlier store copy %s, %s", old.string().c_str(),
                       ec.message().c_str());
            return false;
        }
    }
    // Made afresh in the temporary folder, never through a link planted there.
    const auto copy = [](const fs::path& from, const fs::path& to) {
        if (!CopyToOutputFile(FsPathToUtf8(from), FsPathToUtf8(to)))
            throw fs::filesystem_error("copy_file", from, to, std::make_error_code(std::errc::io_error));
    };
    copy(store, target);
    fs::path wal = store;
    wal += "-wal";
    if (fs::is_regular_file(wal, ec)) {
        fs::path walCopy = target;
        walCopy += "-wal";
        copy(wal, walCopy);
    }
    return true;
}

bool SplitPathIntoMap(const std::string& domain, const std::string& relativePath, const std::string& localPath,
                      std::set<std::string>* keys, std::vector<BackupFileItem>* items) {
    // A manifest is untrusted data: its domain and relative path become device
    // paths the host writes to, so neither may be absolute or climb out.
    if (!IsSafeRelativePath(domain) || (!relativePath.empty() && !IsSafeRelativePath(relativePath))) {
        FW_LOG(LogLevel::kWarning, "Skip unsafe backup entry, domain:{%s}, relativePath:{%s}", domain.c_str(),
               relativePath.c_str());
        return false;
    }
    const size_t size = relativePath.size();
    const bool endsWithSlash = size > 0 && relativePath[size - 1] == '/';
    size_t position = 0;
    size_t counter = 0;
    for (;;) {
        position = FindNextChar(relativePath, position, size, counter, '/');
        std::string prefix = relativePath.substr(0, position);
        // The domain and the prefix are kept apart in the key, so that "ab" + "" and
        // "a" + "b" stay two entries.
        std::string key = domain + '\0' + prefix;
        if (keys->insert(key).second) {
            BackupFileItem item;
            item.device_path = prefix;
            item.domain = domain;
            if (position >= size) {
                item.local_path = localPath;
                item.type = 1;
            }
            items->push_back(item);
        }
        ++counter;
        ++position;
        // Past the end, or at the end of a path that names a folder: done. A
        // one-character name still reaches its own file entry.
        if (position > size || (position == size && endsWithSlash)) break;
    }
    return true;
}

size_t FindNextChar(const std::string& text, size_t start, size_t length, size_t counter, char ch) {
    if (counter == 0) return start;
    size_t end = length < text.size() ? length : text.size();
    for (size_t i = start; i < end; ++i) {
        if (text[i] == ch) return i;
    }
    return length;
}
