// The detail tables of one batch ("message_media", "message_text",
// "message_location", "message_vcard", "message_system",
// "message_system_chat_participant") and the Android media path of a message.
#include <cctype>
#include <set>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/Sha1.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

namespace {

// Gives Insert a short text that names the row by its message, for example "[42]" for row id 42.
std::string RowIdDetail(int32_t id) { return "[" + std::to_string(id) + "]"; }

}  // namespace

// Writes one "message_media" row for each message collected in media_messages. The column names
// are fixed once before the loop and the cells are then addressed by position, so no names are
// built or looked up by this loop. The list is emptied only after a successful commit; an error on
// the way returns with the list still filled.
uint32_t WhatsappAnConvertAlgorithm::ConvertMediaItem() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMediaItem";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, kAnTableMessageMedia, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    // These columns are NULL in all rows. They must come first in the name list, because the loop
    // below nulls positions 0 to kNulls - 1 without looking at names.
    static const char* const kNullColumns[] = {
        "autotransfer_retry_enabled", "multicast_id", "media_job_uuid", "suspicious_content", "trim_from",
        "trim_to", "face_x", "face_y", "media_key_timestamp", "has_streaming_sidecar", "gif_attribution",
        "thumbnail_height_width_ratio", "direct_path", "first_scan_sidecar", "first_scan_length", "page_count",
        "enc_file_hash", "partial_media_hash", "partial_media_enc_hash", "is_animated_sticker",
        "original_file_hash", "mute_video", "media_upload_handle"};
    constexpr size_t kNulls = sizeof kNullColumns / sizeof kNullColumns[0];
    // Positions of the filled columns, counted on from the null ones: with 23 null columns kRowId
    // is 23, kChat 24 and kCaption 38. A column added to the null list shifts them without further
    // edits.
    enum : size_t {
        kRowId = kNulls, kChat, kTransferred, kTranscoded, kFilePath, kFileSize, kMediaKey, kWidth, kHeight, kUrl,
        kMime, kFileLength, kMediaName, kFileHash, kDuration, kCaption, kCount
    };
    std::vector<std::string> names(kNullColumns, kNullColumns + kNulls);
    // The order here must match the enum above name for name. Nothing checks it, and a swapped
    // pair would put values under the wrong column.
    for (const char* name : {"message_row_id", "chat_row_id", "transferred", "transcoded", "file_path", "file_size",
                             "media_key", "width", "height", "message_url", "mime_type", "file_length",
                             "media_name", "file_hash", "media_duration", "media_caption"})
        names.push_back(name);
    TableCells row(std::move(names));
    for (const auto& msg : media_messages) {
        const auto& media = msg->media;
        // One row object serves the whole loop, so it is cleared and its null columns are set
        // again before the values of the next message go in.
        row.Clear();
        for (size_t column = 0; column < kNulls; ++column) row.SetNull(column);
        row.SetInt(kRowId, msg->sourceId);
        row.SetInt(kChat, msg->chatNumber);
        row.SetInt(kTransferred, 1);
        row.SetInt(kTranscoded, 1);
        row.SetText(kFilePath, media.androidFilePath);
        row.SetInt(kFileSize, media.fileSize);
        // The app fetches a file again with the bare key; the record holds it
        // in its key form.
        std::vector<char> key = _MediaKeyOfForm(media.mediaKey);
        // An empty key is stored as NULL, not as a blob of no bytes. That covers a message without
        // a key as well as a wrapped key of length zero.
        if (key.empty())
            row.SetNull(kMediaKey);
        else
            row.SetBlob(kMediaKey, std::move(key));
        // The reader keeps an image's width and height in these two fields.
        row.SetDouble(kWidth, media.longitude);
        row.SetDouble(kHeight, media.latitude);
        // A message without a URL gets NULL here, whereas ConvertMessageText stores its URL as
        // text even when it is empty.
        if (media.url.empty())
            row.SetNull(kUrl);
        else
            row.SetText(kUrl, media.url);
        row.SetText(kMime, media.mimeType);
        row.SetInt(kFileLength, media.fileSize);
        row.SetText(kMediaName, media.name);
        row.SetText(kFileHash, media.hash);
        row.SetInt(kDuration, media.duration);
        row.SetText(kCaption, media.caption);
        // The detail text is passed as a callable, so the string is built only if Insert asks for
        // it, not once per row.
        code = insert.Insert(row, [&msg] { return RowIdDetail(msg->sourceId); });
        if (code != ResultCode::kSuccess) return code;
    }
    code = insert.Commit();
    // Clearing before the commit has succeeded would drop the messages of a batch that was not
    // stored.
    if (code == ResultCode::kSuccess) media_messages.clear();
    return code;
}

// Writes one "message_text" row per message in text_messages, with the summary as the description
// and the media caption as the page title. As with the other detail tables, the list is let go
// only once the commit has succeeded.
uint32_t WhatsappAnConvertAlgorithm::ConvertMessageText() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMessageText";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, "message_text", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& msg : text_messages) {
        SQLite3Row row;
        row.SetInt64("message_row_id", msg->sourceId);
        row.SetText("description", msg->summary);
        row.SetText("page_title", msg->media.caption);
        row.SetText("url", msg->media.url);
        row.SetNull("font_style");
        row.SetNull("text_color");
        row.SetNull("background_color");
        row.SetNull("preview_type");
        row.SetInt64("invite_link_group_type", 0);
        row.SetNull("counter_abuse_token");
        code = insert.Insert(row, RowIdDetail(msg->sourceId));
        if (code != ResultCode::kSuccess) return code;
    }
    code = insert.Commit();
    if (code == ResultCode::kSuccess) text_messages.clear();
    return code;
}

// A location keeps its place name and address together in media.hash, parted by the first line
// feed. "Cafe\n1 Main St" leaves "Cafe" in hash and moves "1 Main St" to androidFilePath. Later
// line feeds stay in the address. A second call finds no line feed and changes nothing, so a
// message may pass through here again.
void WhatsappAnConvertAlgorithm::_SplitPlaceName(Msg& msg) {
    auto& media = msg.media;
    const size_t lineFeed = media.hash.find('\n');
    if (media.hash.empty() || lineFeed == std::string::npos) return;
    // The address has to be copied out before the resize below cuts it off. With nothing after the
    // line feed, androidFilePath keeps what it held.
    if (lineFeed + 1 < media.hash.size()) media.androidFilePath = media.hash.substr(lineFeed + 1);
    media.hash.resize(lineFeed);
}

uint32_t WhatsappAnConvertAlgorithm::ConvertMessageLocation() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMessageLocation";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, "message_location", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& msg : location_messages) {
        // This changes the message itself and must run before the name and address are read below,
        // otherwise both would end up in place_name.
        _SplitPlaceName(*msg);
        const auto& media = msg->media;
        SQLite3Row row;
        row.SetInt64("message_row_id", msg->sourceId);
        row.SetInt64("chat_row_id", msg->chatNumber);
        row.SetDouble("latitude", media.latitude);
        row.SetDouble("longitude", media.longitude);
        row.SetText("place_name", media.hash);
        row.SetText("place_address", media.androidFilePath);
        row.SetText("url", media.url);
        // For a location, duration and fileSize carry the live share's duration and its sequence
        // number, not the properties of a file.
        row.SetInt64("live_location_share_duration", media.duration);
        row.SetInt64("live_location_sequence_number", media.fileSize);
        row.SetNull("live_location_final_latitude");
        row.SetNull("live_location_final_longitude");
        row.SetNull("live_location_final_timestamp");
        row.SetNull("map_download_status");
        code = insert.Insert(row, RowIdDetail(msg->sourceId));
        if (code != ResultCode::kSuccess) return code;
    }
    code = insert.Commit();
    if (code == ResultCode::kSuccess) location_messages.clear();
    return code;
}

// Writes the cards of each message in vcard_messages to "message_vcard", one row per distinct
// card. A message with several cards therefore gets several rows with the same message_row_id.
uint32_t WhatsappAnConvertAlgorithm::ConvertMessageVcard() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMessageVcard";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, "message_vcard", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& msg : vcard_messages) {
        // For contact messages the mimeType field holds the card text, with several cards joined
        // by kVCardSeparator.
        const std::string& text = msg->media.mimeType;
        // A repeated card is written once; an empty text is one (empty) card.
        std::set<std::string> cards;
        if (text.empty())
            cards.insert(std::string());
        else
            for (auto& card : SplitString(text, kVCardSeparator)) cards.insert(std::move(card));
        // The set hands the cards out sorted by their text, so the rows do not follow the order
        // the cards had in the message.
        for (const auto& card : cards) {
            SQLite3Row row;
            row.SetNull("_id");
            row.SetInt64("message_row_id", msg->sourceId);
            row.SetText("vcard", card);
            code = insert.Insert(row, RowIdDetail(msg->sourceId));
            if (code != ResultCode::kSuccess) return code;
        }
    }
    code = insert.Commit();
    if (code == ResultCode::kSuccess) vcard_messages.clear();
    return code;
}

// Writes the action type of each system message. The entries are pairs of message row id and
// action type, collected beforehand in system_actions and dropped after the commit.
uint32_t WhatsappAnConvertAlgorithm::ConvertMessageSystem() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMessageSystem";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, "message_system", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& entry : system_actions) {
        SQLite3Row row;
        row.SetInt64("message_row_id", entry.first);
        row.SetInt64("action_type", entry.second);
        code = insert.Insert(row, RowIdDetail(entry.first));
        if (code != ResultCode::kSuccess) return code;
    }
    code = insert.Commit();
    if (code == ResultCode::kSuccess) system_actions.clear();
    return code;
}

// Links system messages to the people they concern. An entry pairs a message row id with a list of
// "jid" row ids and yields one row per id; an empty list yields no row.
uint32_t WhatsappAnConvertAlgorithm::ConvertMessageSystemChatParticipant() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertMessageSystemChatParticipant";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    TableWriter insert(data_manager->targetDb, kAnTableMessageSystemChatParticipant, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    for (const auto& entry : system_participants)
        for (int32_t jidRow : entry.second) {
            SQLite3Row row;
            row.SetInt64("message_row_id", entry.first);
            row.SetInt64("user_jid_row_id", jidRow);
            code = insert.Insert(row, RowIdDetail(entry.first));
            if (code != ResultCode::kSuccess) return code;
        }
    code = insert.Commit();
    if (code == ResultCode::kSuccess) system_participants.clear();
    return code;
}

// Unwraps a key stored as the byte 0x0A, a varint length and then the key bytes. For 0A 03 11 22
// 33 44 the result is 11 22 33, and bytes after the stated length are dropped. Input without that
// leading byte, or with a length that cannot be read or does not fit, comes back unchanged, so a
// bare key passes through.
std::vector<char> WhatsappAnConvertAlgorithm::_MediaKeyOfForm(const std::vector<char>& form) {
    if (form.empty() || form[0] != 0x0A) return form;
    size_t pos = 1;
    uint64_t length = 0;
    // The length is compared with the bytes that remain instead of being added to pos, because a
    // huge 64-bit length could wrap around in the sum and seem to fit.
    if (!_ReadVarint(form, pos, length) || length > form.size() - pos) return form;
    return std::vector<char>(form.begin() + static_cast<std::ptrdiff_t>(pos),
                             form.begin() + static_cast<std::ptrdiff_t>(pos + length));
}

// Returns the extension with its dot: "a.b/photo.jpg" gives ".jpg", "a.b/photo" gives an empty
// string and "clip.mp4:x" gives ".mp4". A name that ends in a dot gives just ".".
std::string WhatsappAnConvertAlgorithm::GetFileExtension(const std::string& path) {
    // Only the last component counts: a dot in a folder name would otherwise
    // carry the folders, separators included, into a file name.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    // The extension ends the file name on the phone: it keeps to letters,
    // digits, "-" and "_" (no stream or drive colon, no control byte).
    size_t end = dot + 1;
    while (end < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[end]);
        // isalnum follows the current locale and may accept bytes above 0x7F, so these are ruled
        // out separately. The cast to unsigned char is needed because a negative argument would be
        // undefined behaviour.
        if (!(std::isalnum(c) || c == '-' || c == '_') || c >= 0x80) break;
        ++end;
    }
    return name.substr(dot, end - dot);
}

// Builds the path below the media root under which a message's file is placed on the phone. A sent
// image of month "202401" becomes "Media/WhatsApp Images/202401/Sent/<hash>.jpg". The result
// depends only on the message's fields, so repeated calls agree. Without a local path it is empty,
// which _AddMessageMediaRestore takes as nothing to copy.
std::string WhatsappAnConvertAlgorithm::_GetAnMediaPath(const Msg& msg) const {
    const auto& media = msg.media;
    if (media.localPath.empty()) return std::string();
    // Kinds without a case below, such as 7 and 10, go to the documents folder without a month.
    const char* folder = "WhatsApp Documents";
    bool monthly = false;
    switch (media.mediaKind) {
    case 0:
    case 11:
        folder = "WhatsApp Images";
        monthly = true;
        break;
    case 1:
        folder = "WhatsApp Voice Notes";
        monthly = true;
        break;
    case 2:
        folder = "WhatsApp Video";
        break;
    case 8:
        folder = "WhatsApp Animated Gifs";
        break;
    case 9:
        folder = "WhatsApp Stickers";
        break;
    default:
        break;
    }
    // Written in one text: "Media/<folder>[/<month>][/Sent]/<name>".
    std::string path;
    // Only a size hint to avoid regrowth: a sent voice note needs 39 characters of folders, 40 hex
    // digits and its extension. A longer path still works.
    path.reserve(112);
    path += "Media/";
    path += folder;
    // The year-and-month folder is six digits the reader computes; anything
    // that is no single path component is left out rather than climb or split.
    if (monthly && IsSinglePathComponent(msg.dateText)) {
        path += '/';
        path += msg.dateText;
    }
    path += msg.fromMe != 0 ? "/Sent/" : "/";
    if (media.mediaKind == 9) {
        // Stickers are named by their hash; a hash that holds a separator (the
        // Base64 alphabet has "/") is hashed again into hex digits.
        path += IsSinglePathComponent(media.hash) ? media.hash : GetSha1HexString(media.hash);
        path += ".enc";
    } else {
        // The name comes from the path text, not from the file's content. Messages that refer to
        // the same local path get the same file name, and the original name does not reach the
        // phone.
        path += GetSha1HexString(media.localPath);
        path += GetFileExtension(media.localPath);
    }
    return path;
}
