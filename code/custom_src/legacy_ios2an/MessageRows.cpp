/*
 * Writes prepared message rows into the Android tables and fetches the media details they need
 * from the iOS store and its backup. A quote has to be resolved before its message is inserted,
 * since the id of the quote's copy goes into that message's row; the product row comes after,
 * since it needs the message's own row id. Media items are served from a cached window of the iOS
 * table, and their relative paths lead through the manifest to the stored files. The prepared
 * lookups belong to the caller and are reused from message to message.
 */
#include "custom_src/legacy_ios2an/MessageRows.h"

#include <filesystem>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"
#include "custom_src/legacy_ios2an/ChatSessions.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"

namespace LegacyIos2An {

namespace {

// The names selected here are the keys InsertAndroidMessage reads, so a found row can be inserted
// as a copy without any mapping. No _id is selected: the copy gets an id of its own in the quotes
// table.
constexpr const char* kQuotedLookupSql =
    "select key_remote_jid, key_from_me, key_id, status, needs_push, data, timestamp, media_url, media_mime_type, "
    "media_wa_type, media_size, media_name, media_hash, media_duration, origin, latitude, longitude, thumb_image, "
    "remote_resource, received_timestamp, send_timestamp, receipt_server_timestamp, receipt_device_timestamp, "
    "raw_data, recipient_count, media_caption, mentioned_jids, quoted_row_id, starred,forwarded from messages where "
    "key_remote_jid = ? and key_id = ?";
// GetMediaInfoByIdRange reads these columns by position, 0 for Z_PK up to 15 for ZMETADATA, so a
// change of order here has to be made there too.
constexpr const char* kMediaRangeSql =
    "select Z_PK, ZFILESIZE AS file_size, ZMOVIEDURATION AS duration, ZMEDIAORIGIN AS origin, ZMEDIAURLDATE AS "
    "media_date, ZLATITUDE AS latitude, ZLONGITUDE AS longitude, ZAUTHORNAME AS author_name, ZTITLE AS title, "
    "ZMEDIALOCALPATH AS local_path, ZMEDIAURL AS url, ZVCARDNAME AS vcard_name, ZVCARDSTRING AS vcard_string, "
    "ZXMPPTHUMBPATH AS thumb_path, ZMEDIAKEY AS media_key, ZMETADATA AS media_data FROM ZWAMEDIAITEM WHERE Z_PK >= ? "
    "ORDER BY Z_PK LIMIT ?";
// Serves both as the alignment of a window's first key and as its row limit; GetMediaInfoById
// relies on the two being equal.
constexpr int64_t kMediaWindow = 10000;
constexpr const char* kOpusMime = "audio/ogg; codecs=opus";

// The order matches the cell numbers 0 to 7 set in InsertAndroidMessageProduct.
const std::vector<const char*> kProductColumns = {"message_row_id", "business_owner_jid", "product_id",
                                                  "title",          "description",        "currency_code",
                                                  "amount_1000",    "product_image_count"};

// Keeps the low 32 bits, so 4294967297 becomes 1. Timestamps and the media size are written
// without it because they can exceed that range.
int32_t Low32(int64_t value) { return static_cast<int32_t>(value); }

void IntOrNull(TableCells& cells, size_t column, int64_t value, bool nullIfZero) {
    if (nullIfZero && value == 0)
        cells.SetNull(column);
    else
        cells.SetInt(column, value);
}

bool IsEmptyRow(const SQLite3Row& row) {
    return row.texts.empty() && row.ints.empty() && row.reals.empty() && row.blobs.empty();
}

bool IsFile(const std::string& path) {
    std::filesystem::path fsPath;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    return !path.empty() && TryMakeFsPath(path, fsPath) && std::filesystem::is_regular_file(fsPath, ec);
}

// The stored copy of "Message/" + relative path; empty without a manifest or a row.
uint32_t FindStoredCopy(BackupFiles& backup, const std::string& relativePath, std::string& path) {
    path.clear();
    if (!backup.manifest || relativePath.empty()) return ResultCode::kSuccess;
    const uint32_t rc = GetFileIdByRelativePath(*backup.manifest, backup.lookup, relativePath, backup.folder,
                                                kIosMessageFolder, backup.layout, &path);
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS("GetFileIdByRelativePath", LogLevel::kError,
                       "Query failed! sql:{Files}, Sqlite3(ios_manifest_db) error message:{%s}",
                       backup.manifest->GetErrorMessage().c_str());
        // The lookup may have written to `path` before failing, and callers take a non-empty path
        // as a hit.
        path.clear();
    }
    return rc;
}

}  // namespace

// Cell numbers follow the order of MessageColumns(), so a column added or moved there shifts the
// numbers here. A value the row lacks is not an error at this point. Success alone does not mean a
// row was added; callers check the writer's Changes() for that.
uint32_t InsertAndroidMessage(TableWriter& writer, const SQLite3Row& row, bool keepZeroRecipients) {
    const std::vector<const char*>& columns = MessageColumns();
    TableCells cells(columns.size());
    cells.SetText(0, row.GetText("key_remote_jid"));
    cells.SetInt(1, Low32(row.GetInt64("key_from_me")));
    cells.SetText(2, row.GetText("key_id"));
    cells.SetInt(3, Low32(row.GetInt64("status")));
    cells.SetInt(4, Low32(row.GetInt64("needs_push")));
    TextOrNull(cells, 5, row.GetText("data"));
    cells.SetInt(6, row.GetInt64("timestamp"));
    TextOrNull(cells, 7, row.GetText("media_url"));
    TextOrNull(cells, 8, row.GetText("media_mime_type"));
    TextOrNull(cells, 9, row.GetText("media_wa_type"));
    cells.SetInt(10, row.GetInt64("media_size"));
    TextOrNull(cells, 11, row.GetText("media_name"));
    TextOrNull(cells, 12, row.GetText("media_hash"));
    cells.SetInt(13, Low32(row.GetInt64("media_duration")));
    cells.SetInt(14, Low32(row.GetInt64("origin")));
    cells.SetDouble(15, row.GetDouble("latitude"));
    cells.SetDouble(16, row.GetDouble("longitude"));
    BlobOrNull(cells, 17, row.GetBlob("thumb_image"));
    TextOrNull(cells, 18, row.GetText("remote_resource"));
    cells.SetInt(19, row.GetInt64("received_timestamp"));
    cells.SetInt(20, row.GetInt64("send_timestamp"));
    cells.SetInt(21, row.GetInt64("receipt_server_timestamp"));
    IntOrNull(cells, 22, row.GetInt64("receipt_device_timestamp"), true);
    BlobOrNull(cells, 23, row.GetBlob("raw_data"));
    // With keepZeroRecipients false, a count of 0 is written as NULL; with true, it stays 0. Quote
    // copies pass false.
    IntOrNull(cells, 24, Low32(row.GetInt64("recipient_count")), !keepZeroRecipients);
    TextOrNull(cells, 25, row.GetText("media_caption"));
    TextOrNull(cells, 26, row.GetText("mentioned_jids"));
    cells.SetInt(27, Low32(row.GetInt64("quoted_row_id")));
    IntOrNull(cells, 28, Low32(row.GetInt64("starred")), true);
    cells.SetInt(29, Low32(row.GetInt64("forwarded")));
    // Named by its chat and key: its other values carry the message itself.
    return writer.Insert(columns, cells, [&] {
        return "\nkey_remote_jid:{" + row.GetText("key_remote_jid") + "} key_id:{" + row.GetText("key_id") + "}";
    });
}

SQLite3Row SelectQuotedAndroidMessage(SQLite3Wrapper& android, SQLite3Statement& lookup, const SQLite3Row& row) {
    if (!android.KeepPrepared(lookup, kQuotedLookupSql)) return SQLite3Row();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binds.
    lookup.Reset();
    if (!SqlOk(lookup.BindText(1, row.GetText("quoted_msg_jid"))) ||
        !SqlOk(lookup.BindText(2, row.GetText("quoted_msg_key_id"))))
        return SQLite3Row();
    SQLite3Row found;
    if (lookup.Next() == StepOutcome::kRow) found = lookup.GetRow();
    // Only the first match is used. Resetting ends the read on the messages table, which would
    // otherwise stay open while rows are being written; `found` already holds the values.
    lookup.Reset();
    return found;
}

// Only messages already written can be found, so the order in which messages are converted decides
// which quotes resolve. A quote without a match is no failure: the message keeps its row, with no
// quoted_row_id set here.
uint32_t ConvertMsgHasQuote(AndroidWriters& android, SQLite3Statement& lookup, SQLite3Row& row, int64_t& copyRowId) {
    copyRowId = 0;
    if (row.GetText("quoted_msg_key_id").empty()) return ResultCode::kSuccess;
    SQLite3Row quoted = SelectQuotedAndroidMessage(android.db, lookup, row);
    if (IsEmptyRow(quoted)) {
        // The second try looks in the message's own chat, for quotes whose stored JID is not the
        // chat the message was written under. The row keeps this replaced JID afterwards.
        row.PutText("quoted_msg_jid", row.GetText("key_remote_jid"));
        quoted = SelectQuotedAndroidMessage(android.db, lookup, row);
        if (IsEmptyRow(quoted)) return ResultCode::kSuccess;
    }
    const uint32_t rc = InsertAndroidMessage(android.quotes, quoted, false);
    if (rc != ResultCode::kSuccess) return rc;
    // Without this check, a copy that was not inserted would leave LastRowId() at an earlier
    // insert, and the message would point to someone else's quote.
    if (android.quotes.Changes() != 1) return ResultCode::kSuccess;
    copyRowId = android.quotes.LastRowId();
    row.PutInt64("quoted_row_id", Low32(copyRowId));
    return ResultCode::kSuccess;
}

uint32_t InsertAndroidMessageProduct(AndroidWriters& android, const SQLite3Row& row, int64_t messageRowId,
                                     JidRowIds& jidRowIds) {
    // Stays 0 when the product names no owner, or when no id is known for the owner after the
    // insert.
    int64_t owner = 0;
    const std::string ownerJid = row.GetText("business_owner_jid");
    if (!ownerJid.empty()) {
        // An owner seen before reuses its id, so many products of one business share a single JID
        // row. The insert is expected to enter the new id in `jidRowIds`, which is why the map is
        // searched again below.
        if (!jidRowIds.count(ownerJid)) {
            const uint32_t rc = InsertAndroidJidRecord(android, BuildJidRow(ownerJid), jidRowIds);
            if (rc != ResultCode::kSuccess) return rc;
        }
        auto found = jidRowIds.find(ownerJid);
        if (found != jidRowIds.end()) owner = found->second;
    }
    TableCells cells(kProductColumns.size());
    cells.SetInt(0, messageRowId);
    cells.SetInt(1, owner);
    cells.SetText(2, row.GetText("product_id"));
    cells.SetText(3, row.GetText("product_title"));
    TextOrNull(cells, 4, row.GetText("product_description"));
    cells.SetText(5, row.GetText("product_currency_code"));
    cells.SetInt(6, row.GetInt64("product_amount_1000"));
    cells.SetInt(7, row.GetInt64("product_image_count"));
    return android.products.Insert(kProductColumns, cells,
                                   [&] { return "\nkey_id:{" + row.GetText("key_id") + "}"; });
}

uint32_t GetMediaInfoByIdRange(SQLite3Wrapper& ios, int64_t start, int64_t limit, MediaItemCache& cache) {
    static const char* const kName = "GetMediaInfoByIdRange";
    SQLite3Statement query = ios.CreateStatement(kMediaRangeSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, ios, kMediaRangeSql);
    if (!SqlOk(query.BindInt64(1, start)) || !SqlOk(query.BindInt64(2, limit))) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
        return ResultCode::kBindFailed;
    }
    // Rows gather in a separate map that replaces `cache` only after a full read, so an error
    // leaves the previous window intact.
    MediaItemCache window;
    // A window cut short by a damaged store would leave its later media
    // items out: the read fails the conversion instead.
    const uint32_t read = ForEachRow(query, [&window](SQLite3Statement& row) {
        SQLite3Row media;
        const int64_t key = row.GetColumnInt(0);
        media.PutInt64("file_size", row.ColumnInt64(1));
        media.PutInt64("duration", row.ColumnInt64(2));
        media.PutInt64("origin", row.ColumnInt64(3));
        media.PutDouble("media_date", row.ColumnDouble(4));
        media.PutDouble("latitude", row.ColumnDouble(5));
        media.PutDouble("longitude", row.ColumnDouble(6));
        media.PutText("author_name", row.ColumnText(7));
        media.PutText("title", row.ColumnText(8));
        media.PutText("local_path", row.ColumnText(9));
        media.PutText("url", row.ColumnText(10));
        media.PutText("vcard_name", row.ColumnText(11));
        media.PutText("vcard_string", row.ColumnText(12));
        media.PutText("thumb_path", row.ColumnText(13));
        media.PutBlob("media_key", row.ColumnBlob(14));
        media.PutBlob("media_data", row.ColumnBlob(15));
        // Done while the window is filled, so whatever comes out of the cache already has relative
        // paths.
        if (HasRootedMediaPath(media)) NormalizeMediaItemPaths(media);
        window.emplace(key, std::move(media));
    }, [&] { return QueryFailed(kName, ios, kMediaRangeSql); });
    if (read != ResultCode::kSuccess) return read;
    cache = std::move(window);
    return ResultCode::kSuccess;
}

uint32_t GetMediaInfoById(SQLite3Wrapper& ios, int64_t key, MediaItemCache& cache, SQLite3Row& media) {
    auto found = cache.find(key);
    if (found == cache.end()) {
        // Rounds down to a multiple of the window: key 23456 gives 20000. Keys are unique, so
        // 10000 rows from there on reach at least key 29999 or the end of the table, and gaps
        // between keys cannot push the wanted one out.
        const int64_t start = static_cast<int64_t>(static_cast<uint64_t>(key) / kMediaWindow * kMediaWindow);
        const uint32_t rc = GetMediaInfoByIdRange(ios, start, kMediaWindow, cache);
        if (rc != ResultCode::kSuccess) return rc;
        // The cache was replaced, so the old iterator is no longer valid and the key is searched
        // anew. If it is still absent, the store has no such item.
        found = cache.find(key);
    }
    // Copied out, so the caller's row outlives the next change of window.
    if (found != cache.end()) media = found->second;
    return ResultCode::kSuccess;
}

bool HasRootedMediaPath(const SQLite3Row& media) {
    const std::string local = media.GetText("local_path");
    const std::string thumb = media.GetText("thumb_path");
    return (!local.empty() && local[0] == '/') || (!thumb.empty() && thumb[0] == '/');
}

void NormalizeMediaItemPaths(SQLite3Row& media) {
    for (const char* key : {"local_path", "thumb_path"}) {
        const std::string path = media.GetText(key);
        // One slash is removed: "/Media/x/a.opus" becomes "Media/x/a.opus". FindStoredCopy puts
        // the message folder in front, so the path has to be relative.
        if (!path.empty() && path[0] == '/') media.PutText(key, path.substr(1));
    }
    // For a media file, vcard_string carries the MIME type; a value already present is left alone.
    if (media.GetText("vcard_string").empty() && GetFileExtension(media.GetText("local_path")) == ".opus")
        media.PutText("vcard_string", kOpusMime);
}

uint32_t LoadThumbFromBackup(BackupFiles& backup, const SQLite3Row& media, const SQLite3Row& message,
                             std::vector<char>& thumbnail) {
    thumbnail.clear();
    // An index of 0 or less means the message has no media item, so there is nothing to look up.
    if (message.GetInt64("media_index") <= 0) return ResultCode::kSuccess;
    std::string path;
    const uint32_t rc = FindStoredCopy(backup, media.GetText("thumb_path"), path);
    if (rc != ResultCode::kSuccess) return rc;
    // The manifest may list a file whose stored copy is absent from the folder; the thumbnail then
    // stays empty and the result is still success.
    if (IsFile(path)) thumbnail = ReadFileToBytes(path);
    return ResultCode::kSuccess;
}

uint32_t GetMediaBackupPath(BackupFiles& backup, const SQLite3Row& message, const SQLite3Row& media,
                            std::string& path) {
    path.clear();
    const std::string local = media.GetText("local_path");
    // A bare file name such as "a.jpg", or a message without a date, yields an empty path and
    // success. Unlike the thumbnail, the returned path is not checked against the disk here.
    if (message.GetInt64("media_index") <= 0 || local.empty() || message.GetText("datetime").empty() ||
        local.find('/') == std::string::npos)
        return ResultCode::kSuccess;
    return FindStoredCopy(backup, local, path);
}

}  // namespace LegacyIos2An
