// The Android LINE writer: writes naver_line (UTF-8) from a filled
// LineData::Store, and beside it the attachment map
// "Android_iOS_AttachmentMap.json" that tells the host which file of the iOS
// backup goes where on the Android device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "common/PrivateSourceCopy.h"
#include "custom_src/line/LineDataConverter.h"

// One attachment file: its path on the Android device, its relative path in the
// iOS backup and its stored copy there (empty when the manifest does not know it).
struct AndroidAttachmentEntry {
    std::string android_path;
    std::string ios_relative_path;
    std::string local_path;
};

class AndroidLineDaraConverter : public LineDataConverter {
public:
    AndroidLineDaraConverter(LineData::Store* store, const std::string& in_folder, const std::string& out_folder,
                             ProgressHandle progress);

    // Creates naver_line under a working name in the output folder (an older
    // store file there is replaced on success; anything else there gives 1300
    // and nothing is written) and opens the backup's manifest. 0, 1300, 1301,
    // 1317.
    uint32_t Init() override;
    // Writes the store and the map; both take their names only when all of it
    // is done. 0, 1304, 1306, 1310, 1315, 1316, 1317.
    uint32_t Convert() override;

    // Value maps of the shared codes to the Android store's.
    static int32_t _ConvertChatType(int32_t type);
    static int32_t _ConvertMsgAttachType(int32_t content_type);
    static int32_t _ConvertMsgHistoryType(int32_t content_type);
    static int32_t _ConvertMsgStatus(int32_t status);
    static std::string _ConvertUserPictureStatus(const std::string& picture_url);

private:
    uint32_t _CreateDatabase();
    uint32_t _ConvertChat();
    uint32_t _ConvertUser();
    uint32_t _ConvertGroup();
    uint32_t _ConvertGroupMember();
    uint32_t _ConvertMsg();
    uint32_t _ConvertAttachmentPath();
    void _GenAttachmentInfo(const std::string& chat_id, const LineData::Msg& message);
    void _AddAttachmentEntry(const std::string& android_path, const std::string& ios_relative_path);

    SQLite3Wrapper msg_db_;
    PrivateSourceCopy manifest_copy_;  // before the connection that may read it
    SQLite3Wrapper manifest_db_;
    SQLite3Statement manifest_lookup_;
    std::string msg_db_path_;
    std::string manifest_path_;
    std::string backup_folder_;
    std::string attachment_map_path_;
    std::vector<AndroidAttachmentEntry> attachment_entries_;
};
