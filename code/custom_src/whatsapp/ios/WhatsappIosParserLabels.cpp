// WhatsApp Business chat labels of an iOS backup, kept in a Core Data store of
// their own beside ChatStorage.sqlite.
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <regex>
#include <set>
#include <string>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/Logging.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace {

constexpr const char* kName = "WhatsappIosParserAlgorithm::GetIosBusinessLable";
constexpr const char* kLabelSql = "SELECT Z_PK, ZCOLORID, ZLABELID, ZPREDEFINEDID, ZNAME FROM ZWASMBLABEL";
constexpr const char* kProxySql = "SELECT Z_PK, ZENTITYKEY FROM ZWASMBLABELEDENTITYPROXY";
constexpr const char* kLinkTableSql =
    "select name from sqlite_master where type = 'table' and tbl_name like '%PROXIES%'";

// Core Data names the link table of a many-to-many relation "Z_<entity><NAME>".
bool IsLinkTableName(const std::string& name) {
    static const std::regex pattern("Z_[0-9]+PROXIES");
    return std::regex_match(name, pattern);
}

// The chat key at the end of a proxy's object URI ".../WAChatSession/p<key>":
// decimal digits up to the end, within 32 bits. False for anything else.
bool ChatKeyOfEntityKey(const std::string& entityKey, int32_t& key) {
    const size_t marker = entityKey.rfind("/p");
    if (marker == std::string::npos) return false;
    const std::string digits = entityKey.substr(marker + 2);
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value > INT32_MAX) return false;
    key = static_cast<int32_t>(value);
    return true;
}

// The labels store beside the chat store, else elsewhere in the backup.
std::string FindLabelsStore(const WhatsappDataManager& dm) {
    std::string unreadable;
    const std::string backup = dm.backupFolder.empty() ? dm.sourceFolder : dm.backupFolder;
    const std::string path = IosBackupLayout::LabelsStore(backup, dm.sourceFolder, &unreadable);
    if (path.empty() && !unreadable.empty()) FW_LOG_FAIL_AS(kName, LogLevel::kError, "%s", unreadable.c_str());
    return path;
}

uint32_t PrepareFailed(SQLite3Wrapper& db) {
    FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed",
                   db.GetErrorMessage().c_str());
    return ResultCode::kPrepareFailed;
}

}  // namespace

uint32_t WhatsappIosParserAlgorithm::GetIosBusinessLable() {
    if (!data_manager->isBusiness) return ResultCode::kSuccess;
    const std::string path = FindLabelsStore(*data_manager);
    // The store is read as the backup holds it, with its log beside it from a
    // private copy, which goes after the connection to it. Only its header is
    // checked: a store that breaks off part way fails the conversion when its
    // rows are read, as any unreadable part of the history does.
    PrivateSourceCopy copy;
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    SQLite3Wrapper db(path);
    if (path.empty()) {
        // Nothing to open: the labels are lost, the conversion goes on.
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed",
                       "no labels store in the backup");
        return ResultCode::kPrepareFailed;
    }
    if (OpenCheckedSourceStore(path, copy, db, kName, headerOnly) != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! lable Database open failed",
                       db.GetErrorMessage().c_str());
        return ResultCode::kStoreOpenFailed;
    }

    // A store whose list of tables cannot be read would fail every statement
    // as one without the tables does, and pass for a store without labels.
    std::set<std::string> tables;
    if (!WhatsAppStoreKind::TableNames(db, tables)) return _QueryFailed(kName, db);

    // Labels by their key; the link table refers to labels by that key (Z_PK).
    std::set<int32_t> labelKeys;
    {
        SQLite3Statement statement = db.CreateStatement(kLabelSql);
        if (!statement.IsPrepared()) return PrepareFailed(db);
        const uint32_t read = ForEachRow(statement, [&](SQLite3Statement& labelRow) {
            const SQLite3Row row = labelRow.GetRow();
            const int32_t key = static_cast<int32_t>(row.GetInt64("Z_PK"));
            labelKeys.insert(key);
            MiddleData::DataManager::Label& label = data_manager->labels[key];
            label.predefined_id = static_cast<int32_t>(row.GetInt64("ZPREDEFINEDID"));
            label.color_id = static_cast<int32_t>(row.GetInt64("ZCOLORID"));
            label.label_id = static_cast<int32_t>(row.GetInt64("ZLABELID"));
            label.sort_id = 0;
            label.label_name = row.GetText("ZNAME");
        }, [&] { return _QueryFailed(kName, db); });
        if (read != ResultCode::kSuccess) return read;
    }

    std::map<int32_t, std::string> proxyChats;
    {
        SQLite3Statement statement = db.CreateStatement(kProxySql);
        if (!statement.IsPrepared()) return PrepareFailed(db);
        const uint32_t read = ForEachRow(statement, [&](SQLite3Statement& proxyRow) {
            const SQLite3Row row = proxyRow.GetRow();
            int32_t chatKey = 0;
            if (!ChatKeyOfEntityKey(row.GetText("ZENTITYKEY"), chatKey)) return;
            auto chat = chat_jids.find(chatKey);
            if (chat != chat_jids.end()) proxyChats[static_cast<int32_t>(row.GetInt64("Z_PK"))] = chat->second;
        }, [&] { return _QueryFailed(kName, db); });
        if (read != ResultCode::kSuccess) return read;
    }

    // The name comes from the store itself: only a name of the link-table form
    // is used, and only as a quoted identifier.
    std::string linkTable;
    {
        SQLite3Statement statement = db.CreateStatement(kLinkTableSql);
        if (!statement.IsPrepared()) return PrepareFailed(db);
        // A schema row that cannot be read is no missing link table: taken for
        // one, the chats would lose their labels with a success.
        const uint32_t read = ForEachRow(statement, [&](SQLite3Statement& row) {
            const std::string name = row.GetColumnString(0);
            if (!IsLinkTableName(name)) return RowWalk::kContinue;
            linkTable = name;
            return RowWalk::kEnough;
        }, [&] { return _QueryFailed(kName, db); });
        if (read != ResultCode::kSuccess) return read;
    }
    if (linkTable.empty()) {
        FW_LOG_AS(kName, LogLevel::kWarning, "PROXIES table cant't find the table");
        return ResultCode::kSuccess;
    }
    SQLite3Statement links = db.CreateStatement("SELECT Z_1LABELS, Z_2PROXIES FROM " + QuoteIdentifier(linkTable));
    if (!links.IsPrepared()) return PrepareFailed(db);
    const uint32_t read = ForEachRow(links, [&](SQLite3Statement& linkRow) {
        const SQLite3Row row = linkRow.GetRow();
        const int32_t label = static_cast<int32_t>(row.GetInt64("Z_1LABELS"));
        auto chat = proxyChats.find(static_cast<int32_t>(row.GetInt64("Z_2PROXIES")));
        if (labelKeys.count(label) && chat != proxyChats.end()) data_manager->labeledJids[chat->second].insert(label);
    }, [&] { return _QueryFailed(kName, db); });
    if (read != ResultCode::kSuccess) return read;
    links.Finalize();
    db.Close();
    return ResultCode::kSuccess;
}
