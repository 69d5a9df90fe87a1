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

// "LastOwnJabberID" of the list stored under `fileId`, or "" with `why` telling
// what kept it from being read (the file named).
std::string ReadRecordedAccount(const std::string& backupFolder, const std::string& fileId, std::string& why) {
    static constexpr const char* kName = "AccountControl::ParserAccountPlist";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    // The stored copy lies in a two-character subfolder or, in flat backups,
    // directly in the folder. An id that is not 40 hex digits is never a path.
    std::string path;
    try {
        if (IsBackupFileId(fileId)) path = GetBackupFilePath(backupFolder, fileId);
    } catch (const std::exception& e) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Cannot look for the preferences list: %s", e.what());
        why = std::string("the preferences list cannot be looked for: ") + e.what();
        return std::string();
    }
    if (path.empty()) {
        const std::string expected = MakeBackupFilePath(backupFolder, fileId, BackupLayout::Nested);
        FW_LOG_RAW(LogLevel::kError, "File(%s) not found.", expected.c_str());
        why = fileId.empty() ? std::string("Manifest.db lists no ") + kPreferencesRelativePath
                             : "the preferences list " + expected + " is not in the backup";
        return std::string();
    }
    Plist::Dictionary preferences;
    try {
        Plist::readPlist(std::filesystem::u8path(path), preferences);
    } catch (const std::exception& e) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Preferences list {%s} cannot be read: %s", path.c_str(), e.what());
        why = "the preferences list " + path + " cannot be read (" + e.what() + ")";
        return std::string();
    }
    const auto found = preferences.find(kAccountKey);
    if (found == preferences.end()) {
        why = "the preferences list " + path + " holds no " + kAccountKey;
        return std::string();
    }
    const std::string* account = boost::any_cast<std::string>(&found->second);
    if (!account) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s of {%s} is not a text", kAccountKey, path.c_str());
        why = std::string(kAccountKey) + " of " + path + " is not a text";
        return std::string();
    }
    why = "the " + std::string(kAccountKey) + " of " + path + " holds no account";
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return *account;
}

}  // namespace

AccountControl::AccountControl(const std::string& backupFolder, const std::string& iosAccount,
                               const std::string& androidAccount)
    : backupFolder(backupFolder), iosAccount(iosAccount), androidAccount(androidAccount) {}

// Each way to 1320 ends with its own failure line: the backup has no account the
// check could find, or it has one and it is not the expected one; the host tells
// the person which of the two it is.
uint32_t AccountControl::CheckAccount() {
    static constexpr const char* kName = "AccountControl::CheckAccount";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    std::string fileId;
    uint32_t result = SearchAccountPlist(fileId);
    if (result == ResultCode::kSuccess) {
        std::string why;
        const std::string recorded = ReadRecordedAccount(backupFolder, fileId, why);
        // A recorded text that is only a server name ("@s.whatsapp.net") holds no
        // account either: it must not match an empty expected account.
        const std::string account = recorded.substr(0, recorded.find('@'));
        if (account.empty()) {
            FW_LOG_RAW(LogLevel::kFlow, "[ios account is empty](%d)", __LINE__);
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "No account found in the backup %s: %s", backupFolder.c_str(),
                           why.c_str());
            result = ResultCode::kAccountMismatch;
        } else {
            iosAccount = account;
            FW_LOG_RAW(LogLevel::kFlow, "[ios:%s][android:%s]", iosAccount.c_str(), androidAccount.c_str());
            result = iosAccount == androidAccount ? ResultCode::kSuccess : ResultCode::kAccountMismatch;
            if (result != ResultCode::kSuccess)
                FW_LOG_FAIL_AS(kName, LogLevel::kError, "The backup's account differs: %s holds %s, expected %s",
                               backupFolder.c_str(), iosAccount.c_str(), androidAccount.c_str());
        }
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return result;
}

uint32_t AccountControl::SearchAccountPlist(std::string& fileId) {
    static constexpr const char* kName = "AccountControl::SearchAccountPlist";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    const std::string manifestPath = (std::filesystem::u8path(backupFolder) / kManifestDbName).u8string();
    // The one file the search reads, named in the last line of every way it fails.
    auto unreadable = [&manifestPath](uint32_t code, const char* what) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "The backup cannot be searched: %s %s", manifestPath.c_str(), what);
        return code;
    };
    if (!IsRegularFile(manifestPath)) {
        FW_LOG_RAW(LogLevel::kError, "File(%s) not found.", manifestPath.c_str());
        return unreadable(ResultCode::kNotFound, "is missing (or no file)");
    }
    // A source store: opened read-only and left exactly as it was.
    SQLite3Wrapper manifest(manifestPath);
    if (!SqlOk(manifest.OpenReadOnly())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Src Database {%s} open failed",
                       manifest.GetErrorMessage().c_str(), manifestPath.c_str());
        return unreadable(ResultCode::kStoreOpenFailed, "does not open");
    }
    SQLite3Statement statement;
    if (!PrepareOrLog(manifest, kFileIdSql, kName, statement))
        return unreadable(ResultCode::kPrepareFailed, "is no backup manifest (its Files table cannot be read)");
    if (!SqlOk(statement.BindText(1, kPreferencesRelativePath))) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Bind failed, sql:{%s}",
                       manifest.GetErrorMessage().c_str(), kFileIdSql);
        return unreadable(ResultCode::kBindFailed, "cannot be queried");
    }
    switch (statement.Next()) {
    case StepOutcome::kRow:
        fileId = statement.GetColumnString(0);
        break;
    case StepOutcome::kEnd:
        break;
    case StepOutcome::kFailed:
        return unreadable(LogQueryFailed(kName, manifest), "cannot be read to its end");
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

std::string AccountControl::ParserAccountPlist(const std::string& fileId) {
    std::string why;
    return ReadRecordedAccount(backupFolder, fileId, why);
}
