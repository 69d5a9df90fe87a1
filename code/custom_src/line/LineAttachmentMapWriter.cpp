#include "custom_src/line/LineAttachmentMapWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/StringUtils.h"
#include "common/ResultCodes.h"
#include "common/TextEncoding.h"

namespace {

constexpr const char* kName = "IosLineDataConverter::_ConvertAttachmentPath";

// `text` as a JSON string. The texts are UTF-8; bytes that are not are
// dropped, so the map stays JSON whatever a store held.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Whether `text` is printable ASCII without '"' or '\\': eight bytes at a
// time, a map holding two paths of some hundred bytes for each picture.
bool IsPlainJson(const std::string& text) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // A byte of `x` below `n` (n <= 128) or with its high bit set.
    auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) | x; };
    // A zero byte of `x`.
    auto zero = [](uint64_t x) { return x - kOnes; };
    const char* at = text.data();
    const char* end = at + text.size();
    for (; end - at >= 8; at += 8) {
        uint64_t x;
        std::memcpy(&x, at, sizeof x);
        // Each test may flag a byte wrongly only after a byte that is flagged rightly.
        const uint64_t bad = (below(x, 0x20) | (zero(x ^ (kOnes * '"')) & ~(x ^ (kOnes * '"'))) |
                              (zero(x ^ (kOnes * '\\')) & ~(x ^ (kOnes * '\\')))) &
                             kHigh;
        if (bad) return false;
    }
    for (; at < end; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void AppendJsonString(std::string& out, const std::string& text) {
    // Paths are ASCII with nothing to escape, as a rule: copied whole after one look.
    if (IsPlainJson(text)) {
        out.push_back('"');
        out += text;
        out.push_back('"');
        return;
    }
    std::string sanitized;
    if (!IsAscii(text) && !IsValidUtf8(text)) sanitized = SanitizeUtf8(text);
    AppendJsonQuoted(out, sanitized.empty() ? text : sanitized);
}

}  // namespace

uint32_t LineAttachmentMapWriter::Open(const std::string& path) {
    path_ = path;
    if (!file_.Open(path_)) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File {%s} open failed! Error message: {%s}", path.c_str(),
                       std::strerror(errno));
        return ResultCode::kFileOpenFailed;
    }
    file_.Write("[", 1);
    return ResultCode::kSuccess;
}

bool LineAttachmentMapWriter::IsPlain(const std::string& text) { return IsPlainJson(text); }

void LineAttachmentMapWriter::Append(const std::string& androidPath, const std::string& iosPath,
                                     const std::string& domain, const std::string& localPath, bool plain) {
    // Written by hand: the JSON library's writer cost more than the rest of
    // an entry, and a history may hold hundreds of thousands of pictures.
    std::string& line = line_;
    const bool first = first_;
    first_ = false;
    if (plain ||
        (IsPlainJson(androidPath) && IsPlainJson(domain) && IsPlainJson(iosPath) && IsPlainJson(localPath))) {
        // Paths with nothing to escape, as a rule: the entry's pieces copied once.
        JoinInto(line, {first ? "\n{\n   \"android_path\" : \"" : ",\n{\n   \"android_path\" : \"", androidPath,
                        "\",\n   \"ios_domain\" : \"", domain, "\",\n   \"ios_relative_path\" : \"", iosPath,
                        "\",\n   \"local_path\" : \"", localPath, "\"\n}"});
        file_.Write(line);
        return;
    }
    line.assign(first ? "\n" : ",\n");
    const std::pair<const char*, const std::string*> members[] = {
        {"android_path", &androidPath}, {"ios_domain", &domain}, {"ios_relative_path", &iosPath},
        {"local_path", &localPath}};
    line += "{";
    for (size_t i = 0; i < 4; ++i) {
        line += i == 0 ? "\n   \"" : ",\n   \"";
        line += members[i].first;
        line += "\" : ";
        AppendJsonString(line, *members[i].second);
    }
    line += "\n}";
    file_.Write(line);
}

void LineAttachmentMapWriter::Add(const IosAttachmentEntry& entry, bool plain) {
    if (!file_.IsOpen()) return;
    // The folders, nearest first: a folder of an earlier entry is listed
    // already, and so are all folders above it.
    // The paths are made of single components joined by "/": a folder is
    // what stands before the last "/", and the parent of a bare name is the
    // empty path.
    std::string folder = entry.ios_relative_path;
    while (!folder.empty()) {
        const size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
        key_.assign(folder).append("-").append(entry.ios_domain);
        if (!folders_.insert(key_).second) break;
        // A folder is the front of the entry's path: plain when the path is.
        Append(std::string(), folder, entry.ios_domain, std::string(), plain);
    }
    Append(entry.android_path, entry.ios_relative_path, entry.ios_domain, entry.local_path, plain);
    ++files_;
}

void LineAttachmentMapWriter::AddInListedFolder(const IosAttachmentEntry& entry, bool plain) {
    if (!file_.IsOpen()) return;
    Append(entry.android_path, entry.ios_relative_path, entry.ios_domain, entry.local_path, plain);
    ++files_;
}

uint32_t LineAttachmentMapWriter::Finish() {
    if (!file_.IsOpen()) return ResultCode::kFileOpenFailed;
    file_.Write(first_ ? "]" : "\n]");
    if (!file_.Close()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File {%s} could not be written! Error message: {%s}", path_.c_str(),
                       std::strerror(errno));
        return ResultCode::kFileOpenFailed;
    }
    return ResultCode::kSuccess;
}
