// The content metadata of the iOS LINE messages: for each kind of message the
// dictionary the app keeps in ZCONTENTMETADATA, as a keyed archive, and the
// columns the kind keeps elsewhere (a picture's size in ZLATITUDE and
// ZLONGITUDE, a location's place in ZTEXT, a sticker's id).
//
// Texts taken from a message go in as texts, or as UTF-16 texts where the app
// keeps UTF-16; fixed texts of the app's own go in as constants, which the
// archive keeps apart from a message's text of the same characters.
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/JsonHelpers.h"
#include "common/StringUtils.h"
#include "common/TextEncoding.h"
#include "custom_src/line/IosLineDataConverter.h"
#include "plist/KeyedArchive.h"

namespace {

using Plist::Dictionary;

constexpr char kRecordSeparator = '\x1e';

std::u16string Utf16(const std::string& text) { return Utf8ToUtf16SkipInvalid(text); }

void StoreArchive(TableCells& row, DictionaryArchive& archive) {
    std::vector<char> bytes;
    archive.Write(bytes);
    row.SetBlob(IosLineDataConverter::kZContentMetadata, std::move(bytes));
}

void StoreArchive(TableCells& row, Dictionary&& dict) {
    std::vector<char> bytes;
    BuildKeyedArchivePlist(std::move(dict), bytes);
    row.SetBlob(IosLineDataConverter::kZContentMetadata, std::move(bytes));
}

// JSON of a message parameter; null when it is empty or does not parse.
Json::Value ParseParameterJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    if (text.empty() || !ParseJsonFromString(text, &value, &errors)) return Json::Value();
    return value;
}

// A member of a JSON object as text; empty when it is missing, is no scalar
// or `value` is no object.
std::string Member(const Json::Value& value, const char* key) {
    if (!value.isObject()) return std::string();
    const Json::Value* member = value.find(key, key + std::strlen(key));
    if (!member || member->isNull() || member->isArray() || member->isObject()) return std::string();
    return member->asString();
}

// The members of a picture's media information, read as ParseParameterJson
// and Member read them. The app writes a flat object of plain texts, whole
// numbers and booleans: such a text is read here at once; anything else (an
// escape, a real, a nested value, a repeated key, a comment, a byte that is
// no printable ASCII) goes to the JSON reader, as every text did before.
class MediaInfo {
public:
    explicit MediaInfo(const std::string& text) : text_(text) {
        if (!ReadFlat()) {
            members_.clear();
            json_ = ParseParameterJson(text);
            flat_ = false;
        }
    }

    // Valid until the next Get: the archive copies it in at once.
    std::string_view Get(std::string_view key) {
        if (!flat_) {
            held_ = Member(json_, std::string(key).c_str());
            return held_;
        }
        for (const auto& member : members_)
            if (member.first == key) return member.second;
        return std::string_view();
    }

private:
    static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void SkipSpace() {
        while (at_ < text_.size() && Space(text_[at_])) ++at_;
    }
    bool Next(char c) {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool Word(std::string_view word) {
        if (text_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }
    bool String(std::string_view& out) {
        if (!Next('"')) return false;
        const size_t start = at_;
        for (; at_ < text_.size() && text_[at_] != '"'; ++at_) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
        }
        if (at_ >= text_.size()) return false;
        out = std::string_view(text_).substr(start, at_ - start);
        ++at_;
        return true;
    }
    // A whole number as the reader writes it back: no sign of zero, no
    // leading zero, at most 18 digits.
    bool Number(std::string_view& out) {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const size_t count = at_ - digits;
        if (count == 0 || count > 18 || (text_[digits] == '0' && (count > 1 || digits != start))) return false;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        out = std::string_view(text_).substr(start, at_ - start);
        return true;
    }
    bool Value(std::string_view& out) {
        SkipSpace();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return String(out);
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        out = std::string_view();
        if (Word("null")) return true;
        if (Word("true")) return (out = "true"), true;
        if (Word("false")) return (out = "false"), true;
        return false;
    }
    bool ReadFlat() {
        if (text_.empty()) return true;  // no members, as for a text that does not parse
        if (!Next('{')) return false;
        if (!Next('}')) {
            do {
                std::string_view key, value;
                if (!String(key) || !Next(':') || !Value(value)) return false;
                for (const auto& member : members_)
                    if (member.first == key) return false;
                members_.emplace_back(key, value);
            } while (Next(','));
            if (!Next('}')) return false;
        }
        SkipSpace();
        return at_ == text_.size();
    }

    const std::string& text_;
    size_t at_ = 0;
    bool flat_ = true;
    std::vector<std::pair<std::string_view, std::string_view>> members_;
    Json::Value json_;
    std::string held_;
};

// "true" in any case.
bool IsTrue(std::string_view text) {
    constexpr std::string_view kTrue = "true";
    return text.size() == kTrue.size() && std::equal(text.begin(), text.end(), kTrue.begin(), [](char c, char t) {
               return std::tolower(static_cast<unsigned char>(c)) == t;
           });
}

std::string ValueOf(const LineData::MsgParameter& params, const char* key) {
    auto found = params.values.find(key);
    return found == params.values.end() ? std::string() : found->second;
}

// The server id of the message a reply answers; empty for no reply.
std::string ReplyOriginalId(const LineData::Msg& msg) {
    static const std::string kKey = "message_relation_server_message_id";
    auto found = msg.params.values.find(kKey);
    return found == msg.params.values.end() ? std::string() : found->second;
}

// The metadata of a video or a location: the index of its thumbnail.
void StoreThumbnailIndex(TableCells& row, DictionaryArchive& archive) {
    archive.Clear();
    archive.Int32("_thumbnailDataIndex", 1);
    StoreArchive(row, archive);
}

}  // namespace

void IosLineDataConverter::_ConvertContentMetadata(TableCells& row, const LineData::Msg& msg) const {
    switch (msg.content_type) {
        case 0: return _ConvertTextMetadata(row, msg);
        case 1: return _ConvertImageMetadata(row, msg);
        case 2: return _ConvertVideoMetadata(row, msg);
        case 3: return _ConvertAudioMetadata(row, msg);
        case 4: return _ConvertStickerMetadata(row, msg);
        case 5: return _ConvertContactMetadata(row, msg);
        case 6: return _ConvertFileMetadata(row, msg);
        case 7: return _ConvertLocationMetadata(row, msg);
        case 8: return _ConvertChatEventMetadata(row, msg);
        case 9: return _ConvertCallMetadata(row, msg);
        case 10: return _ConvertHtmlMetadata(row, msg);
        case 11: return _ConvertFlexMetadata(row, msg);
        case 14: return _ConvertPostMetadata(row, msg);
        case 15: return _ConvertRichMetadata(row, msg);
        default: return;
    }
}

void IosLineDataConverter::_ConvertTextMetadata(TableCells& row, const LineData::Msg& msg) const {
    // Most texts carry no parameters, and so neither a mention nor a reply.
    if (msg.params.mention.empty() && msg.params.values.empty()) return;
    Dictionary dict;
    _AddMentionMetadata(msg, dict);
    _AddReplyMetadata(msg, dict);
    if (!dict.empty()) StoreArchive(row, std::move(dict));
}

void IosLineDataConverter::_ConvertImageMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    row.SetInt(kZLatitude, msg.image_width);
    row.SetInt(kZLongitude, msg.image_height);
    MediaInfo info(p.media_content_info);
    // Written straight from its values: the one archive most histories hold
    // by the hundred thousand.
    DictionaryArchive& archive = archive_;
    archive.Clear();
    archive.Int32("_thumbnailDataIndex", 1);
    archive.Open("OBS_CONTENT_INFO");
    archive.Text("category", info.Get("category"));
    archive.Bool("animated", IsTrue(info.Get("animated")));
    for (std::string_view key : {"extension", "fileSize", "width", "height"}) archive.Text(key, info.Get(key));
    archive.Bool("resized", true);
    archive.Open("attribute");
    archive.Close();
    archive.Close();
    if (!p.download_url.empty()) {
        row.SetInt(kZContentType, 96);
        archive.Text("DOWNLOAD_URL", p.download_url);
        archive.Text("AGENT_LINK", p.agent_link);
        archive.Utf16("AGENT_NAME", Utf16(p.agent_name));
        archive.Text("AGENT_ICON", p.agent_icon);
        archive.Text("PREVIEW_URL", p.preview_url);
    }
    StoreArchive(row, archive);
}

void IosLineDataConverter::_ConvertVideoMetadata(TableCells& row, const LineData::Msg& msg) const {
    row.SetInt(kZLatitude, msg.image_width);
    row.SetInt(kZLongitude, msg.image_height);
    StoreThumbnailIndex(row, archive_);
}

void IosLineDataConverter::_ConvertAudioMetadata(TableCells& row, const LineData::Msg& msg) const {
    // The app keeps a voice message's length in ZLATITUDE, and no archive.
    row.SetText(kZLatitude, msg.params.duration);
}

void IosLineDataConverter::_ConvertStickerMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    row.SetText(kZLatitude, p.stkid);
    row.SetText(kZLongitude, p.stkid);
    DictionaryArchive& archive = archive_;
    archive.Clear();
    archive.Text("STKID", p.stkid);
    archive.Text("STKPKGID", p.stkpkgid);
    archive.Text("STKOPT", p.stkopt);
    archive.Text("STKTXT", p.stktxt);
    archive.Text("STKVER", p.stkver);
    archive.Text("seq", msg.server_id);
    const std::string original = ReplyOriginalId(msg);
    if (!original.empty()) archive.Text("replyOriginalMessageId", original);
    StoreArchive(row, archive);
}

void IosLineDataConverter::_ConvertContactMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    Dictionary dict{{"displayName", Utf16(p.display_name)}, {"seq", msg.server_id}};
    if (!p.mid.empty()) dict["mid"] = p.mid;
    if (!p.vcard.empty()) dict["vCard"] = p.vcard;
    StoreArchive(row, std::move(dict));
}

void IosLineDataConverter::_ConvertFileMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    StoreArchive(row, {{"FILE_SIZE", p.file_size},
                       {"FILE_EXPIRE_TIMESTAMP", p.file_expire_timestamp},
                       {"FILE_NAME", Utf16(p.file_name)},
                       {"seq", msg.server_id}});
}

void IosLineDataConverter::_ConvertLocationMetadata(TableCells& row, const LineData::Msg& msg) const {
    row.SetText(kZText, msg.location_name + "\t" + msg.location_address);
    // Degrees at full precision: whole degrees would move the place by up to 111 km.
    row.SetDouble(kZLatitude, msg.latitude);
    row.SetDouble(kZLongitude, msg.longitude);
    StoreThumbnailIndex(row, archive_);
}

void IosLineDataConverter::_ConvertChatEventMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    row.SetNull(kZSender);
    Dictionary dict{{"LOC_ARGS", Utf16(p.loc_args)},
                    {"LOC_KEY", p.loc_key == "A_MC" ? std::string("C_MI") : p.loc_key},
                    {"NOTIFICATION_DISABLED", p.notification_disabled},
                    {"SKIP_BADGE_COUNT", p.skip_badge_count},
                    {"seq", msg.server_id}};
    std::string target = p.loc_args.substr(0, p.loc_args.find(kRecordSeparator));
    if (!store_->GetUser(target) && !p.loc_args.empty())
        target = msg.from_mid.empty() ? store_->account_mid : msg.from_mid;
    _AddSystemMessageMetadata(row, dict, target, p.system_message_type_name);
    StoreArchive(row, std::move(dict));
}

void IosLineDataConverter::_ConvertCallMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    Dictionary dict{{"TYPE", p.type},
                    {"RESULT", p.result},
                    {"SKIP_BADGE_COUNT", p.skip_badge_count},
                    {"VERSION", p.version},
                    {"CAUSE", p.cause},
                    {"DURATION", p.duration},
                    {"GC_PROTO", p.gc_proto},
                    {"GC_MEDIA_TYPE", p.gc_media_type},
                    {"GC_CHAT_MID", p.gc_chat_mid},
                    // The app's own key, "NO" where the parameter says "ON".
                    {"GC_IGNORE_NO_FAILBACK", p.gc_ignore_on_failback},
                    {"GC_EVT_TYPE", p.gc_evt_type}};
    if (p.gc_evt_type == "E") _AddSystemMessageMetadata(row, dict, std::string(), "GroupCallEnded");
    StoreArchive(row, std::move(dict));
}

void IosLineDataConverter::_ConvertHtmlMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    StoreArchive(row, {{"WIDTH_DIP", p.width_dip},
                       {"USE_FULL_WIDTH", p.use_full_width},
                       {"HTML_CONTENT", Utf16(p.html_content)},
                       {"BACKGROUND_COLOR", p.background_color},
                       {"USE_ROUND_CORNER", p.use_round_corner},
                       {"USE_HORIZONTAL_SCROLL", p.use_horizontal_scroll}});
}

void IosLineDataConverter::_ConvertFlexMetadata(TableCells& row, const LineData::Msg& msg) const {
    StoreArchive(row, {{"FLEX_JSON", Utf16(msg.params.flex_json)}});
}

void IosLineDataConverter::_ConvertPostMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    Dictionary dict;
    for (const char* key : {"height", "width", "locKey", "postEndUrl", "mediaOid", "previewMedias", "contentType",
                            "mediaType", "mediaCount", "serviceType", "cafeId"})
        dict[key] = ValueOf(p, key);
    dict["albumName"] = Utf16(ValueOf(p, "albumName"));
    StoreArchive(row, std::move(dict));
}

void IosLineDataConverter::_ConvertRichMetadata(TableCells& row, const LineData::Msg& msg) const {
    const LineData::MsgParameter& p = msg.params;
    StoreArchive(row, {{"ALT_TEXT", Utf16(p.alt_text)},
                       {"NOTIFICATION_DISABLED", static_cast<const char*>("true")},
                       {"BOT_TRACK", p.bot_track},
                       {"MARKUP_JSON", p.markup_json},
                       {"DOWNLOAD_URL", p.download_url},
                       {"BOT_CHECK", static_cast<const char*>("1")},
                       {"SPEC_REV", static_cast<const char*>("1")}});
}

void IosLineDataConverter::_AddMentionMetadata(const LineData::Msg& msg, Dictionary& dict) const {
    if (msg.params.mention.empty()) return;
    const Json::Value mention = ParseParameterJson(msg.params.mention);
    // A mention that does not parse, or has another shape, still gives a map,
    // with no mentionee.
    const Json::Value mentionees = mention.isObject() ? mention["MENTIONEES"] : Json::Value();
    const Json::ArrayIndex count = mentionees.isArray() ? mentionees.size() : 0;
    Dictionary map{{"$class", MakeClassDescription("LineMessagingSubsystem.MessageMentionMap")},
                   {"mentionCount", static_cast<int64_t>(count)}};
    for (Json::ArrayIndex j = 0; j < count; ++j) {
        const Json::Value& mentionee = mentionees[j];
        const std::string index = std::to_string(j);
        map["startPos" + index] = ParseInt64OrZero(Member(mentionee, "S"));
        map["endPos" + index] = ParseInt64OrZero(Member(mentionee, "E"));
        map["mid" + index] = Member(mentionee, "M");
    }
    dict.emplace("MENTION", map);
}

void IosLineDataConverter::_AddReplyMetadata(const LineData::Msg& msg, Dictionary& dict) const {
    const std::string original = ReplyOriginalId(msg);
    if (!original.empty()) dict.emplace("replyOriginalMessageId", original);
}

void IosLineDataConverter::_AddSystemMessageMetadata(TableCells& row, Dictionary& dict, const std::string& target,
                                                     const std::string& typeName) const {
    dict.emplace("systemMessageTypeName", typeName);
    dict.emplace("systemMessageLocArgs", _GetLocArgs(target));
    row.SetNull(kZSender);
}

Dictionary IosLineDataConverter::_GetLocArgs(const std::string& mid) const {
    const std::shared_ptr<LineData::User> user = store_->GetUser(mid);
    Dictionary userInfo{{"$class", MakeClassDescription("NLSystemMessageUserInfo")},
                        {"mid", mid},
                        {"displayName", user ? user->name : std::string()}};
    return Dictionary{{"$class", MakeClassDescription("NLSystemMessageLocArgs")},
                      {"targetName", static_cast<const char*>("$null")},
                      {"targetUserInfos", static_cast<const char*>("$null")},
                      {"userInfo", userInfo}};
}
