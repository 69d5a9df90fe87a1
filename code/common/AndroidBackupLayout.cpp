/*
 * Builds the paths by joining fixed folder and file names onto the caller's backup folder.
 * StoreFolder, Preferences and AvatarFolder start from AppFolder, and MessageStore goes through
 * StoreFolder, so a change there moves every path below it.
 */
#include "common/AndroidBackupLayout.h"

#include "common/Constants.h"
#include "common/FileUtils.h"

namespace AndroidBackupLayout {

namespace {

// The app's own folder, for a WhatsApp Business backup as well.
std::string AppFolder(const std::string& backupFolder) { return JoinPath(backupFolder, "apps", "com.whatsapp"); }

}  // namespace

// CreateWhatsappBackupFolders also calls this with an empty folder, to get just the part below the
// backup folder.
std::string StoreFolder(const std::string& backupFolder) { return JoinPath(AppFolder(backupFolder), "db"); }

std::string MessageStore(const std::string& backupFolder) {
    return JoinPath(StoreFolder(backupFolder), kMsgstoreDbName);
}

std::string Preferences(const std::string& backupFolder) {
    return JoinPath(AppFolder(backupFolder), "sp", "com.whatsapp_preferences.xml");
}

std::string AvatarFolder(const std::string& backupFolder) { return JoinPath(AppFolder(backupFolder), "f", "Avatars"); }

}  // namespace AndroidBackupLayout
