// The media details of an Android message: the media, location, contact and
// thumbnail rows of the newer schema, the media columns and the serialized
// media object ("thumb_image") of the legacy one, the byte forms handed to the
// iOS writer, and the thumbnail files of link previews.
#include <algorithm>

#include "common/ByteUtils.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/MediaNames.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Row.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/android/AnRowColumns.h"
#include "custom_src/whatsapp/android/JavaMediaData.h"
#include "custom_src/whatsapp/android/WhatsappAnParserAlgorithm.h"

namespace {

// The storage class a column had in the row read (0 when it was NULL or absent).
int32_t TypeOf(const SQLite3Row& row, const std::string& name) {
    auto found = row.types.find(name);
    return found == row.types.end() ? 0 : found->second;
}

int64_t MediaWaType(const SQLite3Row& row) {
    if (TypeOf(row, "media_wa_type") == SqlType::kText) return ParseInt64OrZero(row.GetText("media_wa_type"));
    return row.GetInt64("media_wa_type");
}

// A REAL column that happens to hold an integer ("0") is read as that number.
double RealOf(const SQLite3Row& row, const std::string& name) {
    if (TypeOf(row, name) == SqlType::kInteger) return static_cast<double>(row.GetInt64(name));
    return row.GetDouble(name);
}

double RealOfColumn(const SQLite3Statement& stmt, int column) { return stmt.ColumnDouble(column); }

std::string TextOfColumn(const SQLite3Statement& stmt, int column) { return stmt.ColumnText(column); }

// First position of `pattern` in `bytes` at or after `from`; npos when absent.
size_t Find(const std::vector<char>& bytes, const std::string& pattern, size_t from = 0) {
    if (pattern.empty() || bytes.size() < pattern.size() || from > bytes.size() - pattern.size())
        return std::string::npos;
    auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                             pattern.end());
    return found == bytes.end() ? std::string::npos : static_cast<size_t>(found - bytes.begin());
}


}  // namespace

std::vector<char> WhatsappAnParserAlgorithm::_EncodeVarint(uint64_t value) { return EncodeVarint(value); }

int32_t WhatsappAnParserAlgorithm::_GetAnMediaKind(int32_t mediaWaType) {
    switch (mediaWaType) {
        case 1: case 25: return 0;
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 5;
        case 9: case 26: return 7;
        case 13: return 8;
        case 14: return 4;
        case 15: case 64: return 10;
        case 16: return 6;
        case 20: return 9;
        case 23: return 11;
        case 42: return 13;
        case 43: return 14;
        default: return 16;
    }
}

bool WhatsappAnParserAlgorithm::IsPlainFileName(const std::string& name) {
    // No separator of either platform (the colon names drives and streams on
    // the field platform) and no "." or ".." component.
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    return IsSafeRelativePath(name) && name != ".";
}

std::string WhatsappAnParserAlgorithm::_IosMediaPath(const std::string& name, const std::string& folder) {
    return data_manager->GetIOSMediaRelativePath(name, folder);
}

uint32_t WhatsappAnParserAlgorithm::_GetAnMediaInfo(Msg& msg, int64_t messageType) {
    Media& media = msg.media;
    std::vector<char> key;
    std::string directPath;
    if (const uint32_t code = _GetAnMediaInfoFromMsgMedia(msg, key, directPath)) return code;
    media.mediaKind = _GetAnMediaKind(static_cast<int32_t>(messageType));

    bool linkPreviewTest = false;
    switch (media.mediaKind) {
        case 0: case 2: case 8:
            _GetAnMediaKeyInfo(media, key, directPath);
            // An image's, a video's or a GIF's caption is the message's text;
            // the media name of such a file is the file's name.
            media.caption = msg.text;
            break;
        case 7: case 9: case 11:
            _GetAnMediaKeyInfo(media, key, directPath);
            break;
        case 1: {
            _GetAnMediaKeyInfo(media, key, directPath);
            // Voice notes are often stored without an extension; the iOS app
            // plays them by the ".mp3" one.
            // A voice note never downloaded has no file: no iOS path and no
            // list entry for it (a name made of ".mp3" alone would list a
            // file with nothing to copy).
            if (media.filePath.empty()) return ResultCode::kSuccess;
            std::string name = media.filePath;
            if (!AnMediaForms::HasExtensionLikeName(name)) name += ".mp3";
            media.localPath = _IosMediaPath(name, msg.chatJid);
            return ResultCode::kSuccess;
        }
        case 3:
            if (const uint32_t code = _GetAnVcard(msg.sourceId, media.data)) return code;
            msg.text = media.data;
            break;
        case 4: {
            std::string cards;
            if (const uint32_t code = _GetAnVcard(msg.sourceId, cards)) return code;
            media.rawData.assign(cards.begin(), cards.end());
            break;
        }
        case 5: case 6:
            // A live location keeps its place in the same row as a fixed one.
            if (const uint32_t code = _GetAnMediaInfoFromMsgLocation(media, msg.sourceId)) return code;
            break;
        case 13: case 14:
            _GetAnMediaKeyInfo(media, key, directPath);
            if (const uint32_t code = UnreadableOnly(_GetOnceMessageMedia(msg))) return code;
            linkPreviewTest = true;
            break;
        default:
            linkPreviewTest = true;
            break;
    }
    if (linkPreviewTest && msg.kind == 0 &&
        (!media.url.empty() || !media.caption.empty() || !media.name.empty())) {
        std::vector<char> thumbnail;
        if (const uint32_t code = _GetAnMediaInfoFromMsgThumbnail(thumbnail, msg.sourceId)) return code;
        _GetAnLinkPreview(msg, media, thumbnail);
    }
    _SetIosMediaPath(msg, media);
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgMedia(Msg& msg, std::vector<char>& key,
                                                               std::string& directPath) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgMedia";
    static const char* const kSql =
        "SELECT file_path, media_key, direct_path, file_length, media_duration, mime_type, file_hash, "
        "message_url, media_name FROM message_media WHERE message_row_id = ?";
    if (!media_stmt.Ready(data_manager->sourceDb, kSql)) return ResultCode::kSuccess;
    if (!media_keys_.MayHave(msg.sourceId)) return ResultCode::kSuccess;
    SQLite3Statement& statement = media_stmt.statement;
    statement.Reset();
    if (!SqlOk(statement.BindInt(1, msg.sourceId))) {
        statement.Reset();
        LogBindFailed(kName);
        return ResultCode::kSuccess;
    }
    SQLite3Statement& row = statement;
    switch (row.Next()) {
    case StepOutcome::kRow:
        break;
    case StepOutcome::kEnd:
        row.Reset();
        return ResultCode::kSuccess;
    case StepOutcome::kFailed: {
        const uint32_t code = LogQueryFailed(kName, data_manager->sourceDb);
        row.Reset();
        return code;
    }
    }
    // In the order the query names the columns.
    using AnRowColumns::Blob;
    using AnRowColumns::Int;
    using AnRowColumns::Text;
    Media& media = msg.media;
    media.filePath = Text(row, 0);
    key = Blob(row, 1);
    directPath = Text(row, 2);
    media.fileSize = Int(row, 3);
    media.duration = Int(row, 4);
    media.mimeType = Text(row, 5);
    media.hash = Text(row, 6);
    media.url = Text(row, 7);
    media.name = Text(row, 8);
    row.Reset();

    if (media.name.empty()) {
        std::string oldData;
        if (const uint32_t code = _GetAnValueChangeOldData(msg.sourceId, oldData)) return code;
        if (!oldData.empty()) media.name = oldData;
    }
    media.caption = media.name.empty() ? msg.text : media.name;
    return ResultCode::kSuccess;
}

void WhatsappAnParserAlgorithm::_GetAnMediaKeyInfo(Media& media, const std::vector<char>& key,
                                                  const std::string& directPath) {
    media.metadata = AnMediaForms::DirectPathForm(directPath);
    media.mediaKey = AnMediaForms::KeyForm(key);
}

uint32_t WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgLocation(Media& media, int32_t messageRowId) {
    if (!location_stmt.Ready(data_manager->sourceDb, "SELECT latitude, longitude, place_name, place_address, url FROM message_location "
                  "WHERE message_row_id = ?"))
        return ResultCode::kSuccess;
    SQLite3Statement& stmt = location_stmt.statement;
    stmt.Reset();
    stmt.BindInt(1, messageRowId);
    return _FirstRow(stmt, "WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgLocation",
                     [&media](const SQLite3Statement& row) {
                         media.latitude = RealOfColumn(row, 0);
                         media.longitude = RealOfColumn(row, 1);
                         media.name = TextOfColumn(row, 2) + "\n" + TextOfColumn(row, 3);
                         media.url = TextOfColumn(row, 4);
                     });
}

uint32_t WhatsappAnParserAlgorithm::_GetAnVcard(int32_t messageRowId, std::string& cards) {
    cards.clear();
    if (!vcard_stmt.Ready(data_manager->sourceDb, "SELECT vcard FROM message_vcard WHERE message_row_id = ? ORDER BY _id"))
        return ResultCode::kSuccess;
    SQLite3Statement& stmt = vcard_stmt.statement;
    stmt.Reset();
    stmt.BindInt(1, messageRowId);
    // The cards read before a failing step are not the message's all: the
    // message would go across with some of its contacts.
    const uint32_t read = ForEachRow(data_manager->sourceDb, stmt,
                                     [&cards](SQLite3Statement& row) { cards += TextOfColumn(row, 0); },
                                     "WhatsappAnParserAlgorithm::_GetAnVcard");
    stmt.Reset();
    return read;
}

uint32_t WhatsappAnParserAlgorithm::_GetAnValueChangeOldData(int32_t messageRowId, std::string& oldData) {
    oldData.clear();
    if (!value_change_stmt.Ready(data_manager->sourceDb, "SELECT old_data FROM message_system_value_change WHERE message_row_id = ?"))
        return ResultCode::kSuccess;
    SQLite3Statement& stmt = value_change_stmt.statement;
    stmt.Reset();
    stmt.BindInt(1, messageRowId);
    return _FirstRow(stmt, "WhatsappAnParserAlgorithm::_GetAnValueChangeOldData",
                     [&oldData](const SQLite3Statement& row) { oldData = TextOfColumn(row, 0); });
}

uint32_t WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgThumbnail(std::vector<char>& out, int32_t messageRowId) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMsgThumbnail";
    if (!thumbnail_stmt.Ready(data_manager->sourceDb, "SELECT thumbnail FROM message_thumbnail WHERE message_row_id = ?"))
        return ResultCode::kSuccess;
    SQLite3Statement& statement = thumbnail_stmt.statement;
    statement.Reset();
    if (!SqlOk(statement.BindInt(1, messageRowId))) {
        LogBindFailed(kName);
        statement.Reset();
        return ResultCode::kSuccess;
    }
    return _FirstRow(statement, kName, [&out](SQLite3Statement& row) { out = row.GetRow().GetBlob("thumbnail"); });
}

uint32_t WhatsappAnParserAlgorithm::_GetOnceMessageMedia(Msg& msg) {
    static const char* const kName = "WhatsappAnParserAlgorithm::_GetOnceMessageMedia";
    static const char* const kSql = "SELECT state FROM message_view_once_media WHERE message_row_id = ?";
    if (!view_once_stmt.Ready(data_manager->sourceDb, kSql, kName, "Search once message Failed")) return ResultCode::kPrepareFailed;
    SQLite3Statement& statement = view_once_stmt.statement;
    statement.Reset();
    if (!SqlOk(statement.BindInt(1, msg.sourceId))) return LogBindFailed(kName);
    return _FirstRow(statement, kName, [&msg](const SQLite3Statement& row) { msg.isViewOnce = row.ColumnInt64(0) == 1; });
}

int32_t WhatsappAnParserAlgorithm::_GetAnLinkPreview(Msg& msg, Media& media, const std::vector<char>& thumbnail) {
    media.metadata = AnMediaForms::LinkPreviewForm(msg.text, media.name);
    if (thumbnail.empty()) return 0;
    const size_t jpeg = Find(thumbnail, std::string("\xFF\xD8\xFF\xE0", 4));
    if (jpeg == std::string::npos) return -1;

    // The file is named by the message's key id, which comes from the store:
    // only a plain name is written, and only directly in the output folder.
    const std::string name = msg.keyId + ".thumb";
    std::string path;
    if (!IsPlainFileName(name) || !SafeJoinPath(data_manager->destinationFolder, name, path)) {
        FW_LOG_AS("WhatsappAnParserAlgorithm::_GetAnLinkPreview", LogLevel::kWarning,
                  "Skip link preview thumbnail, key id is no plain file name: msg_id(%d)", msg.sourceId);
        return 0;
    }
    const std::vector<char> bytes(thumbnail.begin() + static_cast<std::ptrdiff_t>(jpeg), thumbnail.end());
    // Without the file the iOS media list would name one that does not exist.
    // Written under its working name; the list names it where it will be.
    if (_WriteThumbnailFile(bytes, data_manager->outputs.Stage(path)) != 0) {
        data_manager->outputs.Unstage(path);
        return 0;
    }
    auto& entry = data_manager->thumbnailMap[WhatsappDataManager::ThumbnailKey(msg.chatJid, msg.fromMe, msg.keyId)];
    entry.ios_path = _IosMediaPath(path, msg.chatJid);
    entry.local_path = path;
    return 0;
}

int32_t WhatsappAnParserAlgorithm::_WriteThumbnailFile(const std::vector<char>& bytes, const std::string& path) {
    return WriteBytesToFile(bytes, path);
}

void WhatsappAnParserAlgorithm::_SetIosMediaPath(Msg& msg, Media& media) {
    if (media.filePath.empty() || !data_manager->FindChat(msg.chatJid, false)) return;
    media.localPath = _IosMediaPath(media.filePath, msg.chatJid);
    auto thumbnail = data_manager->thumbnailMap.find(WhatsappDataManager::ThumbnailKey(msg.chatJid, msg.fromMe, msg.keyId));
    if (thumbnail == data_manager->thumbnailMap.end()) return;
    // The thumbnail sits beside the media file, named by the first 36 digits
    // of the file's hash name.
    const size_t slash = media.localPath.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t cut = std::min(media.localPath.size(), start + 36);
    thumbnail->second.ios_path = media.localPath.substr(0, cut) + ".thumb";
}

bool WhatsappAnParserAlgorithm::_GetAnMediaInfoFromMessages(Msg& msg, const SQLite3Row& row) {
    Media& media = msg.media;
    const int32_t waType = static_cast<int32_t>(MediaWaType(row));
    media.fileSize = row.GetInt64("media_size");
    media.latitude = RealOf(row, "latitude");
    media.longitude = RealOf(row, "longitude");
    media.duration = row.GetInt64("media_duration");
    // The row's "origin" tells where the message came from (most texts have 1),
    // not what the iOS store means by a media origin (1: a live location): taken
    // over, it made fixed locations live and gave plain texts media items.
    // The media origin stays 0, as in the newer schema.
    media.mimeType = row.GetText("media_mime_type");
    media.hash = row.GetText("media_hash");
    media.mediaKind = _GetAnMediaKind(waType);
    media.url = row.GetText("media_url");
    media.caption = row.GetText("media_caption");
    media.name = row.GetText("media_name");

    static const int32_t kWithFile[] = {0, 1, 2, 7, 8, 9, 11};
    if (std::find(std::begin(kWithFile), std::end(kWithFile), media.mediaKind) != std::end(kWithFile)) {
        _GetAnMediaInfoFromThumbImage(media, row.GetBlob("thumb_image"));
    } else if (msg.kind == 0 && (!media.url.empty() || !media.caption.empty() || !media.name.empty())) {
        _GetAnLinkPreview(msg, media, row.GetBlob("thumb_image"));
    } else if (media.mediaKind == 3) {
        media.data = row.GetText("data");
    } else if (media.mediaKind == 4) {
        media.rawData = row.GetBlob("raw_data");
    }
    _SetIosMediaPath(msg, media);
    return true;
}

void WhatsappAnParserAlgorithm::_GetAnMediaInfoFromThumbImage(Media& media, const std::vector<char>& blob) {
    // The file path is data for the media list; it is never joined onto a
    // local folder here.
    if (blob.size() > 13) {
        const size_t start = Find(blob, "Media/WhatsApp");
        if (start != std::string::npos) {
            const size_t end = Find(blob, std::string("\x77\x02\x00", 3), start);
            if (end != std::string::npos) media.filePath.assign(blob.begin() + start, blob.begin() + end);
        }
    }
    if (blob.size() >= 3) {
        const size_t at = Find(blob, "/v/");
        if (at != std::string::npos && at >= 2) {
            const size_t length = (static_cast<size_t>(static_cast<uint8_t>(blob[at - 2])) << 8) |
                                  static_cast<size_t>(static_cast<uint8_t>(blob[at - 1]));
            if (at + length < blob.size())
                media.metadata = AnMediaForms::DirectPathForm(std::string(blob.begin() + at, blob.begin() + at + length));
        }
    }
    // The media key by its field: the object's other keys (cipher, HMAC,
    // reference) have the same length and stand beside it, and the reference
    // key last. Without a readable field the message keeps no key rather than
    // a wrong one, with which the file could not be fetched again.
    const std::optional<std::vector<char>> key = JavaMediaData::ByteArrayField(blob, "mediaKey");
    if (key && !key->empty()) media.mediaKey = AnMediaForms::KeyForm(*key);
}
