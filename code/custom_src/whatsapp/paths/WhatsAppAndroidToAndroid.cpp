#include "custom_src/whatsapp/paths/WhatsAppAndroidToAndroid.h"

#include <filesystem>
#include <system_error>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/whatsapp/paths/AnMessageReader.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"

namespace {

constexpr const char* kUpdateListName = "an_update.json";
constexpr const char* kCompanionSuffix = "-wal";
constexpr const char* kPlaceholderSuffix = "_wal";

std::string Join(const std::string& folder, const std::string& name) { return folder + kPathSeparator + name; }

std::string StoreFolder(const std::string& sourceFolder) {
    return Join(Join(Join(sourceFolder, "apps"), "com.whatsapp"), "db");
}

bool IsRegularFile(const std::string& path) {
    std::filesystem::path fsPath;
    if (!TryMakeFsPath(path, fsPath)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(fsPath, ec);
}


}  // namespace

bool StyledJsonToBuffer(const Json::Value& value, char** outData, int32_t* outLength) {
    return CopyTextToBuffer(JsonToDefaultString(value), outData, outLength);
}

bool WriteJsonValueToFile(const Json::Value& value, const std::string& path) {
    const std::string text = JsonToDefaultString(value);
    return WriteOutputFile(path, text.data(), text.size());
}

uint32_t OpenDatabase(const std::string& storePath, SQLite3Wrapper& connection) {
    connection.Close();
    connection.path = storePath;
    // The source store is only read: read-only, and no PRAGMA that would switch
    // its journal mode (a setting SQLite keeps in the file). Even a read-only
    // connection to a store in WAL mode creates "-wal" and "-shm" files beside it;
    // with no journal of any kind there, everything is in the file itself, so it is
    // opened as immutable and nothing is created in the source folder.
    if (!IsSqliteFile(storePath)) {
        LogEx(kLogTag, LogLevel::kError, "%s(%s): %s", "OpenDatabase", storePath.c_str(), "not an SQLite store");
        return ResultCode::kStoreOpenFailed;
    }
    int rc = connection.OpenReadOnly();
    // A file that is not SQLite opens lazily; reading its schema shows it at once.
    if (rc == SQLITE_OK) rc = connection.Exec("SELECT count(*) FROM sqlite_master");
    if (rc != SQLITE_OK) {
        LogEx(kLogTag, LogLevel::kError, "%s(%s): %s", "OpenDatabase", storePath.c_str(),
              (connection.db ? connection.GetErrorMessage() : SQLite3Wrapper::ErrorString(rc)).c_str());
        connection.Close();
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t GetWhatsAppAndroidMedia(const std::string& storePath, std::vector<std::string>& media) {
    SQLite3Wrapper connection;
    uint32_t result = OpenDatabase(storePath, connection);
    if (result != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s: %d", "GetWhatsAppAndroidMedia", static_cast<int>(result));
        return result;
    }
    AnChatMessages chats;
    result = GetAnMessages(connection.db, chats);
    connection.Close();
    if (result != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s: %d", "GetWhatsAppAndroidMedia", static_cast<int>(result));
        return result;
    }
    for (const auto& chat : chats) {
        for (const AnMessageRecord& message : chat.second) {
            if (message.kind != 1 || message.mediaPath.empty()) continue;
            // The host copies the file under this relative path; one that climbs out
            // of the media folder is not passed on.
            if (!IsSafeRelativePath(message.mediaPath)) {
                LogEx(kLogTag, LogLevel::kWarning, "unsafe media path skipped: msg_id(%s)", message.keyId.c_str());
                continue;
            }
            media.push_back(message.mediaPath);
        }
    }
    return 0;
}

uint32_t CollectAndroidDatabaseFiles(const std::string& sourceFolder, const std::string& destinationFolder,
                                     Json::Value& result) {
    Json::Value files(Json::arrayValue);
    for (const char* name : {kMsgstoreDbName, kAnStickersDbName}) {
        const std::string store = Join(StoreFolder(sourceFolder), name);
        if (IsPathExist(store)) files.append(store);
        const std::string companion = store + kCompanionSuffix;
        if (IsPathExist(companion)) {
            files.append(companion);
            continue;
        }
        const std::string placeholder = Join(destinationFolder, name) + kPlaceholderSuffix;
        if (!WriteOutputFile(placeholder, nullptr, 0))
            LogEx(kLogTag, LogLevel::kWarning, "create file failed: %s", placeholder.c_str());
        files.append(placeholder);
    }
    result["database"] = files;
    return 0;
}

uint32_t UpdateWhatsAppMediaJsonValue(const std::string& sourceFolder, Json::Value& result) {
    const std::string store = Join(StoreFolder(sourceFolder), kMsgstoreDbName);
    if (!IsRegularFile(store)) {
        LogEx(kLogTag, LogLevel::kError, "no msgstore.db found in %s", sourceFolder.c_str());
        return ResultCode::kNotFound;
    }
    std::vector<std::string> media;
    uint32_t code = GetWhatsAppAndroidMedia(store, media);
    if (code != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s: %d", "UpdateWhatsAppMediaJsonValue", static_cast<int>(code));
        return code;
    }
    Json::Value list;  // stays null when no message names a file
    for (const std::string& path : media) list.append(path);
    result["media"] = list;
    return 0;
}

uint32_t WhatsAppAndroidToAndroid(const std::string& sourceFolder, const std::string& destinationFolder,
                                  char** outData, int32_t* outLength, ProgressHandle progress) {
    FreshAnContext context;
    ProgressReport::Start(progress, 100, 0);
    Json::Value result;
    CollectAndroidDatabaseFiles(sourceFolder, destinationFolder, result);
    ProgressReport::Update(progress, 100, 20);
    uint32_t code = UpdateWhatsAppMediaJsonValue(sourceFolder, result);
    if (code != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s: %d", "WhatsAppAndroidToAndroid", static_cast<int>(code));
        return code;
    }
    ProgressReport::Update(progress, 100, 99);
    if (!StyledJsonToBuffer(result, outData, outLength)) {
        LogEx(kLogTag, LogLevel::kError, "%s: output text cannot be allocated", "WhatsAppAndroidToAndroid");
    }
    const std::string listPath = Join(destinationFolder, kUpdateListName);
    if (!WriteJsonValueToFile(result, listPath)) {
        LogEx(kLogTag, LogLevel::kWarning, "write file failed: %s", listPath.c_str());
    }
    ProgressReport::Finish(progress, 100, 100);
    return 0;
}
