#include "common/JsonHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"

namespace {

std::string WriteWith(const Json::StreamWriterBuilder& builder, const Json::Value& value) {
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

Json::StreamWriterBuilder StyledBuilder() {
    Json::StreamWriterBuilder builder;
    builder["commentStyle"] = "None";
    builder["indentation"] = "   ";
    return builder;
}

// The folder entries a restore into "HomeDomain" never needs: the domain root and
// "Library" always exist on the device.
bool IsImplicitHomeFolder(const BackupFileItem& item) {
    return item.domain == "HomeDomain" && (item.device_path.empty() || item.device_path == "Library");
}

// The reader reports most faults through its result, but gives up on a text
// nested deeper than its stack limit by raising: that is a malformed text too.
template <typename Read>
bool ReadGuarded(Read read, std::string* errors) {
    try {
        return read();
    } catch (const std::exception& e) {
        *errors = e.what();
        return false;
    }
}

}  // namespace

void AppendJsonQuoted(std::string& out, const std::string& text) {
    out.push_back('"');
    // Most texts hold no character to escape: those are copied whole.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
    if (std::all_of(text.begin(), text.end(), plain)) {
        out += text;
        out.push_back('"');
        return;
    }
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

std::string JsonToStyledString(const Json::Value& value) { return WriteWith(StyledBuilder(), value); }

std::string JsonToDefaultString(const Json::Value& value) { return WriteWith(Json::StreamWriterBuilder(), value); }

Json::Value BuildUpdateItemJson(const std::vector<BackupFileItem>& items) {
    Json::Value root;
    for (const BackupFileItem& item : items) {
        if (IsImplicitHomeFolder(item)) continue;
        Json::Value entry(Json::objectValue);
        entry["domain"] = item.domain;
        entry["device_path"] = item.device_path;
        entry["local_path"] = item.local_path;
        entry["type"] = item.type;
        root["update_item"].append(entry);
    }
    return root;
}

bool CopyTextToBuffer(const std::string& text, char** outData, int32_t* outLength) {
    if (!outData || !outLength) return false;
    *outData = nullptr;
    *outLength = 0;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        FW_LOG_FAIL(LogLevel::kError, "Output text too long: %zu bytes", text.size());
        return false;
    }
    // malloc(0) may answer null or a unique pointer; one byte keeps the block
    // valid for free() either way while the length stays exact.
    char* block = static_cast<char*>(std::malloc(text.empty() ? 1 : text.size()));
    if (!block) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot allocate %zu bytes for the output text", text.size());
        return false;
    }
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    *outData = block;
    *outLength = static_cast<int32_t>(text.size());
    return true;
}

bool JsonValueToBuffer(const Json::Value& value, char** outData, int32_t* outLength) {
    return CopyTextToBuffer(JsonToStyledString(value), outData, outLength);
}

uint32_t ParseJsonString(const std::string& text, Json::Value* value) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    if (!ReadGuarded([&] { return reader->parse(text.data(), text.data() + text.size(), &parsed, &errors); },
                     &errors)) {
        FW_LOG_RAW(LogLevel::kError, "%s\n", errors.c_str());
        return ResultCode::kJsonParseFailed;
    }
    *value = std::move(parsed);
    return ResultCode::kSuccess;
}

bool ParseJsonFromString(const std::string& text, Json::Value* value, std::string* errors) {
    // One reader per thread for every call: making one costs more than
    // reading the small texts of a message parameter.
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string messages;
    bool ok = ReadGuarded([&] { return reader->parse(text.data(), text.data() + text.size(), value, &messages); },
                          &messages);
    if (errors) *errors = messages;
    return ok;
}

std::string JsonGetString(const Json::Value& value, const std::string& key) {
    if (key.empty()) return std::string();
    return value.get(key, Json::Value("")).asString();
}

bool IsJsonTextReadable(const Json::Value& value, const std::string& key) {
    if (key.empty()) return true;
    if (!value.isObject() && !value.isNull()) return false;
    const Json::Value* member = value.find(key.data(), key.data() + key.size());
    return !member || (!member->isArray() && !member->isObject());
}

void WriteJsonToStream(const Json::Value& value, std::fstream& stream) {
    if (!stream.is_open()) return;
    stream << JsonToStyledString(value);
}

void SaveJsonToFile(const Json::Value& value, const std::string& path) {
    const std::string text = JsonToStyledString(value);
    WriteOutputFile(path, text.data(), text.size());
}

bool WriteJsonFile(const Json::Value& value, const std::string& path, std::string* error) {
    errno = 0;
    const std::string text = JsonToStyledString(value);
    const bool written = WriteOutputFile(path, text.data(), text.size());
    if (!written && error) *error = errno != 0 ? std::strerror(errno) : "the file cannot be written";
    return written;
}

bool LoadJsonFromFile(const std::string& path, Json::Value* value, std::string* errors) {
    std::fstream stream = OpenFileStream(path, std::ios::in);
    if (!stream.is_open()) return false;
    Json::CharReaderBuilder builder;
    std::string messages;
    bool ok = ReadGuarded([&] { return Json::parseFromStream(builder, stream, value, &messages); }, &messages);
    if (errors) *errors = messages;
    return ok;
}
