// The `Files` table of an iTunes-style iOS backup's Manifest.db (domain +
// relative path -> 40-hex file id): where the stored copy of a file id lies
// (flat or in a two-character subfolder), lookups in both directions, and the
// folder and file entries a write-back list is built from. Where a backup keeps
// its stores, its "Snapshot" and its manifest is IosBackupLayout.h.
//
// Values read from a manifest are data, not paths: a file id becomes part of a
// local path only when it is 40 hexadecimal digits, and a domain or relative path
// that is absolute or climbs with ".." never becomes an entry of a write-back list.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

// Where the stored copy of one file id lies in a backup folder. Any code but
// Nested builds the flat form.
namespace BackupLayout {
constexpr int32_t Flat = 0;      // folder/<id>
constexpr int32_t Nested = 1;    // folder/<first two characters>/<id>
constexpr int32_t NotFound = 2;  // neither exists
}  // namespace BackupLayout

// One entry of a write-back list: a file to write (type 1, local_path set) or a
// folder that must exist above it (type 0, local_path empty). An empty
// device_path stands for the domain itself.
struct BackupFileItem {
    std::string local_path;
    std::string device_path;
    std::string domain;
    int32_t type = 0;
};

// True for exactly 40 hexadecimal digits: the only file ids used as path names.
bool IsBackupFileId(const std::string& fileId);

// Called by the long walks below every kBackupTickEvery paths with the number of
// paths done: the caller's progress report and stop check. False breaks the walk off.
using BackupTick = std::function<bool(size_t done)>;
constexpr size_t kBackupTickEvery = 1000;

// --- Manifest lookups. The looked-up value is always a bound parameter. ---------

// Sets *outPath to the stored copy of the row whose relativePath is
// prefix + relativePath (exact, any domain; the first row SQLite gives wins). An
// empty relative path, no row, or an id that is not a file id leaves *outPath as
// it was. 0, 1304 (prepare) or 1307 (step).
uint32_t GetFileIdByRelativePath(SQLite3Wrapper& manifest, const std::string& relativePath,
                                 const std::string& backupFolder, const std::string& prefix, int32_t layout,
                                 std::string* outPath);
// The same lookup through a statement the caller keeps from one lookup to the
// next (prepared on the first), for a caller that looks up many files.
uint32_t GetFileIdByRelativePath(SQLite3Wrapper& manifest, SQLite3Statement& statement,
                                 const std::string& relativePath, const std::string& backupFolder,
                                 const std::string& prefix, int32_t layout, std::string* outPath);
uint32_t GetFileIdByRelativePath(sqlite3* manifest, const std::string& relativePath, const std::string& backupFolder,
                                 const std::string& prefix, int32_t layout, std::string* outPath);
// The same lookup for a backup whose layout is not known: the stored copy is
// the flat one when that is a regular file, else the one in its two-character
// folder (also when neither exists). *outPath is left as it was without a row.
uint32_t GetStoredCopyByRelativePath(SQLite3Wrapper& manifest, SQLite3Statement& statement,
                                     const std::string& relativePath, const std::string& backupFolder,
                                     std::string* outPath);

// *outRelativePath = relativePath of the row with that fileID ("" without one).
// 0, 1304 or 1307.
uint32_t GetRelativePathByFileId(sqlite3* manifest, const std::string& fileId, std::string* outRelativePath);

// For each local path whose last component (after the last '\' or '/') is a
// fileID of the manifest, appends the folder entries above its relative path and
// its file entry (SplitPathIntoMap; one key set per call). `folder` and `layout`
// take no part. 0, 1304, 1305 or 1307, or 1315 when `tick` broke it off (the
// items then are not the whole list); never throws on odd paths.
uint32_t QueryManifestFilesByFileId(sqlite3* manifest, const std::vector<std::string>& paths,
                                    const std::string& folder, int32_t layout, std::vector<BackupFileItem>* items,
                                    const BackupTick& tick = {});

// Fills `out` from every row whose relativePath contains `fragment` (SQL LIKE):
// key = keyOf(relativePath), value = the stored copy's path in backupFolder; the
// first row of a key wins; *layout receives the layout of the last row taken.
// Rows whose id is not a file id, and rows keyOf gives no key ("") are skipped.
// 0 or 1304.
uint32_t QueryManifestFilesLike(sqlite3* manifest, const std::string& fragment, const std::string& backupFolder,
                                int32_t* layout, const std::function<std::string(const std::string&)>& keyOf,
                                std::map<std::string, std::string>* out);

// The raw-handle lookups above on the wrapper's connection.
inline uint32_t GetRelativePathByFileId(SQLite3Wrapper& manifest, const std::string& fileId,
                                        std::string* outRelativePath) {
    return GetRelativePathByFileId(manifest.Handle(), fileId, outRelativePath);
}
inline uint32_t QueryManifestFilesByFileId(SQLite3Wrapper& manifest, const std::vector<std::string>& paths,
                                           const std::string& folder, int32_t layout,
                                           std::vector<BackupFileItem>* items, const BackupTick& tick = {}) {
    return QueryManifestFilesByFileId(manifest.Handle(), paths, folder, layout, items, tick);
}
inline uint32_t QueryManifestFilesLike(SQLite3Wrapper& manifest, const std::string& fragment,
                                       const std::string& backupFolder, int32_t* layout,
                                       const std::function<std::string(const std::string&)>& keyOf,
                                       std::map<std::string, std::string>* out) {
    return QueryManifestFilesLike(manifest.Handle(), fragment, backupFolder, layout, keyOf, out);
}

// The per-account folder of a LINE store path: at most 35 characters from index
// 41 (past "Library/Application Support/PrivateStore/"). "" for shorter paths.
std::string GetPrivateStoreFolderName(const std::string& relativePath);

// --- Backup folder operations. -------------------------------------------------

// Flat when folder/<id> exists (file or folder), else Nested when
// folder/<two>/<id> exists, else NotFound.
int32_t CheckBackupFileLayout(const std::string& folder, const std::string& fileId);
// The nested path for Nested, the flat path for every other code; text only.
std::string MakeBackupFilePath(const std::string& folder, const std::string& fileId, int32_t layout);
// The flat path when it is a regular file, else the nested one, else "". Throws
// std::filesystem::filesystem_error when a status query fails otherwise than by
// an absent path.
std::string GetBackupFilePath(const std::string& folder, const std::string& fileId);
// IosBackupLayout::FindStore for each of two backup folders: the folder that
// really holds the store `fileId` (the folder itself or its "Snapshot"
// subfolder, the latter also when neither does) and its layout there.
void ResolveBackupDbPaths(const std::string& folderA, const std::string& folderB, const std::string& fileId,
                          std::string* outFolderA, std::string* outFolderB, int32_t* layoutA, int32_t* layoutB);
// Copies, in order, of the paths that are not empty, have a separator ('\' or
// '/') that is not their last character, exist as written and lie inside
// `folder` (IsPathInsideFolder: with ".", ".." and symbolic links resolved). A
// path holding a NUL character, one with a ".." component and one outside the
// folder are skipped with a log line. `layout` takes no part. When `tick` breaks
// the walk off, the paths kept so far (the caller, who asked, knows the list is
// not whole).
std::vector<std::string> FilterExistingBackupFiles(const std::vector<std::string>& paths, const std::string& folder,
                                                   int32_t layout, const BackupTick& tick = {});
// Whether the path exists as a file or a folder.
bool CheckPathAccess(const std::string& path);
// True when the path is not a folder (a missing path included). Throws like
// GetBackupFilePath.
bool IsPathNotDirectory(const std::string& path);
// Builds folder/apps/com.whatsapp/db and copies the lone Android store file into
// it as "msgstore.db", the name the conversion reads, whatever the file is
// called; a "-wal" beside the file comes along as the copy's own. What an
// earlier request left there (the store and its "-wal", "-shm", "-journal")
// is removed first, so the layout holds this request's store only. False, with
// a log line, when the folders cannot be made or an old file not removed;
// false when the store is a folder or missing. A failing copy throws
// std::filesystem::filesystem_error. `linked` (when given) is set when a folder
// on the way is a symbolic link, which nothing is written through.
bool CreateWhatsappBackupFolders(const std::string& folder, const std::string& storeFile, bool* linked = nullptr);

// --- Entry builder. ------------------------------------------------------------

// Appends the entry of the domain itself, of every folder above relativePath and
// of the file (with localPath), each once per key set (key = domain + prefix).
// Refuses, with a log line and false, a domain or relative path that is absolute
// or has a ".." component.
bool SplitPathIntoMap(const std::string& domain, const std::string& relativePath, const std::string& localPath,
                      std::set<std::string>* keys, std::vector<BackupFileItem>* items);
// `start` when counter is 0; otherwise the first position from `start` holding
// `ch`, or `length` when there is none.
size_t FindNextChar(const std::string& text, size_t start, size_t length, size_t counter, char ch);
