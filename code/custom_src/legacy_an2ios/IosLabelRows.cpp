// The WhatsApp Business labels store: the labels, one entity proxy per labelled
// chat session, the links between them, and the store's own bookkeeping.
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/ios/WhatsappIosMetadata.h"

namespace {

using ProxyMap = std::map<int32_t, std::pair<int64_t, int64_t>>;

// Android chat row id -> (proxy number, Z_PK of the chat's session), for the
// labelled chats that have a session; proxies are numbered in the order the
// links first name their chats.
void NumberProxies(const std::vector<AnLabelLink>& links, const AnChatIdMap& chatJids, ProxyMap& proxies) {
    int64_t next = 1;
    for (const AnLabelLink& link : links) {
        if (proxies.count(link.second)) continue;
        auto jid = chatJids.find(link.second);
        if (jid == chatJids.end()) continue;
        // A proxy names its chat by the session's key in ChatStorage.sqlite.
        const int64_t session = LookupChatSessionPk(jid->second);
        if (session == 0) continue;
        proxies[link.second] = {next++, session};
    }
}

}  // namespace

uint32_t UpdateLabelTable(SQLite3Wrapper& db, const DbOneTableData& labels) {
    static const char* const kName = "UpdateLabelTable";
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().labelTableSql["ZWASMBLABEL"]);
    for (const DbOneLineData& label : labels.lines) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        const DbOneFieldData* id = nullptr;
        const DbOneFieldData* name = nullptr;
        const DbOneFieldData* predefined = nullptr;
        const DbOneFieldData* color = nullptr;
        if (!label.FindColumn("_id", id) || !label.FindColumn("label_name", name) ||
            !label.FindColumn("predefined_id", predefined) || !label.FindColumn("color_id", color))
            continue;
        table.AddEmptyRows(1);
        DbOneLineData& row = table.lines.back();
        row.SetValue("Z_PK", id->intValue);
        row.SetValue("Z_ENT", 1);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZCOLORID", color->intValue);
        row.SetValue("ZLABELID", id->intValue);
        row.SetValue("ZNAME", name->text);
        row.SetValue("ZPREDEFINEDID", predefined->valueType == DbValueKind::kNull ? 0 : predefined->intValue);
    }
    uint32_t rc = table.WriteToTable(db, true);
    if (rc == ResultCode::kSuccess) rc = UpdateIOSEntityMaxKey(db, "WASMBLabel", "ZWASMBLABEL");
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}

uint32_t UpdateLabelProxiesTable(SQLite3Wrapper& db, const ProxyMap& proxies) {
    static const char* const kName = "UpdateLabelProxiesTable";
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().labelTableSql["ZWASMBLABELEDENTITYPROXY"]);
    for (const auto& proxy : proxies) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        table.AddEmptyRows(1);
        DbOneLineData& row = table.lines.back();
        row.SetValue("Z_PK", proxy.second.first);
        row.SetValue("Z_ENT", 2);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZENTITYTYPE", 1);
        row.SetValue("ZPROXYID", proxy.second.first);
        row.SetValue("ZDATE", 0.0);
        row.SetValue("ZENTITYKEY", WhatsappIosMetadata::ChatSessionUri(proxy.second.second));
    }
    const uint32_t rc = table.WriteToTable(db, true);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}

uint32_t UpdateLabelProxiesIndexTable(SQLite3Wrapper& db, const ProxyMap& proxies,
                                      const std::vector<AnLabelLink>& links) {
    static const char* const kName = "UpdateLabelProxiesIndexTable";
    // The link table's own statement names the composite key, which is no
    // column: the rows are built from the two columns alone.
    DbOneTableData table = ParsedIosTable("CREATE TABLE Z_1PROXIES (Z_1LABELS INTEGER, Z_2PROXIES INTEGER)");
    for (const AnLabelLink& link : links) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        auto proxy = proxies.find(link.second);
        if (proxy == proxies.end()) continue;
        table.AddEmptyRows(1);
        DbOneLineData& row = table.lines.back();
        row.SetValue("Z_1LABELS", static_cast<int64_t>(link.first));
        row.SetValue("Z_2PROXIES", proxy->second.first);
    }
    uint32_t rc = table.WriteToTable(db, true);
    if (rc == ResultCode::kSuccess)
        rc = UpdateIOSEntityMaxKey(db, "WASMBLabeledEntityProxy", "ZWASMBLABELEDENTITYPROXY");
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}

uint32_t GenerateIOSLabelDatabase(const DbOneTableData& labels, const std::vector<AnLabelLink>& links,
                                  const AnChatIdMap& chatJids) {
    static const char* const kName = "GenerateIOSLabelDatabase";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    if (labels.lines.empty()) return ResultCode::kSuccess;
    const std::string path = AnOutputWritePath(kBusinessLabelsFileId);
    if (path.empty()) return AnToIosFailed(kName, ResultCode::kStoreOpenFailed);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (RemoveFile(path + suffix)) continue;
        LogEx(kLogTag, LogLevel::kError, "Can not remove file:(%s)", (path + suffix).c_str());
        return static_cast<uint32_t>(-1);
    }
    ProxyMap proxies;
    NumberProxies(links, chatJids, proxies);

    SQLite3Wrapper store;
    uint32_t rc = OpenIosStore(path, store);
    if (rc == ResultCode::kSuccess) rc = InitIosLableDatabase(store);
    if (rc == ResultCode::kSuccess) rc = GenerateIOSLabelPrimaryKeyTable(store);
    // A labels store the host would place half written is worse than none:
    // every table must be whole, and the store names its own type so Core Data
    // takes it.
    if (rc == ResultCode::kSuccess) rc = UpdateLabelTable(store, labels);
    if (rc == ResultCode::kSuccess) rc = UpdateLabelProxiesTable(store, proxies);
    if (rc == ResultCode::kSuccess) rc = UpdateLabelProxiesIndexTable(store, proxies, links);
    if (rc == ResultCode::kSuccess) rc = WhatsappIosMetadata::WriteLabelsStoreRow(store, kName);
    if (rc == ResultCode::kSuccess) rc = CloseIosStore(store, kName);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kName, rc);
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}
