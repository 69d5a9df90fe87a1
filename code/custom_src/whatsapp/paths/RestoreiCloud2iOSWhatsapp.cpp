#include "custom_src/whatsapp/paths/RestoreiCloud2iOSWhatsapp.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"

namespace {

constexpr const char* kDriverName = "WhatsappiCloud2iOS::RestoreiCloud2iOSWhatsapp";
constexpr const char* kInitName = "WhatsappiCloud2iOS::RestoreiCloud2iOSWhatsapp::_InitObjectResource";
constexpr const char* kParseName = "WhatsappiCloud2iOS::RestoreiCloud2iOSWhatsapp::ParseAppendixPath";
constexpr const char* kChatStorageName = "ChatStorage.sqlite";
constexpr const char* kMediaFolderNames[] = {"Media", "Stickers", "Thumbnail", "Video", "Document"};

constexpr const char* kCountMediaSql =
    "SELECT COUNT(ZMEDIALOCALPATH) FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH IS NOT NULL";
constexpr const char* kCountThumbSql =
    "SELECT COUNT(ZXMPPTHUMBPATH) FROM ZWAMEDIAITEM WHERE ZXMPPTHUMBPATH IS NOT NULL";
constexpr const char* kListMediaSql = "SELECT ZMEDIALOCALPATH FROM ZWAMEDIAITEM WHERE ZMEDIALOCALPATH IS NOT NULL";
constexpr const char* kListThumbSql = "SELECT ZXMPPTHUMBPATH FROM ZWAMEDIAITEM WHERE ZXMPPTHUMBPATH IS NOT NULL";

constexpr size_t kFieldBytes = sizeof(ICloudRecord::localPath);

// A record's texts hold at most 511 bytes and their terminating zero.
bool FitsField(const std::string& text) { return text.size() < kFieldBytes; }

ICloudRecord MakeRecord(const std::string& localPath, const std::string& devicePath, int32_t isFolder) {
    ICloudRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.localPath, localPath.data(), localPath.size());
    std::memcpy(record.devicePath, devicePath.data(), devicePath.size());
    std::memcpy(record.domain, kWhatsappSharedDomain, sizeof kWhatsappSharedDomain - 1);
    record.isFolder = isFolder;
    return record;
}

// The first media folder that holds `relative`, as the file system joins them.
std::string FindLocalFile(const std::vector<std::string>& folders, const std::string& relative) {
    std::filesystem::path relativePath;
    if (!TryMakeFsPath(relative, relativePath)) return std::string();
    for (const std::string& folder : folders) {
        std::filesystem::path base;
        if (!TryMakeFsPath(folder, base)) continue;
        const std::filesystem::path candidate = base / relativePath;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return FsPathToUtf8(candidate);
    }
    return std::string();
}

}  // namespace

std::optional<double> ICloudRowProgress(uint32_t processed, int64_t total) {
    if (total <= 0) return std::nullopt;
    return std::min(100.0, static_cast<double>(processed) / static_cast<double>(total) * 90 + 10);
}

namespace WhatsappiCloud2iOS {

ICloudRecordBatch::ICloudRecordBatch(ICloudBatchCallback* sink)
    : sink_(sink), records_(static_cast<size_t>(kICloudBatchRecords)) {
    std::memset(records_.data(), 0, records_.size() * sizeof(ICloudRecord));
}

bool ICloudRecordBatch::Flush() {
    const int32_t count = count_;
    count_ = 0;
    if (count == 0) return true;
    ICloudBatchCallback callback = sink_ ? *sink_ : nullptr;
    if (!callback) return true;
    try {
        callback(records_.data(), count);
    } catch (const std::exception& e) {
        LogEx(kLogTag, LogLevel::kError, "insert iCloud Info ERROR:{%s}", e.what());
        FW_LOG_FAIL_AS(kDriverName, LogLevel::kError, "The host's batch function failed: %s; the listing is not whole",
                       e.what());
        return false;
    }
    return true;
}

bool ICloudRecordBatch::Append(const ICloudRecord& record) {
    records_[static_cast<size_t>(count_)] = record;
    ++count_;
    if (count_ == kICloudBatchRecords) return Flush();
    return true;
}

RestoreiCloud2iOSWhatsapp::RestoreiCloud2iOSWhatsapp(const std::string& sourceFolder, ICloudBatchCallback* sink,
                                                     ProgressHandle progress)
    : sourceFolder_(sourceFolder), sink_(sink), progress_(progress) {}

RestoreiCloud2iOSWhatsapp::~RestoreiCloud2iOSWhatsapp() { storeDb_.Close(); }

uint32_t RestoreiCloud2iOSWhatsapp::_InitObjectResource() {
    if (RunState::ShouldStop(kInitName)) return ResultCode::kStopped;
    ProgressReport::Update(progress_, 100, 0);
    std::filesystem::path folder;
    const bool validFolder = TryMakeFsPath(sourceFolder_, folder);
    const std::filesystem::path storeFsPath = folder / kChatStorageName;
    const std::string storePath = validFolder ? FsPathToUtf8(storeFsPath) : JoinPath(sourceFolder_, kChatStorageName);
    std::error_code ec;
    // A folder or a link in the store's place does not count as the store.
    if (!validFolder || !std::filesystem::is_regular_file(std::filesystem::symlink_status(storeFsPath, ec))) {
        LogEx(kLogTag, LogLevel::kError, "File(%s) not found.", storePath.c_str());
        const bool there = validFolder && std::filesystem::exists(std::filesystem::symlink_status(storeFsPath, ec));
        FW_LOG_FAIL_AS(kInitName, LogLevel::kError, "in_folder {%s} %s", sourceFolder_.c_str(),
                       there ? "holds no ChatStorage.sqlite file: a folder or a link lies at its name"
                             : "holds no ChatStorage.sqlite");
        return ResultCode::kNotFound;
    }

    storeDb_.Close();
    // The host's copy of the store is only read, through the one checked open:
    // with its log beside it from a private copy (in place SQLite would make a
    // "-shm" there, or fail in a read-only folder).
    if (OpenCheckedSourceStore(storePath, storeCopy_, storeDb_, kInitName) != ResultCode::kSuccess) {
        const std::string message = storeDb_.IsOpen() ? storeDb_.GetErrorMessage() : std::string("not an SQLite store");
        FW_LOG_FAIL_AS(kInitName, LogLevel::kError,
                       "Sqlite error message:{%s} !!! ChatStorage Database {%s} open failed", message.c_str(),
                       storePath.c_str());
        storeDb_.Close();
        return ResultCode::kStoreOpenFailed;
    }
    // The listings read the media table alone; a store without it is another
    // app's (or no whole one), named as such.
    if (!WhatsAppStoreKind::IsIosStore(storeDb_, storePath, kInitName, {"ZWAMEDIAITEM"})) {
        storeDb_.Close();
        return ResultCode::kPrepareFailed;
    }
    ProgressReport::Update(progress_, 100, 5);

    mediaFolders_.clear();
    for (const char* name : kMediaFolderNames) mediaFolders_.push_back(JoinPath(sourceFolder_, name));
    ProgressReport::Update(progress_, 100, 6);

    int64_t media = 0;
    int64_t thumbs = 0;
    GetIntFieldValue(storeDb_, kCountMediaSql, media);
    GetIntFieldValue(storeDb_, kCountThumbSql, thumbs);
    total_ = media + thumbs;
    ProgressReport::Update(progress_, 100, 10);
    return ResultCode::kSuccess;
}

uint32_t RestoreiCloud2iOSWhatsapp::_RunRestore(char** outData, int32_t* outLength) {
    (void)outData;
    (void)outLength;
    // The thumbnail listing runs even when the media listing failed, so the host
    // still gets every record that can be read; but a listing that broke off (a
    // damaged store, a host that could not take a batch) must not pass for a
    // complete one, or the host would write back half the media as if all of it.
    const uint32_t media = ParseAppendixPath(kListMediaSql);
    // A stop ends the request: the thumbnails are not listed after it.
    if (media == ResultCode::kStopped) return media;
    const uint32_t thumbs = ParseAppendixPath(kListThumbSql);
    storeDb_.Close();
    ProgressReport::Update(progress_, 100, 100);
    return media != ResultCode::kSuccess ? media : thumbs;
}

bool RestoreiCloud2iOSWhatsapp::AppendFolderRecords(const std::string& devicePath, ICloudRecordBatch& batch) {
    for (size_t slash = devicePath.find('/'); slash != std::string::npos; slash = devicePath.find('/', slash + 1)) {
        const std::string folder = devicePath.substr(0, slash);
        if (!seenFolders_.insert(folder).second) continue;
        if (!batch.Append(MakeRecord(std::string(), folder, 1))) return false;
    }
    return true;
}

uint32_t RestoreiCloud2iOSWhatsapp::ParseAppendixPath(const std::string& sql) {
    SQLite3Statement statement = storeDb_.CreateStatement(sql);
    if (!statement.IsPrepared()) {
        FW_LOG_FAIL_AS(kParseName, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                       storeDb_.GetErrorMessage().c_str(), sql.c_str());
        return ResultCode::kPrepareFailed;
    }

    ICloudRecordBatch batch(sink_);
    const uint32_t listed = ForEachRow(statement, [&](SQLite3Statement& row) -> uint32_t {
        // The records sent so far have reached the host; a stopped request's
        // result tells it they are not the whole listing.
        if (RunState::ShouldStop(kParseName)) return ResultCode::kStopped;
        const std::string stored = row.GetColumnString(0);
        ++processed_;
        // A stored path is joined under the host's media folders and under the
        // app's container on the device: one that is absolute or climbs out with
        // ".." would name a file outside both, so the whole row is left out.
        if (!IsSafeRelativePath(stored)) {
            FW_LOG_AS(kDriverName, LogLevel::kWarning, "unsafe media path skipped: {%s}", stored.c_str());
        } else {
            const std::string localPath = FindLocalFile(mediaFolders_, stored);
            const std::string devicePath = kIosMessageFolder + stored;
            if (!FitsField(localPath) || !FitsField(devicePath)) {
                FW_LOG_AS(kDriverName, LogLevel::kWarning, "path longer than a record field skipped: {%s}",
                          devicePath.c_str());
            } else {
                if (!batch.Append(MakeRecord(localPath, devicePath, 0))) return ResultCode::kInsertFailed;
                if (!AppendFolderRecords(devicePath, batch)) return ResultCode::kInsertFailed;
            }
        }
        if (std::optional<double> current = ICloudRowProgress(processed_, total_)) {
            ProgressReport::Update(progress_, 100, *current);
        }
        return ResultCode::kSuccess;
    }, [&] {
        if (RunState::StopRequested()) return ResultCode::kStopped;  // the statement was broken off
        FW_LOG_FAIL_AS(kParseName, LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed!",
                       storeDb_.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    });
    if (listed != ResultCode::kSuccess) return listed;
    if (!batch.Flush()) return ResultCode::kInsertFailed;
    return ResultCode::kSuccess;
}

}  // namespace WhatsappiCloud2iOS
