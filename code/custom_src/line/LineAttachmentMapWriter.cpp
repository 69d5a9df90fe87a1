#include "custom_src/line/LineAttachmentMapWriter.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"

namespace {

constexpr const char* kName = "IosLineDataConverter::_ConvertAttachmentPath";

// One writer for every entry: building one per entry costs more than the entry.
Json::StreamWriter& EntryWriter() {
    static const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["commentStyle"] = "None";
        builder["indentation"] = "   ";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    return *writer;
}

}  // namespace

LineAttachmentMapWriter::~LineAttachmentMapWriter() {
    if (working_path_.empty()) return;
    if (stream_.is_open()) stream_.close();
    std::error_code ec;
    std::filesystem::path working;
    if (TryMakeFsPath(working_path_, working)) std::filesystem::remove(working, ec);
}

uint32_t LineAttachmentMapWriter::Open(const std::string& path) {
    path_ = path;
    working_path_ = path + ".part";
    stream_ = OpenFileStream(working_path_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream_.is_open()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File {%s} open failed! Error message: {%s}", path.c_str(),
                       std::strerror(errno));
        working_path_.clear();
        return ResultCode::kFileOpenFailed;
    }
    stream_ << "[";
    return ResultCode::kSuccess;
}

void LineAttachmentMapWriter::Append(const std::string& androidPath, const std::string& iosPath,
                                     const std::string& domain, const std::string& localPath) {
    Json::Value entry(Json::objectValue);
    entry["android_path"] = androidPath;
    entry["ios_relative_path"] = iosPath;
    entry["ios_domain"] = domain;
    entry["local_path"] = localPath;
    stream_ << (first_ ? "\n" : ",\n");
    first_ = false;
    EntryWriter().write(entry, &stream_);
}

void LineAttachmentMapWriter::Add(const IosAttachmentEntry& entry) {
    if (!stream_.is_open()) return;
    // The folders, nearest first: a folder of an earlier entry is listed
    // already, and so are all folders above it.
    std::string folder = entry.ios_relative_path;
    while (!folder.empty()) {
        folder = GetParentPathUtf8(folder, '/');
        if (!folders_.insert(folder + "-" + entry.ios_domain).second) break;
        Append(std::string(), folder, entry.ios_domain, std::string());
    }
    Append(entry.android_path, entry.ios_relative_path, entry.ios_domain, entry.local_path);
    ++files_;
}

uint32_t LineAttachmentMapWriter::Finish() {
    if (!stream_.is_open()) return ResultCode::kFileOpenFailed;
    stream_ << (first_ ? "]" : "\n]");
    stream_.close();
    std::error_code ec;
    std::filesystem::path from, to;
    const bool written = !stream_.fail() && TryMakeFsPath(working_path_, from) && TryMakeFsPath(path_, to);
    if (written) std::filesystem::rename(from, to, ec);
    if (!written || ec) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "File {%s} could not be written! Error message: {%s}", path_.c_str(),
                       ec ? ec.message().c_str() : "write failed");
        return ResultCode::kFileOpenFailed;
    }
    working_path_.clear();
    return ResultCode::kSuccess;
}
