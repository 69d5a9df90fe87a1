/*
 * Finds stored files of a backup by probing candidate paths in a fixed order of folders and
 * layouts. FindStoreIn does the probing within one folder and turns exceptions into a reason text;
 * FindStore runs it on the backup folder, then on "Snapshot", and ManifestFolder builds on that.
 * ManifestPath and LabelsStore walk their own folder lists, starting beside the store already
 * found.
 */
#include "common/IosBackupLayout.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "common/Constants.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace IosBackupLayout {

namespace {

enum class Lying { kNothing, kFile, kOther };

// What lies at a path, links followed. Throws std::filesystem::filesystem_error
// when the path cannot be asked for another reason than its absence.
Lying WhatLiesAt(const std::string& path) {
    if (!IsPathExist(path)) return Lying::kNothing;
    std::error_code ec;
    // A failing query here does not throw: an entry that vanishes after the existence check counts
    // as kOther.
    return fs::is_regular_file(MakeFsPath(path), ec) ? Lying::kFile : Lying::kOther;
}

}  // namespace

std::string SnapshotFolder(const std::string& backupFolder) { return JoinPath(backupFolder, "Snapshot"); }

Store FindStore(const std::string& backupFolder, const std::string& fileId) {
    Store store = FindStoreIn(backupFolder, fileId);
    if (!store.Found() && store.unreadable.empty()) store = FindStoreIn(SnapshotFolder(backupFolder), fileId);
    if (!store.Found()) store.folder = SnapshotFolder(backupFolder);
    return store;
}

Store FindStoreIn(const std::string& folder, const std::string& fileId) {
    Store store;
    store.folder = folder;
    if (fileId.empty()) return store;
    const bool fileIdName = IsBackupFileId(fileId);
    try {
        for (int32_t layout : {BackupLayout::Flat, BackupLayout::Nested}) {
            if (layout == BackupLayout::Nested && !fileIdName) break;
            const std::string path = MakeBackupFilePath(folder, fileId, layout);
            const Lying lying = WhatLiesAt(path);
            // The first regular file, else the first thing there at all.
            if (lying == Lying::kNothing || (lying == Lying::kOther && store.Found())) continue;
            // With a folder at the flat place and a regular file at the nested one, the first pass
            // records the folder and the second replaces it. With folders at both, the flat one
            // stays.
            store.layout = layout;
            store.path = path;
            if (lying == Lying::kFile) break;
        }
    } catch (const std::exception& error) {
        // The flat pass may already have recorded an entry before the nested query threw, so that
        // result is withdrawn.
        store.layout = BackupLayout::NotFound;
        store.path.clear();
        store.unreadable = error.what();
    }
    return store;
}

std::string ManifestPath(const std::string& storeFolder, const std::string& backupFolder) {
    for (const std::string* folder : {&storeFolder, &backupFolder}) {
        std::string path = JoinPath(*folder, kManifestDbName);
        if (CheckPathAccess(path)) return path;
    }
    return std::string();
}

std::string ManifestFolder(const std::string& backupFolder) {
    const Store manifest = FindStore(backupFolder, kManifestDbName);
    // FindStore fills in a folder even when it finds nothing, so Found() has to decide whether
    // that folder is returned.
    return manifest.Found() ? manifest.folder : std::string();
}

std::string LabelsStore(const std::string& backupFolder, const std::string& storeFolder, std::string* unreadable) {
    std::vector<std::string> folders;
    // JoinPath with an empty folder would give the bare name "Snapshot", a path relative to the
    // working directory, so an empty backup folder gets no snapshot candidate.
    const std::string snapshot = backupFolder.empty() ? std::string() : SnapshotFolder(backupFolder);
    for (const std::string* folder : {&storeFolder, &backupFolder, &snapshot})
        if (!folder->empty() && std::find(folders.begin(), folders.end(), *folder) == folders.end())
            folders.push_back(*folder);
    for (const std::string& folder : folders) {
        try {
            std::string path = GetBackupFilePath(folder, kBusinessLabelsFileId);
            if (!path.empty()) return path;
        } catch (const std::exception& error) {
            // Catching inside the loop lets the remaining folders still be tried.
            if (unreadable && unreadable->empty()) *unreadable = error.what();
        }
    }
    return std::string();
}

}  // namespace IosBackupLayout
