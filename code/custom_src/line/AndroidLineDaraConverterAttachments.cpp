// The attachment side of the Android LINE writer: where each message's files
// lie in the iOS backup and where they belong on the Android device, and the
// map "Android_iOS_AttachmentMap.json" the host copies them by.
#include <json/json.h>

#include "common/BackupLookup.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/line/AndroidLineDaraConverter.h"

namespace {

// The device's storage root, as the host names Android paths.
constexpr const char* kSdcard = "/sdcard/";

}  // namespace

void AndroidLineDaraConverter::_AddAttachmentEntry(const std::string& android_path,
                                                   const std::string& ios_relative_path) {
    AndroidAttachmentEntry entry;
    entry.android_path = android_path;
    entry.ios_relative_path = ios_relative_path;
    if (!ios_relative_path.empty()) {
        const uint32_t result = GetStoredCopyByRelativePath(manifest_db_, manifest_lookup_, ios_relative_path,
                                                            backup_folder_, &entry.local_path);
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS("AndroidLineDaraConverter::_GenAttachmentInfo", LogLevel::kError,
                           "Sqlite error message:{%s} !!! Query file id failed, relative path:{%s}",
                           manifest_db_.GetErrorMessage().c_str(), ios_relative_path.c_str());
        }
    }
    attachment_entries_.push_back(std::move(entry));
}

void AndroidLineDaraConverter::_GenAttachmentInfo(const std::string& chat_id, const LineData::Msg& message) {
    // A chat id becomes one folder name on the device: it may not hold a
    // separator or climb out of the chats folder.
    if (!IsSinglePathComponent(chat_id)) {
        FW_LOG_AS("AndroidLineDaraConverter::_GenAttachmentInfo", LogLevel::kWarning,
                  "Attachments of message {%u} left out: the chat id {%s} is no folder name", message.id,
                  chat_id.c_str());
        return;
    }
    const std::string& mid = store_->account_mid;
    const std::string id = std::to_string(message.id);
    const std::string& sid = message.server_id;
    const std::string attachments = kLinePrivateStorePrefix + mid + "/Message Attachments/" + chat_id + "/";
    const std::string thumbnails = kLinePrivateStorePrefix + mid + "/Message Thumbnails/" + chat_id + "/";
    const std::string device = std::string(kSdcard) + kLineAndroidChatsFolder + chat_id + "/messages/";
    bool thumbnail = false;
    switch (message.content_type) {
        case 1:
            _AddAttachmentEntry(device + id, attachments + (message.status == 2 ? "S_" : "") + sid + ".jpg");
            thumbnail = true;
            break;
        case 2:
            // For a video the reader put the camera-roll path of the metadata here.
            _AddAttachmentEntry(device + id, message.params.file_name);
            thumbnail = true;
            break;
        case 3:
            _AddAttachmentEntry(device + "voice_" + id + ".aac", attachments + sid + ".mp4");
            break;
        case 6:
            _AddAttachmentEntry(device + id, attachments + sid + "_" + message.params.file_name);
            break;
        default:
            return;
    }
    if (thumbnail) _AddAttachmentEntry(device + id + ".thumb", thumbnails + sid + ".thumb");
}

uint32_t AndroidLineDaraConverter::_ConvertAttachmentPath() {
    Json::Value map(Json::objectValue);
    map["account_mid"] = store_->account_mid;
    for (const AndroidAttachmentEntry& entry : attachment_entries_) {
        Json::Value item(Json::objectValue);
        item["android_path"] = entry.android_path;
        item["local_path"] = entry.local_path;
        map["list"].append(item);
    }
    std::string error;
    if (!WriteJsonFile(map, outputs_.Stage(attachment_map_path_), &error)) {
        FW_LOG_FAIL_AS("AndroidLineDaraConverter::_ConvertAttachmentPath", LogLevel::kError,
                       "File {%s} open failed! Error message: {%s}", attachment_map_path_.c_str(), error.c_str());
        return ResultCode::kFileOpenFailed;
    }
    return ResultCode::kSuccess;
}
