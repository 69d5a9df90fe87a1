// Re-keys a LINE attachment map after the converted naver_line was restored.
//
// Attachment files on an Android device are named by the id of their message
// row ("/messages/123", "/messages/123.thumb", "/messages/voice_123.aac"). The
// app renumbers rows when it takes a restored store in, so the map written
// beside the converted store would name files under ids that no longer hold
// their message. The updater follows each id through its message's server id:
// old store id -> server id -> new store id, and rewrites the file names.
//
// Either shape of map is accepted: the object of the iOS-to-Android conversion
// ({"account_mid", "list": [...]}) or the array of the Android-to-iOS one.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/PrivateSourceCopy.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

class LineAttachmentUpdater {
public:
    LineAttachmentUpdater(std::string input_json_path, std::string output_json_path, std::string old_db_path,
                          std::string new_db_path);
    ~LineAttachmentUpdater();
    LineAttachmentUpdater(const LineAttachmentUpdater&) = delete;
    LineAttachmentUpdater& operator=(const LineAttachmentUpdater&) = delete;

    // Reads the map and opens both stores (read-only). 0, 1302 (no JSON), 1319
    // (no non-empty entry list), 1318 (no Android path key on the first entry),
    // 1300 (a store that cannot be opened or does not read whole), 1304 (a store
    // without chat_history: no LINE store).
    uint32_t Init();
    // Rewrites the entries and writes the map to the output path, whole or not
    // at all. 0; 1304, 1305 or 1307 when a store cannot answer a lookup (no map
    // is written); 1317 when the output file cannot be written.
    uint32_t Update();

    // The text joined with `separator` between each two of them.
    static std::string JoinString(const std::vector<std::string>& texts, const std::string& separator);

private:
    // The number in the file name of the entry's Android path (0 when there is none).
    int32_t _GetAttachmentID(const Json::Value& entry) const;
    // The lookups: 0 with the answer, or with an empty text / 0 when there is no
    // such row; 1304, 1305 or 1307 (with a log line) when the store cannot
    // answer.
    uint32_t _GetServerIdFromOldDB(int32_t id, std::string& server_id);
    uint32_t _GetAttachmentIDFromNewDB(const std::string& server_id, int32_t& new_id);
    void _UpdateAttachmentPath(Json::Value& entry, int32_t old_id, int32_t new_id) const;

    std::string input_json_path_;
    std::string output_json_path_;
    std::string old_db_path_;
    std::string new_db_path_;
    // A store with its log beside it is read from a copy, which goes after the
    // connection that reads it.
    PrivateSourceCopy old_copy_;
    PrivateSourceCopy new_copy_;
    SQLite3Wrapper old_db_;
    SQLite3Wrapper new_db_;
    SQLite3Statement server_id_stmt_;
    SQLite3Statement id_stmt_;
    Json::Value root_;
    Json::Value* list_ = nullptr;  // inside root_
    std::string path_key_;
};
