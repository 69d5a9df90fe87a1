#include "custom_src/AccountControl.h"

#include <boost/any.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "plist/Plist.h"

namespace {

constexpr const char* kPreferencesRelativePath = "Library/Preferences/group.net.whatsapp.WhatsApp.shared.plist";
constexpr const char* kAccountKey = "LastOwnJabberID";
constexpr const char* kFileIdSql = "SELECT fileID FROM Files WHERE relativePath = ?";

bool IsRegularFile(const std::string& utf8Path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(utf8Path), ec);
}

}  // namespace

AccountControl::AccountControl(const std::string& backupFolder, const std::string& iosAccount,
                               const std::string& androidAccount)
    : backupFolder(backupFolder), iosAccount(iosAccount), androidAccount(androidAccount) {}

uint32_t AccountControl::CheckAccount() {
    static constexpr const char* kName = "AccountControl::CheckAccount";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    std::string fileId;
    uint32_t result = SearchAccountPlist(fileId);
    if (result == ResultCode::kSuccess) {
        const std::string recorded = ParserAccountPlist(fileId);
        // A recorded text that is only a server name ("@s.whatsapp.net") holds no
        // account either: it must not match an empty expected account.
        const std::string account = recorded.substr(0, recorded.find('@'));
        if (account.empty()) {
            FW_LOG_RAW(LogLevel::kFlow, "[ios account is empty](%d)", __LINE__);
            result = ResultCode::kAccountMismatch;
        } else {
            iosAccount = account;
            FW_LOG_RAW(LogLevel::kFlow, "[ios:%s][android:%s]", iosAccount.c_str(), androidAccount.c_str());
            result = iosAccount == androidAccount ? ResultCode::kSuccess : ResultCode::kAccountMismatch;
        }
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return result;
}

uint32_t AccountControl::SearchAccountPlist(std::string& fileId) {
    static constexpr const char* kName = "AccountControl::SearchAccountPlist";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    const std::string manifestPath = (std::filesystem::u8path(backupFolder) / kManifestDbName).u8string();
    if (!IsRegularFile(manifestPath)) {
        FW_LOG_RAW(LogLevel::kError, "File(%s) not found.", manifestPath.c_str());
        return ResultCode::kNotFound;
    }
    // A source store: opened read-only and left exactly as it was.
    SQLite3Wrapper manifest(manifestPath);
    if (manifest.OpenReadOnly() != SQLITE_OK) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       manifest.GetErrorMessage().c_str(), manifestPath.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    SQLite3Statement statement;
    if (!PrepareOrLog(manifest, kFileIdSql, kName, statement)) return ResultCode::kPrepareFailed;
    if (statement.BindText(1, kPreferencesRelativePath) != SQLITE_OK) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Bind failed, sql:{%s}",
                       manifest.GetErrorMessage().c_str(), kFileIdSql);
        return ResultCode::kBindFailed;
    }
    const int step = statement.Step();
    if (step == SQLITE_ROW) {
        fileId = statement.GetColumnString(0);
    } else if (step != SQLITE_DONE) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Query failed",
                       manifest.GetErrorMessage().c_str());
        return ResultCode::kQueryFailed;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

std::string AccountControl::ParserAccountPlist(const std::string& fileId) {
    static constexpr const char* kName = "AccountControl::ParserAccountPlist";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    // The stored copy lies in a two-character subfolder or, in flat backups,
    // directly in the folder. An id that is not 40 hex digits is never a path.
    std::string path;
    try {
        if (IsBackupFileId(fileId)) path = GetBackupFilePath(backupFolder, fileId);
    } catch (const std::exception& e) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Cannot look for the preferences list: %s", e.what());
        return std::string();
    }
    if (path.empty()) {
        const std::string expected = MakeBackupFilePath(backupFolder, fileId, BackupLayout::Nested);
        FW_LOG_RAW(LogLevel::kError, "File(%s) not found.", expected.c_str());
        return std::string();
    }
    Plist::Dictionary preferences;
    try {
        Plist::readPlist(std::filesystem::u8path(path), preferences);
    } catch (const std::exception& e) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Preferences list {%s} cannot be read: %s", path.c_str(), e.what());
        return std::string();
    }
    const auto found = preferences.find(kAccountKey);
    if (found == preferences.end()) return std::string();
    const std::string* account = boost::any_cast<std::string>(&found->second);
    if (!account) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s of {%s} is not a text", kAccountKey, path.c_str());
        return std::string();
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return *account;
}
