// The rows a converted message brings: the "messages" row itself, the copy of
// the message it quotes in "messages_quotes", the "message_product" row of a
// product message; the media items of the iOS store, read in windows; and the
// message's thumbnail and media file in the backup, found through Manifest.db.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// The stored copies of the backup the store lies in.
struct BackupFiles {
    SQLite3Wrapper* manifest = nullptr;  // null when the backup has no Manifest.db
    SQLite3Statement lookup;             // the manifest lookup, prepared on first use
    std::string folder;                  // the folder holding the stored copies
    int32_t layout = 0;                  // BackupLayout of that folder
};

// One message row (keyed by the Android column names) into `writer`
// ("messages" or "messages_quotes"). 0 or 1306; whether the row went in (and
// was not refused as a repeat of a written message) is writer.Changes().
uint32_t InsertAndroidMessage(TableWriter& writer, const SQLite3Row& row, bool keepZeroRecipients);
// Copies the message the row quotes (found among the messages written so far,
// under the quote's chat or the row's own) into "messages_quotes" and sets the
// row's "quoted_row_id" to the copy; `copyRowId` receives the copy's _id, 0
// without one. 0, 1304 or 1306.
uint32_t ConvertMsgHasQuote(AndroidWriters& android, SQLite3Statement& lookup, SQLite3Row& row, int64_t& copyRowId);
// The written message the row's quote names (empty when there is none).
SQLite3Row SelectQuotedAndroidMessage(SQLite3Wrapper& android, SQLite3Statement& lookup, const SQLite3Row& row);
// The product row of the message written as `messageRowId`. 0, 1304 or 1306.
uint32_t InsertAndroidMessageProduct(AndroidWriters& android, const SQLite3Row& row, int64_t messageRowId,
                                     JidRowIds& jidRowIds);

// The media row of a ZWAMEDIAITEM key, through the cache (which holds the
// window of keys the key lies in); a key the store lacks leaves `media` as it
// was. 0, 1304 or 1307.
uint32_t GetMediaInfoById(SQLite3Wrapper& ios, int64_t key, MediaItemCache& cache, SQLite3Row& media);
// Replaces the cache by the media rows from key `start` on, at most `limit`.
// 0, 1304 or 1307.
uint32_t GetMediaInfoByIdRange(SQLite3Wrapper& ios, int64_t start, int64_t limit, MediaItemCache& cache);
bool HasRootedMediaPath(const SQLite3Row& media);
// Paths without their leading "/", and the Opus type of a voice note that has none.
void NormalizeMediaItemPaths(SQLite3Row& media);

// The bytes of the message's thumbnail in the backup (empty without one).
// 0, 1304 or 1307.
uint32_t LoadThumbFromBackup(BackupFiles& backup, const SQLite3Row& media, const SQLite3Row& message,
                             std::vector<char>& thumbnail);
// The stored copy of the message's media file (empty without one). 0, 1304 or 1307.
uint32_t GetMediaBackupPath(BackupFiles& backup, const SQLite3Row& message, const SQLite3Row& media,
                            std::string& path);

}  // namespace LegacyIos2An
