// Where the Android WhatsApp app keeps its files in a backup folder taken from
// the phone (the folder that holds "apps"): the one place that spells the
// layout, for every reader of such a backup and for the copy that makes one.
#pragma once

#include <string>

namespace AndroidBackupLayout {

// <backup>/apps/com.whatsapp/db: msgstore.db, stickers.db and their logs.
std::string StoreFolder(const std::string& backupFolder);
// <backup>/apps/com.whatsapp/db/msgstore.db
std::string MessageStore(const std::string& backupFolder);
// <backup>/apps/com.whatsapp/sp/com.whatsapp_preferences.xml: the owner's name and number.
std::string Preferences(const std::string& backupFolder);
// <backup>/apps/com.whatsapp/f/Avatars: "<jid>.j" profile pictures.
std::string AvatarFolder(const std::string& backupFolder);

}  // namespace AndroidBackupLayout
