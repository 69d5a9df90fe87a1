/*
 * Decides where a media file goes on the Android device and builds the binary cells that go with a
 * message row. The path functions turn the media and message rows into a relative path and then
 * into an entry for the host's copy list. The blob functions fetch a template of sufficient length
 * from TemplateSource and pass it on with the row's values, returning an empty vector when the
 * template is too short. The small tests on message rows only read their fields.
 */
#include "custom_src/legacy_ios2an/MediaPaths.h"

#include <filesystem>
#include <system_error>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/Sha1.h"
#include "common/StringUtils.h"
#include "custom_src/legacy_ios2an/MessageKinds.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/android/AnLegacyRowBlobs.h"
#include "custom_src/whatsapp/android/AnTextRules.h"

namespace LegacyIos2An {

namespace {

// Counted in UTF-16 units. A link that starts beyond this point is not found, which bounds the
// work on very long texts.
constexpr size_t kLinkTestLength = 4096;
constexpr const char* kOpusMime = "audio/ogg; codecs=opus";

// Only images and voice notes are divided by month, and types without a case of their own go to
// Documents. With `business` set, type 2 gives "WhatsApp Business Video".
std::string MediaFolder(int64_t type, bool business, const std::string& month) {
    const std::string prefix = std::string("WhatsApp ") + (business ? "Business " : "");
    switch (type) {
    case 1:
    case 26:
        return prefix + "Images/" + month;
    case 2:
        return prefix + "Video";
    case 3:
        return prefix + "Voice Notes/" + month;
    case 11:
        return prefix + "Animated Gifs";
    case 15:
        return prefix + "Stickers";
    default:
        return prefix + "Documents";
    }
}

// The result is the template up to the offset, one length byte, the text, and the template's last
// ten bytes; whatever lay between is dropped. At offset 378 a text of 5 bytes gives 378 + 1 + 5 +
// 10 = 394 bytes. A text over 255 bytes does not fit the length byte and gives an empty result, as
// does a template shorter than the offset.
std::vector<char> SpliceTextAt(size_t offset, const std::vector<char>& templateBytes, const std::string& text) {
    constexpr size_t kTail = 10;
    if (templateBytes.size() < offset || text.size() > 0xFF) return {};
    std::vector<char> out(templateBytes.begin(), templateBytes.begin() + static_cast<std::ptrdiff_t>(offset));
    out.push_back(static_cast<char>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    // The offset is above ten, so the tail lies within the template.
    out.insert(out.end(), templateBytes.end() - static_cast<std::ptrdiff_t>(kTail), templateBytes.end());
    return out;
}

}  // namespace

// An empty result means there is no file to place, and AddMediaRestoreEntry then adds nothing. A
// type 2 message sent by the user gives "Media/WhatsApp Video/Sent/" and the file name.
std::string AndroidMediaRelativePath(const SQLite3Row& media, const SQLite3Row& message, std::string& authorName,
                                     bool business) {
    static const char* const kName = "AndroidMediaRelativePath";
    // Set before the first return, so the caller gets the author even when the media has no local
    // file.
    authorName = media.GetText("author_name");
    const std::string localPath = media.GetText("local_path");
    if (localPath.empty()) return std::string();
    const int64_t type = message.GetInt64("type");
    std::string name = GetSha1HexString(localPath) + GetFileExtension(localPath);
    // Type 15 drops the hashed name and takes the one in vcard_name, always with the extension
    // ".enc".
    if (type == 15) name = media.GetText("vcard_name") + ".enc";
    const std::string folder = MediaFolder(type, business, message.GetText("datetime"));
    const std::string path =
        "Media/" + folder + (message.GetInt64("is_from_me") != 0 ? "/Sent/" : "/") + name;
    // The name comes from the store's texts: it must not lead out of the media folder.
    if (!IsSafeRelativePath(path)) {
        FW_LOG_AS(kName, LogLevel::kWarning, "Media path {%s} would leave the media folder: the file is left out",
                  path.c_str());
        return std::string();
    }
    return path;
}

// Adds an entry only for a regular file that exists at this moment. A path ending in a separator
// is a folder and is dropped early, and the error_code form keeps a failed file check from
// throwing.
void AddMediaRestoreEntry(const std::string& localPath, const std::string& relativePath, MediaRestoreList& list,
                          bool business) {
    if (localPath.empty() || relativePath.empty()) return;
    const char last = localPath.back();
    if (last == '\\' || last == '/') return;
    std::filesystem::path path;
    std::error_code ec;
    if (!TryMakeFsPath(localPath, path) || !std::filesystem::is_regular_file(path, ec)) return;
    list.push_back({localPath, std::string(business ? kAndroidBusinessRoot : kAndroidWhatsappRoot) + relativePath});
}

bool ContainsUrl(const std::u16string& text) {
    return AnTextRules::ContainsUrl(text.size() > kLinkTestLength ? text.substr(0, kLinkTestLength) : text);
}

bool IsGroupCreationEvent(const SQLite3Row& message) {
    return message.GetInt64("group_event") == 12 && message.GetInt64("type") == 6;
}

bool IsEndToEndNotice(const SQLite3Row& message) {
    return message.GetInt64("group_event") == 2 && message.GetInt64("type") == 10;
}

std::vector<char> SerializeJavaString(const SQLite3Row& message) {
    return AnLegacyRowBlobs::BuildJavaStringBlob(message.GetText("text"));
}

std::vector<char> BuildTextListBlob(TemplateSource& templates, const std::vector<std::string>& texts) {
    const std::vector<char>* multcard = templates.Get("multcard", kListTemplateMinimum);
    return multcard ? AnLegacyRowBlobs::BuildStringListBlob(*multcard, texts) : std::vector<char>();
}

std::vector<char> BuildKeyedTextListBlob(TemplateSource& templates, const std::map<int32_t, std::string>& members) {
    // Checked before the template is fetched, so a list without members causes no warning about a
    // short template.
    if (members.empty()) return {};
    const std::vector<char>* broadcast = templates.Get("broadcast", kListTemplateMinimum);
    if (!broadcast) return {};
    std::map<std::string, int32_t> recipients;
    // Turns the map around, from JID to member key. Members come in ascending key order and
    // emplace keeps the first, so a JID held by keys 4 and 9 appears once, with 4.
    for (const auto& member : members) recipients.emplace(member.second, member.first);
    return AnLegacyRowBlobs::BuildBroadcastBlob(*broadcast, recipients);
}

std::vector<char> BuildVcardListBlob(TemplateSource& templates, const SQLite3Row& media) {
    // Every card whole, headed by the number of cards that follow.
    return BuildTextListBlob(templates, SplitVCards(media.GetText("vcard_string")));
}

// Fills the values from both rows: size, place and metadata from the media row, type and date from
// the message row.
std::vector<char> BuildMediaDataBlob(TemplateSource& templates, const std::string& relativePath,
                                     const SQLite3Row& media, const SQLite3Row& message) {
    const std::vector<char>* mediaNew = templates.Get("media_new", kMediaTemplateMinimum);
    if (!mediaNew) return {};
    const int64_t type = message.GetInt64("type");
    // For this message type vcard_string is compared with a MIME type. A type 3 message with
    // exactly the Opus text gets file size 0, while other audio keeps its real size.
    const bool voiceNote = type == 3 && media.GetText("vcard_string") == kOpusMime;
    AnLegacyRowBlobs::MediaThumbValues values;
    values.metadata = media.GetBlob("media_data");
    values.fileSize = voiceNote ? 0 : media.GetInt64("file_size");
    values.latitude = media.GetDouble("latitude");
    values.longitude = media.GetDouble("longitude");
    values.timeMs = AppleTimeToUnixMs(message.GetDouble("message_date"));
    values.picture = type == 1 || type == 2 || type == 11;
    // Covers the picture types 1, 2 and 11 and also type 15, for which `picture` itself stays
    // false.
    values.flag = values.picture || type == 15;
    return AnLegacyRowBlobs::BuildMediaThumbBlob(*mediaNew, relativePath, values);
}

// Needs only the media key from the row. A short template gives an empty blob.
std::vector<char> BuildUndownloadedMediaBlob(TemplateSource& templates, const SQLite3Row& media) {
    const std::vector<char>* undownload = templates.Get("undownload", kUndownloadTemplateMinimum);
    return undownload ? AnLegacyRowBlobs::BuildUndownloadedThumbBlob(*undownload, media.GetBlob("media_key"))
                      : std::vector<char>();
}

// This function and the next differ only in the offset, which belongs to the layout of one
// template each, so a template must be passed to the function for its own layout.
std::vector<char> SpliceTextIntoTemplate378(const std::vector<char>& templateBytes, const std::string& text) {
    return SpliceTextAt(378, templateBytes, text);
}

std::vector<char> SpliceTextIntoTemplate415(const std::vector<char>& templateBytes, const std::string& text) {
    return SpliceTextAt(415, templateBytes, text);
}

}  // namespace LegacyIos2An
