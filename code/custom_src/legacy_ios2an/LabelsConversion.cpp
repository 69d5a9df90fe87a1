/*
 * Moves chat labels by joining three sources: the labels store, the iOS chat sessions and the
 * Android tables. Labels are read and written first, which yields a map from each label's old key
 * to its Android row id. The labeled chats are then resolved to JIDs and written through that map,
 * so the two halves cannot be swapped. ConvertLabels runs the four steps in this order and decides
 * which failures cost only the labels and which reach the caller.
 */
#include "custom_src/legacy_ios2an/LabelsConversion.h"

#include <set>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/Logging.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"

namespace LegacyIos2An {

namespace {

// The order of the names is the cell index used in UpadteLabelInfo, and that of the next list the
// index used in UpdateLabelProxyInfo.
const std::vector<const char*> kLabelColumns = {"label_name", "predefined_id", "color_id"};
const std::vector<const char*> kLabeledJidColumns = {"label_id", "jid"};

// The labels store: beside the chat store, else in the backup folder or its "Snapshot".
std::string FindLabelsStore(const std::string& backupFolder, const std::string& storeFolder) {
    // The lookup reports an unreadable candidate separately from the path it returns. It is only
    // logged here, and the caller goes by the path alone.
    std::string unreadable;
    const std::string path = IosBackupLayout::LabelsStore(backupFolder, storeFolder, &unreadable);
    if (!unreadable.empty())
        FW_LOG_AS("ConvertLabels", LogLevel::kWarning, "Labels store not readable: %s", unreadable.c_str());
    return path;
}

}  // namespace

// Keeps each value as text under its column name. UpadteLabelInfo reads the names with at(), which
// throws on a missing key, so the names it uses must stay in the list.
uint32_t GetLabelInfo(SQLite3Wrapper& labels, std::vector<std::map<std::string, std::string>>& rows) {
    static const char* const kName = "GetLabelInfo";
    static const char* const kSql = "select Z_PK, ZLABELID, ZCOLORID, ZPREDEFINEDID, ZNAME from ZWASMBLABEL";
    SQLite3Statement query = labels.CreateStatement(kSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, labels, kSql);
    static const char* const kColumns[] = {"Z_PK", "ZLABELID", "ZCOLORID", "ZPREDEFINEDID", "ZNAME"};
    return ForEachRow(query, [&rows](SQLite3Statement& label) {
        if (RunState::ShouldStop("ConvertLabels")) return ResultCode::kStopped;
        std::map<std::string, std::string> row;
        // Column i of the query is stored under name i, so the SELECT list and kColumns must keep
        // the same order and the bound of 5 must match both.
        for (int i = 0; i < 5; ++i) row[kColumns[i]] = label.ColumnText(i);
        rows.push_back(std::move(row));
        return ResultCode::kSuccess;
    }, [&] { return QueryFailed(kName, labels, kSql, "ios_label_db"); });
}

// Works in three passes: find the join table's name, map each proxy key to a chat JID through the
// iOS store, then turn each join row into a pair of label key and JID. A link whose proxy has no
// JID is dropped.
uint32_t GetLabelProxyInfo(SQLite3Wrapper& ios, SQLite3Wrapper& labels, std::vector<LabeledJid>& pairs) {
    static const char* const kName = "GetLabelProxyInfo";
    // Core Data puts entity numbers into the names of its join tables, so the table is found by
    // pattern instead of a fixed name. The first match is used.
    static const char* const kJoinTableSql =
        "select name from sqlite_master where type = 'table' and tbl_name like '%PROXIES%'";
    static const char* const kProxySql = "select Z_PK,ZENTITYKEY from ZWASMBLABELEDENTITYPROXY";
    static const char* const kChatSql = "select ZCONTACTJID from ZWACHATSESSION where Z_PK = ?";
    SQLite3Statement tables = labels.CreateStatement(kJoinTableSql);
    if (!tables.IsPrepared()) return PrepareFailed(kName, labels, kJoinTableSql);
    // A list of tables that cannot be read is no store without the join table.
    switch (tables.Next()) {
    case StepOutcome::kRow:
        break;
    case StepOutcome::kEnd:
        FW_LOG_AS(kName, LogLevel::kWarning, "PROXIES table cant't find: %d", __LINE__);
        // The code differs from the one for a failed read, so that ConvertLabels can tell a store
        // without the join table from one that cannot be read.
        return ResultCode::kPrepareFailed;
    case StepOutcome::kFailed:
        return QueryFailed(kName, labels, kJoinTableSql, "ios_label_db");
    }
    const std::string joinTable = tables.ColumnText(0);
    SQLite3Statement proxies = labels.CreateStatement(kProxySql);
    if (!proxies.IsPrepared()) return PrepareFailed(kName, labels, kProxySql);
    SQLite3Statement chat = ios.CreateStatement(kChatSql);
    if (!chat.IsPrepared()) return PrepareFailed(kName, ios, kChatSql);

    std::map<int32_t, std::string> proxyJids;
    const uint32_t read = ForEachRow(proxies, [&](SQLite3Statement& row) {
        if (RunState::ShouldStop("ConvertLabels")) return ResultCode::kStopped;
        const int32_t proxy = row.GetColumnInt(0);
        // A proxy key that already has a JID keeps it. One that found no chat is not recorded, so
        // a later row with the same key is tried again.
        if (proxyJids.count(proxy)) return ResultCode::kSuccess;
        const std::string entityKey = row.ColumnText(1);
        // The digits after the last "/p" are the session's primary key: a key ending in "/p42"
        // gives session 42. Searching from the end skips an earlier "/p" in the text, and a key
        // without the marker is passed over.
        const size_t marker = entityKey.rfind("/p");
        if (marker == std::string::npos) return ResultCode::kSuccess;
        const int64_t session = ParseInt64OrZero(entityKey.substr(marker + 2));
        chat.Reset();
        if (!SqlOk(chat.BindIntOrNullWithLog(1, static_cast<int32_t>(session), false))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
            return ResultCode::kBindFailed;
        }
        switch (chat.Next()) {
        case StepOutcome::kRow:
            proxyJids.emplace(proxy, chat.ColumnText(0));
            break;
        // No such chat in the iOS store: the proxy stays out of the map, and its links are skipped
        // in the last pass.
        case StepOutcome::kEnd:
            break;
        case StepOutcome::kFailed:
            return QueryFailed(kName, ios, kChatSql, "ios_label_db");
        }
        return ResultCode::kSuccess;
    }, [&] { return QueryFailed(kName, labels, kProxySql, "ios_label_db"); });
    if (read != ResultCode::kSuccess) return read;

    // A table name cannot be bound as a parameter, so it is quoted into the text. The columns are
    // taken by position, the label key from 0 and the proxy key from 1, which spares the code
    // their names.
    const std::string joinSql = "select * from " + QuoteIdentifier(joinTable);
    SQLite3Statement links = labels.CreateStatement(joinSql);
    if (!links.IsPrepared()) return PrepareFailed(kName, labels, joinSql);
    return ForEachRow(links, [&](SQLite3Statement& row) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        auto jid = proxyJids.find(row.GetColumnInt(1));
        if (jid != proxyJids.end()) pairs.push_back({row.GetColumnInt(0), jid->second});
        return ResultCode::kSuccess;
    }, [&] { return QueryFailed(kName, labels, joinSql, "ios_label_db"); });
}

// Writes each label and records where it landed. Labels with the same name end up on one row: if
// "Work" has keys 3 and 8 and the first is written as _id 5, the index refuses the second and both
// keys map to 5.
uint32_t UpadteLabelInfo(AndroidWriters& android, const std::vector<std::map<std::string, std::string>>& rows,
                         std::map<int32_t, int64_t>& labelRowIds) {
    static const char* const kName = "UpadteLabelInfo";
    static const char* const kFindSql = "select _id from labels where label_name = ?";
    SQLite3Statement find = android.db.CreateStatement(kFindSql);
    if (!find.IsPrepared()) return PrepareFailed(kName, android.db, kFindSql);
    TableCells cells(kLabelColumns.size());
    for (const auto& row : rows) {
        const std::string name = row.at("ZNAME");
        const int32_t predefined = static_cast<int32_t>(ParseInt64OrZero(row.at("ZPREDEFINEDID")));
        cells.Clear();
        TextOrNull(cells, 0, name);
        // A predefined id of zero, which is also what unparsable text gives, is written as NULL.
        if (predefined != 0)
            cells.SetInt(1, predefined);
        else
            cells.SetNull(1);
        cells.SetInt(2, static_cast<int32_t>(ParseInt64OrZero(row.at("ZCOLORID"))));
        const uint32_t rc = android.labels.Insert(kLabelColumns, cells, [&] { return " label:" + name; });
        if (rc != ResultCode::kSuccess) return rc;
        const int32_t key = static_cast<int32_t>(ParseInt64OrZero(row.at("Z_PK")));
        // The change count has to be checked before the row id is used: after an ignored insert
        // SQLite still reports the id of an earlier insert, and the label would point to the wrong
        // row.
        if (android.labels.Changes() == 1) {
            labelRowIds[key] = android.labels.LastRowId();
            continue;
        }
        // A name already written: the label's chats go to that row.
        find.Reset();
        if (!SqlOk(find.BindText(1, name))) return ResultCode::kBindFailed;
        // If no row has the name, the key stays out of the map and UpdateLabelProxyInfo skips the
        // chats of that label.
        if (find.Next() == StepOutcome::kRow) labelRowIds[key] = find.ColumnInt64(0);
    }
    return ResultCode::kSuccess;
}

// Replaces the label's iOS key by its Android row id. A pair the table already holds is ignored by
// the insert and counts as success.
uint32_t UpdateLabelProxyInfo(AndroidWriters& android, const std::vector<LabeledJid>& pairs,
                              const std::map<int32_t, int64_t>& labelRowIds) {
    TableCells cells(kLabeledJidColumns.size());
    for (const LabeledJid& pair : pairs) {
        if (RunState::ShouldStop("UpdateLabelProxyInfo")) return ResultCode::kStopped;
        auto label = labelRowIds.find(pair.label_pk);
        if (label == labelRowIds.end()) continue;
        cells.Clear();
        cells.SetInt(0, label->second);
        TextOrNull(cells, 1, pair.jid);
        const uint32_t rc = android.labeledJids.Insert(kLabeledJidColumns, cells, [&] { return " jid:" + pair.jid; });
        if (rc != ResultCode::kSuccess) return rc;
    }
    return ResultCode::kSuccess;
}

// A missing store, or one that cannot be opened, ends with success before anything is written.
// After that the result depends on which step failed.
uint32_t ConvertLabels(SQLite3Wrapper& ios, AndroidWriters& android, const std::string& backupFolder,
                       const std::string& storeFolder) {
    static const char* const kName = "ConvertLabels";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    const std::string path = FindLabelsStore(backupFolder, storeFolder);
    if (path.empty()) {
        FW_LOG_AS(kName, LogLevel::kWarning, "Fail convert label, at line %d, ios label db can't find\n", __LINE__);
        return ResultCode::kSuccess;
    }
    // The backup is only read: the labels store is opened read-only and never
    // created, from a private copy when a log lies beside it. Only its header
    // is checked: a store that is there but cannot be read in part (its list
    // of tables, a page of a labels table) fails when it is read, rather than
    // costing the labels alone as a file that is no store does.
    PrivateSourceCopy copy;
    // Declared after the private copy and therefore destroyed before it, so the connection does
    // not outlive the copy on any return path.
    SQLite3Wrapper labels;
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    if (OpenCheckedSourceStore(path, copy, labels, kName, headerOnly) != ResultCode::kSuccess) {
        FW_LOG_AS(kName, LogLevel::kWarning, "Fail convert label, at line %d, ios label db %s can't open\n", __LINE__,
                  path.c_str());
        return ResultCode::kSuccess;
    }
    // A list of tables that cannot be read fails every statement as a store
    // without the labels tables does, which would pass for one without labels.
    std::set<std::string> tables;
    if (!WhatsAppStoreKind::TableNames(labels, tables))
        return QueryFailed(kName, labels, "SELECT name FROM sqlite_master WHERE type = 'table'", "ios_label_db");
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<LabeledJid> pairs;
    std::map<int32_t, int64_t> labelRowIds;
    // Each step runs only if the one before succeeded, so the first failure is the code that is
    // judged at the end. Labels written before a later step fails are not removed here.
    uint32_t rc = GetLabelInfo(labels, rows);
    if (rc == ResultCode::kSuccess) rc = UpadteLabelInfo(android, rows, labelRowIds);
    if (rc == ResultCode::kSuccess) rc = GetLabelProxyInfo(ios, labels, pairs);
    if (rc == ResultCode::kSuccess) rc = UpdateLabelProxyInfo(android, pairs, labelRowIds);
    // Logged before the labels store is closed, because the message is read from its connection.
    if (rc != ResultCode::kSuccess)
        FW_LOG_AS(kName, LogLevel::kWarning,
                  "Fail convert label, at line %d, ios whatsapp db %s, ios label db %s (code %u)\n", __LINE__,
                  ios.GetErrorMessage().c_str(), labels.GetErrorMessage().c_str(), rc);
    labels.Close();
    // A store without labels, without a join table, or that does not open
    // costs the labels alone; one whose rows cannot be read (either store's)
    // fails the conversion, or its chats would lose their labels with a success.
    return UnreadableOnly(rc);
}

}  // namespace LegacyIos2An
