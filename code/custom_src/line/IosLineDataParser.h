// The iOS LINE reader: fills a LineData::Store from the Line.sqlite and
// UnifiedGroup.sqlite of the account recorded in an iTunes-style iOS backup.
//
// The stores are found through the backup's Manifest.db: the account's mid in
// LINE's preferences list names its per-account folder. Everything in the
// backup is only read, and read so that nothing appears beside its files.
//
// Content type codes of the messages it gives (from ZCONTENTTYPE): 0 text,
// 1 image, 2 video, 3 audio, 4 sticker, 5 contact, 6 file, 7 location,
// 8 system event, 10 HTML, 11 flex, 12 call, 13 post notification.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "common/PrivateSourceCopy.h"
#include "custom_src/line/LineDataParser.h"

class IosLineDataParser : public LineDataParser {
public:
    IosLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder);

    // Finds and opens both stores. 0, 1308 (no Manifest.db), 1300 (a store
    // cannot be opened), 1304, 1307 (a manifest lookup fails or finds nothing,
    // the preferences list holds no account).
    uint32_t Init() override;
    // Reads chats, users, messages and groups with their members. 0, 1304, 1307,
    // 1315 (a stop, noticed at the next message).
    uint32_t Parse() override;

    // Value conversions to the shared codes.
    static int32_t _ConvertChatType(int32_t type);
    static int32_t _ConvertMessageStatus(int32_t status);
    static int32_t _ConvertMessageType(int32_t type);
    // A Core Data date (seconds since 2001) to Unix seconds or milliseconds.
    static int64_t _ConvertTime(double seconds, bool seconds_only);

private:
    uint32_t _GetLineDbPath(std::string& line_db_path, std::string& group_db_path);
    uint32_t _GetAccountMid(const std::string& plist_path, std::string& mid);
    uint32_t _GetChat();
    uint32_t _GetUser();
    uint32_t _GetMessage();
    uint32_t _GetGroup();
    uint32_t _GetGroupMembers(const std::map<int64_t, std::string>& group_ids);
    void _ParseContentMetadata(LineData::Msg& message);
    void _UpdateChatLastMessage(const LineData::Msg& message);

    // Each copy is declared before the connection that may read it, so the
    // connection closes first.
    PrivateSourceCopy msg_copy_;
    PrivateSourceCopy group_copy_;
    SQLite3Wrapper msg_db_;
    SQLite3Wrapper group_db_;
    std::map<int32_t, std::string> chat_ids_;  // ZCHAT Z_PK -> ZMID
    std::map<int32_t, std::string> user_ids_;  // ZUSER Z_PK -> ZMID
};
