// Where an iOS backup keeps a store, its "Snapshot", its manifest and the
// Business labels store: one table of backup folders for each lookup.
#include <gtest/gtest.h>

#include <functional>

#include "IosBackupFixture.h"
#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/IosBackupLayout.h"

using namespace testsupport;

namespace {

const std::string kId = kWhatsappChatStorageFileId;
const std::string kLabels = kBusinessLabelsFileId;

// A folder (or a link to one) in a stored copy's place.
void PutFolder(const fs::path& path) { fs::create_directories(path / "inside"); }

// A path of the backup, relative to it, as the tables name them ("" for none).
std::string Relative(const fs::path& backup, const std::string& path) {
    return path.empty() ? std::string() : fs::path(path).lexically_relative(backup).string();
}

const std::string kNested = kId.substr(0, 2) + "/" + kId;

}  // namespace

// The store: where anything lies at its name in the backup folder, else under
// "Snapshot"; there the regular file, flat first, else what lies at the name.
TEST(IosBackupLayout, WhereTheStoreIsFound) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> arrange;
        std::string folder;  // relative to the backup ("." for the backup itself)
        int32_t layout;
        std::string path;    // relative to the backup
    };
    const std::vector<Case> cases = {
        {"flat", [](const fs::path& b) { PutStoredFile(b, kId, false); }, ".", BackupLayout::Flat, kId},
        {"nested", [](const fs::path& b) { PutStoredFile(b, kId, true); }, ".", BackupLayout::Nested, kNested},
        {"flat and nested: flat wins",
         [](const fs::path& b) {
             PutStoredFile(b, kId, true);
             PutStoredFile(b, kId, false);
         },
         ".", BackupLayout::Flat, kId},
        {"under Snapshot", [](const fs::path& b) { PutStoredFile(b / "Snapshot", kId, true); }, "Snapshot",
         BackupLayout::Nested, "Snapshot/" + kNested},
        {"in the backup folder and under Snapshot: the backup folder's",
         [](const fs::path& b) {
             PutStoredFile(b / "Snapshot", kId, false);
             PutStoredFile(b, kId, true);
         },
         ".", BackupLayout::Nested, kNested},
        {"neither", [](const fs::path& b) { fs::create_directories(b / "Snapshot"); }, "Snapshot",
         BackupLayout::NotFound, ""},
        // Something at the store's name is where the store is: it fails as what
        // it is when opened, and the copy under "Snapshot" is not read instead.
        {"a folder at the name",
         [](const fs::path& b) {
             PutFolder(b / kId);
             PutStoredFile(b / "Snapshot", kId, false);
         },
         ".", BackupLayout::Flat, kId},
        {"a folder at the flat name, the file nested",
         [](const fs::path& b) {
             PutFolder(b / kId);
             PutStoredFile(b, kId, true);
         },
         ".", BackupLayout::Nested, kNested},
        {"a link to a folder at the nested name",
         [](const fs::path& b) {
             PutFolder(b / "elsewhere");
             fs::create_directories(b / kId.substr(0, 2));
             fs::create_directory_symlink(b / "elsewhere", b / kNested);
         },
         ".", BackupLayout::Nested, kNested},
        {"a link to a file at the name",
         [](const fs::path& b) {
             WriteFile(b / "elsewhere", "store");
             fs::create_symlink(b / "elsewhere", b / kId);
         },
         ".", BackupLayout::Flat, kId},
        {"a dangling link at the name, the store under Snapshot",
         [](const fs::path& b) {
             fs::create_symlink(b / "gone", b / kId);
             PutStoredFile(b / "Snapshot", kId, false);
         },
         "Snapshot", BackupLayout::Flat, "Snapshot/" + kId},
        {"a folder at the name under Snapshot", [](const fs::path& b) { PutFolder(b / "Snapshot" / kNested); },
         "Snapshot", BackupLayout::Nested, "Snapshot/" + kNested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path backup = dir / "backup";
        fs::create_directories(backup);
        c.arrange(backup);
        const IosBackupLayout::Store store = IosBackupLayout::FindStore(backup.string(), kId);
        EXPECT_EQ(Relative(backup, store.folder), c.folder);
        EXPECT_EQ(store.layout, c.layout);
        EXPECT_EQ(Relative(backup, store.path), c.path);
        EXPECT_EQ(store.Found(), !c.path.empty());
        EXPECT_EQ(store.unreadable, "");
        // The two-backup form the requests call gives the same folder and layout.
        std::string folderA, folderB;
        int32_t layoutA = -1, layoutB = -1;
        ResolveBackupDbPaths(backup.string(), (dir / "other").string(), kId, &folderA, &folderB, &layoutA, &layoutB);
        EXPECT_EQ(folderA, store.folder);
        EXPECT_EQ(layoutA, store.layout);
        EXPECT_EQ(folderB, (dir / "other" / "Snapshot").string());
        EXPECT_EQ(layoutB, BackupLayout::NotFound);
        // A store beside it is looked for in the folder found, by the same rule.
        const IosBackupLayout::Store beside = IosBackupLayout::FindStoreIn(store.folder, kId);
        EXPECT_EQ(beside.path, store.path);
        EXPECT_EQ(beside.layout, store.layout);
    }
}

// A folder that cannot be asked is no store and no exception; nothing else is
// read in its place.
TEST(IosBackupLayout, AnUnreadableBackupFolderIsNamedNotThrown) {
    const std::string notUtf8 = "/backup-\xC3\x28";
    IosBackupLayout::Store store;
    EXPECT_NO_THROW(store = IosBackupLayout::FindStore(notUtf8, kId));
    EXPECT_FALSE(store.Found());
    EXPECT_EQ(store.path, "");
    EXPECT_NE(store.unreadable, "");
    EXPECT_EQ(IosBackupLayout::FindStore("/backup", "").layout, BackupLayout::NotFound);
}

// The manifest of a backup whose store lies in the backup folder or under
// "Snapshot": the one beside the store, else the backup folder's.
TEST(IosBackupLayout, ManifestBesideTheStoreElseInTheBackupFolder) {
    struct Case {
        const char* label;
        bool storeUnderSnapshot;
        bool inBackup;
        bool inSnapshot;
        std::string expected;  // relative to the backup
    };
    const std::vector<Case> cases = {
        {"store flat, manifest beside it", false, true, false, "Manifest.db"},
        {"store flat, manifest only under Snapshot", false, false, true, ""},
        {"store under Snapshot, manifest beside it", true, false, true, "Snapshot/Manifest.db"},
        {"store under Snapshot, manifest in the backup folder", true, true, false, "Manifest.db"},
        {"store under Snapshot, both: the one beside it", true, true, true, "Snapshot/Manifest.db"},
        {"none", true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path snapshot = dir / "Snapshot";
        fs::create_directories(snapshot);
        if (c.inBackup) WriteFile(dir / "Manifest.db", "m");
        if (c.inSnapshot) WriteFile(snapshot / "Manifest.db", "m");
        const fs::path storeFolder = c.storeUnderSnapshot ? snapshot : dir.path();
        EXPECT_EQ(Relative(dir.path(), IosBackupLayout::ManifestPath(storeFolder.string(), dir.str())), c.expected);
    }
}

// A reader that finds its stores through the manifest goes by the folder that
// holds it: the backup folder, else "Snapshot". Manifest.db is no file id: it
// lies flat only.
TEST(IosBackupLayout, FolderOfTheManifest) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> arrange;
        std::string expected;  // relative to the backup, "" for none
    };
    const std::vector<Case> cases = {
        {"in the backup folder", [](const fs::path& b) { WriteFile(b / "Manifest.db", "m"); }, "."},
        {"under Snapshot", [](const fs::path& b) { WriteFile(b / "Snapshot" / "Manifest.db", "m"); }, "Snapshot"},
        {"both: the backup folder's",
         [](const fs::path& b) {
             WriteFile(b / "Manifest.db", "m");
             WriteFile(b / "Snapshot" / "Manifest.db", "m");
         },
         "."},
        {"neither", [](const fs::path& b) { fs::create_directories(b / "Snapshot"); }, ""},
        {"only in a two-character folder", [](const fs::path& b) { WriteFile(b / "Ma" / "Manifest.db", "m"); }, ""},
        {"a folder at its name: there, to fail when opened", [](const fs::path& b) { PutFolder(b / "Manifest.db"); },
         "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "Snapshot");
        c.arrange(dir.path());
        const std::string folder = IosBackupLayout::ManifestFolder(dir.str());
        EXPECT_EQ(folder.empty() ? "" : Relative(dir.path(), folder), c.expected);
        // The two-backup form LINE's write-back calls agrees.
        std::string resolved;
        int32_t layout = -1;
        ResolveBackupDbPaths(dir.str(), dir.str(), kManifestDbName, &resolved, nullptr, &layout, nullptr);
        EXPECT_EQ(layout == BackupLayout::NotFound ? "" : Relative(dir.path(), resolved), c.expected);
    }
}

// The labels store of the backup whose chat store lies in the backup folder or
// under "Snapshot": the regular file beside the chat store, else in the other
// of the two folders.
TEST(IosBackupLayout, WhereTheLabelsStoreIsFound) {
    struct Case {
        const char* label;
        bool storeUnderSnapshot;
        std::function<void(const fs::path&)> arrange;
        std::string expected;  // relative to the backup
    };
    const std::vector<Case> cases = {
        {"beside a flat store", false, [](const fs::path& b) { PutStoredFile(b, kLabels, true); },
         kLabels.substr(0, 2) + "/" + kLabels},
        {"store flat, labels only under Snapshot", false,
         [](const fs::path& b) { PutStoredFile(b / "Snapshot", kLabels, false); }, "Snapshot/" + kLabels},
        {"store flat, labels in both: beside it", false,
         [](const fs::path& b) {
             PutStoredFile(b / "Snapshot", kLabels, false);
             PutStoredFile(b, kLabels, false);
         },
         kLabels},
        {"store under Snapshot, labels beside it", true,
         [](const fs::path& b) { PutStoredFile(b / "Snapshot", kLabels, false); }, "Snapshot/" + kLabels},
        {"store under Snapshot, labels only in the backup folder", true,
         [](const fs::path& b) { PutStoredFile(b, kLabels, false); }, kLabels},
        {"store under Snapshot, labels in both: beside it", true,
         [](const fs::path& b) {
             PutStoredFile(b, kLabels, false);
             PutStoredFile(b / "Snapshot", kLabels, true);
         },
         "Snapshot/" + kLabels.substr(0, 2) + "/" + kLabels},
        {"none", true, [](const fs::path&) {}, ""},
        {"a folder at its name beside the store: the other folder's file", false,
         [](const fs::path& b) {
             PutFolder(b / kLabels);
             PutStoredFile(b / "Snapshot", kLabels, false);
         },
         "Snapshot/" + kLabels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "Snapshot");
        c.arrange(dir.path());
        const fs::path storeFolder = c.storeUnderSnapshot ? dir / "Snapshot" : dir.path();
        std::string unreadable;
        EXPECT_EQ(Relative(dir.path(), IosBackupLayout::LabelsStore(dir.str(), storeFolder.string(), &unreadable)),
                  c.expected);
        EXPECT_EQ(unreadable, "");
    }
}
