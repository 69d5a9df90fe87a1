/*
 * Turns the metadata blob of a message, a keyed archive in property list form, into parameter
 * text, a file name and a sender. DecodeContentMetadata is the entry that the message reader
 * calls: it has DecodeArchivedDictionary resolve the root dictionary and then picks a decoder by
 * converted content type. Only the root level is resolved; values further down are still indexes
 * into the archive's object table, so decoders that go deeper also get that table from
 * GetArchiveObjects. Nothing is kept between calls, and bytes that cannot be read count as an
 * empty dictionary.
 */
#include "custom_src/line/IosLineMetadataDecoding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace IosLineMetadata {

namespace {

// Reads the bytes as a property list whose top level is a dictionary; false for
// anything else, whatever the bytes hold.
bool ReadTop(const std::vector<char>& bytes, Plist::Dictionary& top) {
    // An empty vector may have a null data pointer, so it never reaches the reader.
    if (bytes.empty()) return false;
    try {
        boost::any value;
        Plist::readPlist(bytes.data(), static_cast<int64_t>(bytes.size()), value);
        const Plist::Dictionary* dictionary = boost::any_cast<Plist::Dictionary>(&value);
        if (!dictionary) return false;
        // Copied out, because the parsed value is destroyed when this function returns.
        top = *dictionary;
        return true;
    } catch (...) {
        // Swallowing every exception means that a damaged blob costs one message its metadata and
        // does not end the scan of all messages.
        return false;
    }
}

// Null goes in and null comes out, and a value of another type gives null too, so calls can be
// nested around Member or Referenced with a single test at the end.
template <typename T>
const T* As(const boost::any* value) {
    return value ? boost::any_cast<T>(value) : nullptr;
}

// The pointer leads into the dictionary and is valid only as long as that dictionary lives
// unchanged.
const boost::any* Member(const Plist::Dictionary& dictionary, const char* key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// The object a reference names. A reference is a UID, or any value whose text
// is a decimal index. Index 0 is the archive's "$null": it names nothing, as an
// index beyond the table does.
const boost::any* Referenced(const Plist::Array& objects, const boost::any* reference) {
    if (!reference) return nullptr;
    uint64_t index = 0;
    if (const uint64_t* uid = As<uint64_t>(reference)) {
        index = *uid;
    } else {
        const std::string text = MetadataValueToString(*reference);
        // Ten digits are enough for 2147483647, the highest index let through, and keep strtoull
        // far from overflow.
        if (text.empty() || text.size() > 10) return nullptr;
        for (char c : text) {
            // Also turns away negative numbers, reals such as "5.000000" and the words "true" and
            // "false".
            if (c < '0' || c > '9') return nullptr;
        }
        index = std::strtoull(text.c_str(), nullptr, 10);
        if (index > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    }
    if (index == 0 || index >= objects.size()) return nullptr;
    return &objects[index];
}

// Gives an empty text both when the reference names nothing and when the object is not a string;
// callers treat the two alike.
std::string ReferencedText(const Plist::Array& objects, const boost::any* reference) {
    const std::string* text = As<std::string>(Referenced(objects, reference));
    return text ? *text : std::string();
}

// Key UID -> object UID of an NSDictionary object (a repeated key UID keeps its
// last object); pairs beyond the shorter of the two arrays do not exist.
std::map<uint64_t, uint64_t> KeyObjectUids(const Plist::Dictionary& dictionary) {
    // Keys 2, 3 with objects 4, 5, 6 give 2->4 and 3->5. The map is sorted by key UID, not by
    // archive order, and that sets the order of the members DecodeImageMetadata writes.
    std::map<uint64_t, uint64_t> pairs;
    const Plist::Array* keys = As<Plist::Array>(Member(dictionary, "NS.keys"));
    const Plist::Array* values = As<Plist::Array>(Member(dictionary, "NS.objects"));
    if (!keys || !values) return pairs;
    for (size_t i = 0; i < keys->size() && i < values->size(); ++i) {
        const uint64_t* key = boost::any_cast<uint64_t>(&(*keys)[i]);
        const uint64_t* value = boost::any_cast<uint64_t>(&(*values)[i]);
        if (key && value) pairs[*key] = *value;
    }
    return pairs;
}

// The archived dictionary's entries as key text -> the referenced object.
Plist::Dictionary ResolveArchivedDictionary(const Plist::Array& objects, const Plist::Dictionary& dictionary) {
    // Resolves one level only: a value that is itself a dictionary or an array still holds
    // references inside.
    Plist::Dictionary resolved;
    for (const auto& [keyUid, valueUid] : KeyObjectUids(dictionary)) {
        // An index past the table or a key that is not a text drops its pair, and the other pairs
        // are kept.
        if (keyUid >= objects.size() || valueUid >= objects.size()) continue;
        const std::string* key = boost::any_cast<std::string>(&objects[keyUid]);
        if (!key) continue;
        resolved[*key] = objects[valueUid];
    }
    return resolved;
}

// Whether the text is a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    // Moves i past a run of digits and returns its length, so 0 means that a required digit is not
    // there.
    auto digits = [&]() {
        const size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < n && text[i] == '-') ++i;
    // A leading zero must stand alone. For "007" only the first 0 is consumed, and the final
    // comparison with n then rejects the text.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == n;
}

std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned char, since the bytes of UTF-8 letters could be negative as plain char and
    // would then fall under the 0x20 test and be escaped one by one.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The same five types for which MetadataValueToString has a text; extend both together.
bool IsScalar(const boost::any& value) {
    return As<std::string>(&value) || As<int64_t>(&value) || As<bool>(&value) || As<double>(&value) ||
           As<uint64_t>(&value);
}

// Every key and every value is followed by a tab: a=1 and b=2 become "a\t1\tb\t2\t". An empty map
// gives an empty text.
std::string ParameterText(const Parameters& parameters) {
    std::string text;
    for (const auto& [key, value] : parameters) text += key + "\t" + value + "\t";
    return text;
}

}  // namespace

std::string MetadataValueToString(const boost::any& value) {
    if (const std::string* text = As<std::string>(&value)) return *text;
    if (const int64_t* number = As<int64_t>(&value)) return std::to_string(*number);
    if (const bool* flag = As<bool>(&value)) return *flag ? "true" : "false";
    if (const double* real = As<double>(&value)) {
        // The largest double takes 309 digits before the point in %f; with sign, point and six
        // decimals that is 317 characters, which fits.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%f", *real);
        return buffer;
    }
    if (const uint64_t* uid = As<uint64_t>(&value)) return std::to_string(*uid);
    // Dictionaries, arrays and other types have no text form here and read as empty.
    return std::string();
}

// Returns -1 if the bytes are no keyed archive, and 0 once the archive's frame is readable. A 0
// may still come with an empty root, when the root index is past the table or names something
// other than a dictionary.
int DecodeArchivedDictionary(const std::vector<char>& bytes, Plist::Dictionary& root) {
    root.clear();
    Plist::Dictionary top;
    if (!ReadTop(bytes, top)) return -1;
    const Plist::Array* objects = As<Plist::Array>(Member(top, "$objects"));
    const Plist::Dictionary* header = As<Plist::Dictionary>(Member(top, "$top"));
    if (!objects || objects->empty() || !header) return -1;
    const uint64_t* rootUid = As<uint64_t>(Member(*header, "root"));
    if (!rootUid) return -1;
    if (*rootUid >= objects->size()) return 0;
    const Plist::Dictionary* rootObject = boost::any_cast<Plist::Dictionary>(&(*objects)[*rootUid]);
    if (rootObject) root = ResolveArchivedDictionary(*objects, *rootObject);
    return 0;
}

// Parses the bytes again by itself, so it works whatever DecodeArchivedDictionary returned;
// objects stays empty on failure.
void GetArchiveObjects(const std::vector<char>& bytes, Plist::Array& objects) {
    objects.clear();
    Plist::Dictionary top;
    if (!ReadTop(bytes, top)) return;
    if (const Plist::Array* found = As<Plist::Array>(Member(top, "$objects"))) objects = *found;
}

// Nested dictionaries and arrays keep their key but get an empty value.
void DecodeFlatMetadata(const Plist::Dictionary& root, Parameters& parameters) {
    for (const auto& [key, value] : root) parameters[key] = MetadataValueToString(value);
}

void DecodeReply(const Plist::Dictionary& root, Parameters& parameters) {
    const std::string* id = As<std::string>(Member(root, "replyOriginalMessageId"));
    // Without an original id as text none of the three relation entries is written, so they appear
    // together or not at all.
    if (!id) return;
    parameters["message_relation_server_message_id"] = *id;
    parameters["message_relation_type_code"] = "reply";
    parameters["message_relation_service_code"] = "talk";
}

void DecodeSystemMessageArgs(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters) {
    const Plist::Dictionary* args = As<Plist::Dictionary>(Member(root, "systemMessageLocArgs"));
    if (!args) return;
    // The args dictionary was fetched by the root's resolution, but its own members are still
    // references. The way to the mid is therefore args, then the userInfo object, then the text
    // its "mid" entry refers to.
    const Plist::Dictionary* userInfo = As<Plist::Dictionary>(Referenced(objects, Member(*args, "userInfo")));
    if (!userInfo) return;
    const std::string mid = ReferencedText(objects, Member(*userInfo, "mid"));
    if (!mid.empty()) parameters["mid"] = mid;
}

void DecodeMention(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters) {
    const boost::any* value = Member(root, "MENTION");
    if (!value) return;
    const Plist::Dictionary* mentions = As<Plist::Dictionary>(value);
    // The entry may already be plain text instead of an archived object; it is then passed on as
    // it is.
    if (!mentions) {
        parameters["MENTION"] = MetadataValueToString(*value);
        return;
    }
    // "$class", "mentionCount" and three fields per mentionee.
    const size_t count = mentions->size() >= 2 ? (mentions->size() - 2) / 3 : 0;
    std::map<std::string, std::string> fields;
    for (const auto& [key, field] : *mentions) {
        // The mid fields refer to strings elsewhere in the table, while positions are taken as the
        // value itself.
        fields[key] = key.find("mid") != std::string::npos ? ReferencedText(objects, &field)
                                                            : MetadataValueToString(field);
    }
    auto field = [&fields](const std::string& key) {
        auto found = fields.find(key);
        // A field that is absent becomes an empty text, so its mentionee still gets a complete
        // element.
        return found == fields.end() ? std::string() : found->second;
    };
    // The Android app reads this text as JSON: it is written as valid JSON,
    // elements separated by commas and texts escaped.
    std::string text = "{\"MENTIONEES\":[";
    // For two mentionees the dictionary has 2 + 2 * 3 = 8 entries, so count is 2 and the suffixes
    // 0 and 1 are read.
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) text += ",";
        text += "{\"S\":" + JsonQuoted(field("startPos" + n)) + ",\"E\":" + JsonQuoted(field("endPos" + n)) +
                ",\"M\":" + JsonQuoted(field("mid" + n)) + "}";
    }
    text += "]}";
    parameters["MENTION"] = text;
}

// All three write into one map. If a "mid" turns up among the entries, the caller takes it as the
// sender and drops the rest.
void DecodeTextMetadata(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters) {
    DecodeReply(root, parameters);
    DecodeSystemMessageArgs(objects, root, parameters);
    DecodeMention(objects, root, parameters);
}

void DecodeImageMetadata(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters) {
    const boost::any* value = Member(root, "OBS_CONTENT_INFO");
    if (!value) return;
    // The Android app parses this text as a JSON object whose first member is
    // "onObs": members are separated by commas, texts quoted and escaped, and
    // values that are no scalar (the nested "attribute" dictionary) left out.
    std::string text = "{\"onObs\": true";
    if (const Plist::Dictionary* info = As<Plist::Dictionary>(value)) {
        // This dictionary lies below the root and is still in its archived key and object arrays,
        // so its pairs are resolved here.
        for (const auto& [keyUid, valueUid] : KeyObjectUids(*info)) {
            if (keyUid >= objects.size() || valueUid >= objects.size()) continue;
            const std::string* key = boost::any_cast<std::string>(&objects[keyUid]);
            const boost::any& member = objects[valueUid];
            if (!key || *key == "resized" || !IsScalar(member)) continue;
            const std::string memberText = MetadataValueToString(member);
            // Numbers and booleans go out without quotes, also a number stored as text such as
            // "640". The category and extension values are quoted even if they look like numbers.
            const bool bare = *key != "category" && *key != "extension" &&
                              (IsJsonNumber(memberText) || As<bool>(&member));
            text += "," + JsonQuoted(*key) + ":" + (bare ? memberText : JsonQuoted(memberText));
        }
        text += "}";
    } else if (const std::string* json = As<std::string>(value)) {
        // A JSON object of its own: its members follow "onObs".
        const size_t open = json->find('{');
        const size_t first = open == std::string::npos ? std::string::npos : json->find_first_not_of(" \t\r\n", open + 1);
        // With no brace, or nothing after it, no MEDIA_CONTENT_INFO entry is written at all.
        if (first == std::string::npos) return;
        // The rest of the text brings its own closing brace: {"w":640} becomes {"onObs":
        // true,"w":640}, while {} needs no comma and becomes {"onObs": true}.
        text += (*json)[first] == '}' ? json->substr(first) : "," + json->substr(first);
    } else {
        return;
    }
    parameters["MEDIA_CONTENT_INFO"] = text;
}

std::string DecodeVideoPath(const Plist::Array& objects, const Plist::Dictionary& root) {
    std::string path;
    const Plist::Dictionary* url = As<Plist::Dictionary>(Member(root, "UIImagePickerControllerReferenceURL"));
    if (url) path = ReferencedText(objects, Member(*url, "NS.relative"));
    const size_t camera = path.find("Media/DCIM");
    if (path.size() >= 10 && camera != std::string::npos) path = path.substr(camera);
    return path;
}

// Expects the converted content type, not the raw column value. The latitude matters only for
// audio, where the bytes may be empty.
Decoded DecodeContentMetadata(const std::vector<char>& bytes, int32_t content_type, double latitude) {
    Decoded decoded;
    Plist::Dictionary root;
    // The return code is not needed, since root is empty after a failure and the decoders below
    // accept that.
    DecodeArchivedDictionary(bytes, root);
    Parameters parameters;
    Plist::Array objects;
    switch (content_type) {
        case 1:
            GetArchiveObjects(bytes, objects);
            DecodeImageMetadata(objects, root, parameters);
            break;
        case 2:
            GetArchiveObjects(bytes, objects);
            // Raised even if no path is found, so the caller's file name is then set to empty.
            decoded.has_file_name = true;
            decoded.file_name = DecodeVideoPath(objects, root);
            break;
        case 3: {
            // An audio message keeps its duration in ZLATITUDE.
            const double duration = std::isfinite(latitude) ? std::trunc(latitude) : 0.0;
            const bool fits = duration > -9.2e18 && duration < 9.2e18;
            // A latitude of 3500.7 gives "DURATION\t3500"; a value that is not finite or does not
            // fit gives 0. Returned directly, so no tab follows the number as it would from
            // ParameterText.
            decoded.parameter = "DURATION\t" + std::to_string(fits ? static_cast<int64_t>(duration) : 0);
            return decoded;
        }
        case 4:
        case 5:
        case 6:
        case 8:
        case 10:
        case 11:
            DecodeFlatMetadata(root, parameters);
            decoded.has_file_name = true;
            // Indexing adds the key if it is not there, so the parameter text of these types
            // always has a FILE_NAME entry, perhaps an empty one.
            decoded.file_name = parameters["FILE_NAME"];
            break;
        case 12:
            // A call: the archive holds DURATION, TYPE, RESULT and CAUSE as flat entries.
        case 13:
            DecodeFlatMetadata(root, parameters);
            break;
        case 7:
            // A location gets no parameters from its archive; its coordinates are read from their
            // own columns.
            return decoded;
        default:
            GetArchiveObjects(bytes, objects);
            DecodeTextMetadata(objects, root, parameters);
            if (parameters.count("mid")) {
                // A system message about a member names the member as its sender.
                decoded.has_sender = true;
                decoded.sender = parameters["mid"];
                // Clearing removes reply and mention entries as well, so such a message carries
                // only its sender and an empty parameter text.
                parameters.clear();
            }
            break;
    }
    decoded.parameter = ParameterText(parameters);
    return decoded;
}

}  // namespace IosLineMetadata
