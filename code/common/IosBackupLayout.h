// Where an iTunes-style iOS backup keeps the files every reader of one looks
// for first: a store under its file id (flat, in its two-character folder, or
// one level deeper under "Snapshot", the folder of a backup the device is
// still writing), the backup's Manifest.db and the WhatsApp Business labels
// store. The one place that spells these rules; the manifest's own lookups and
// the stored copies of other files are in BackupLookup.h.
#pragma once

#include <cstdint>
#include <string>

#include "common/BackupLookup.h"

namespace IosBackupLayout {

// <backup>/Snapshot
std::string SnapshotFolder(const std::string& backupFolder);

// Where a backup keeps one store.
struct Store {
    // The folder that holds the backup's stored copies: the backup folder or
    // its "Snapshot" (also when the store is in neither).
    std::string folder;
    // Of the stored copy in `folder`; NotFound when neither folder holds it.
    int32_t layout = BackupLayout::NotFound;
    // The stored copy; "" when not found.
    std::string path;
    // Set when a folder on the way could not be looked into (the system's
    // words); the store then counts as not found, and "Snapshot" is not tried
    // in place of a backup folder that may hold it.
    std::string unreadable;

    bool Found() const { return layout != BackupLayout::NotFound; }
};

// The store `fileId` of a backup. The backup folder holds it when anything
// lies at its name there, flat or in its two-character folder; else its
// "Snapshot" does. In that folder the stored copy is the regular file of the
// two places (links followed), flat first; without one, what lies there, flat
// first, so that a folder or a link at the store's name fails as what it is
// where it is opened, and no other copy is read in its stead. A name that is
// no file id (Manifest.db) lies flat only. Never throws.
Store FindStore(const std::string& backupFolder, const std::string& fileId);

// The store `fileId` in one given folder (the backup folder or its
// "Snapshot"), by the rule of FindStore within it: for a store that lies beside
// another one FindStore found. NotFound when nothing lies at its name there.
Store FindStoreIn(const std::string& folder, const std::string& fileId);

// The Manifest.db of the backup whose store lies in `storeFolder` (the backup
// folder or its "Snapshot"): the one beside the store, else the backup
// folder's; "" when there is neither. A file id names the same file in
// both, so the backup folder's serves a store kept under "Snapshot".
std::string ManifestPath(const std::string& storeFolder, const std::string& backupFolder);

// The folder whose Manifest.db a reader that finds its stores through the
// manifest goes by (their stored copies lie beside it): the backup folder when
// it holds one, else its "Snapshot" when that does; "" when neither does.
std::string ManifestFolder(const std::string& backupFolder);

// The WhatsApp Business labels store (kBusinessLabelsFileId) of the backup
// whose chat store lies in `storeFolder`: the regular file beside the chat
// store first (the same backup, whose chats its rows name), else in the backup
// folder, else in its "Snapshot"; "" when none is there. A folder that cannot
// be looked into is passed over, the first such reason left in `unreadable`.
std::string LabelsStore(const std::string& backupFolder, const std::string& storeFolder,
                        std::string* unreadable = nullptr);

}  // namespace IosBackupLayout
