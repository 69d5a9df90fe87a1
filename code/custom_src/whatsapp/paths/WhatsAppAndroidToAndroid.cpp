#include "custom_src/whatsapp/paths/WhatsAppAndroidToAndroid.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/OutputStage.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"
#include "custom_src/whatsapp/android/AnMessageTable.h"
#include "custom_src/whatsapp/paths/AnMessageReader.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"

namespace {

constexpr const char* kFunction = "WhatsAppAndroidToAndroid";
constexpr const char* kMediaReader = "GetWhatsAppAndroidMedia";
constexpr const char* kUpdateListName = "an_update.json";
// Where the time of the request goes, the store list taking next to none: the
// messages read and each file listed once (GetWhatsAppAndroidMedia's share),
// the list made a JSON value, its text written, saved and handed over; then
// 100. At 300,000 media messages of the newer table (0.76 s) the reading took
// 38 % of the time, the listing 17 %, the JSON value 15 %, its text 21 %, the
// saving 4 %: the steps after the reading, which once all came after the last
// report, report and look for a stop as they go.
constexpr double kStoresListed = 1;
constexpr double kListedTo = 57;
constexpr double kJsonTo = 73;
constexpr double kTextTo = 94;
constexpr double kSavedTo = 99;
// The part of GetWhatsAppAndroidMedia's share the reading of the rows takes,
// the rest listing each file once: a row of the older table, its media object
// decoded, takes some fifteen times as long to read as one of the newer.
constexpr double kNewerReadShare = 0.7;
constexpr double kOlderReadShare = 0.97;
// How often the loops over the list look for a stop and report.
constexpr size_t kListTick = 4096;
constexpr const char* kCompanionSuffix = "-wal";
constexpr const char* kPlaceholderSuffix = "_wal";

bool IsRegularFile(const std::string& path) {
    std::filesystem::path fsPath;
    if (!TryMakeFsPath(path, fsPath)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(fsPath, ec);
}

// One media file a message names: its chat, the message's key id, the path.
using MediaTake = std::function<void(const std::string& chatJid, const std::string& keyId, const std::string& path)>;

// The older table, through the message reader: only media messages are read
// whole.
uint32_t ReadOlderTableMedia(SQLite3Wrapper& db, const MediaTake& take, const std::function<bool(int64_t)>& onRows) {
    AnMessageScan scan;
    scan.wants = [](const std::string&, int32_t kind) { return kind == 1; };
    scan.take = [&take](const std::string& chatJid, AnMessageRecord&& record) {
        if (record.kind == 1 && !record.mediaPath.empty()) take(chatJid, record.keyId, record.mediaPath);
    };
    scan.onRows = onRows;
    return ScanAnMessages(db, scan);
}

// The newer table keeps a media message's file in its message_media row; a
// message names a file when its type is one whose files are kept, as the older
// table's media blob does. The chats' filters are the older reader's.
uint32_t ReadNewerTableMedia(SQLite3Wrapper& db, const MediaTake& take, const std::function<bool(int64_t)>& onRows) {
    static const char* const kSql =
        "SELECT m.key_id, m.timestamp, m.message_type, j.raw_string, mm.file_path FROM message_media mm "
        "JOIN message m ON m._id = mm.message_row_id JOIN chat c ON c._id = m.chat_row_id "
        "JOIN jid j ON j._id = c.jid_row_id ORDER BY mm.message_row_id";
    int64_t rows = 0;
    return ForEachRow(db, kSql, [&](SQLite3Statement& row) -> uint32_t {
        if (++rows % kAnScanTick == 0 && onRows && !onRows(rows)) return ResultCode::kStopped;
        const std::string chatJid = row.GetColumnString(3);
        const std::string path = row.GetColumnString(4);
        if (chatJid.size() < 5 || row.ColumnInt64(1) == 0 || chatJid == kStatusBroadcastJid || path.empty())
            return ResultCode::kSuccess;
        if (!AnMediaKindHasFile(AnMediaTypeToKind(row.GetColumnInt(2)))) return ResultCode::kSuccess;
        take(chatJid, row.GetColumnString(0), path);
        return ResultCode::kSuccess;
    }, kMediaReader);
}

uint32_t Failed(const char* function, uint32_t code) {
    LogEx(kLogTag, LogLevel::kError, "%s: %d", function, static_cast<int>(code));
    return code;
}

}  // namespace

bool StyledJsonToBuffer(const Json::Value& value, char** outData, int32_t* outLength) {
    return CopyTextToBuffer(JsonToDefaultString(value), outData, outLength);
}

bool WriteJsonValueToFile(const Json::Value& value, const std::string& path) {
    const std::string text = JsonToDefaultString(value);
    return WriteOutputFile(path, text.data(), text.size());
}

uint32_t GetWhatsAppAndroidMedia(const std::string& storePath, std::vector<std::string>& media,
                                 const std::function<bool(double)>& onShare) {
    // The source is only read, through the one checked open: a store with its
    // log beside it is read from a private copy (read in place, SQLite would make
    // a "-shm" beside it, or fail in a read-only folder), one without is opened
    // as immutable, and a file that is no whole store fails here.
    PrivateSourceCopy copy;
    SQLite3Wrapper connection;
    uint32_t result = OpenCheckedSourceStore(storePath, copy, connection, kMediaReader);
    if (result != 0) return Failed(kMediaReader, result);
    if (!WhatsAppStoreKind::IsAndroidStore(connection, storePath, kMediaReader))
        return Failed(kMediaReader, ResultCode::kPrepareFailed);
    // The history is in whichever of the two tables the conversion reads.
    bool newer = true;
    result = AnMessageTable::HistoryInNewTable(connection, newer, kMediaReader);
    if (result != 0) return Failed(kMediaReader, result);
    int64_t total = 0;
    GetIntFieldValue(connection, newer ? "SELECT count(*) FROM message_media" : "SELECT count(*) FROM messages", total);
    const double readShare = newer ? kNewerReadShare : kOlderReadShare;
    const auto onRows = [&](int64_t rows) {
        return !onShare ||
               onShare(readShare * (total > 0 ? std::min(1.0, static_cast<double>(rows) / total) : 1.0));
    };
    std::map<std::string, std::vector<std::string>> byChat;  // chats in JID order, each in reading order
    size_t paths = 0;
    const MediaTake take = [&byChat, &paths](const std::string& chatJid, const std::string& keyId,
                                             const std::string& path) {
        // The host copies the file under this relative path; one that climbs out
        // of the media folder is not passed on.
        if (!IsSafeRelativePath(path)) {
            LogEx(kLogTag, LogLevel::kWarning, "unsafe media path skipped: msg_id(%s)", keyId.c_str());
            return;
        }
        byChat[chatJid].push_back(path);
        ++paths;
    };
    result = newer ? ReadNewerTableMedia(connection, take, onRows) : ReadOlderTableMedia(connection, take, onRows);
    connection.Close();
    if (result != 0) return Failed(kMediaReader, result);
    // The host copies each file once: messages that share a file (forwarded,
    // sent to several chats) name it once, where it first appears. The list
    // keeps its room from the start, so the set can name its texts in place.
    media.reserve(media.size() + paths);
    std::unordered_set<std::string_view> listed;
    listed.reserve(paths);
    size_t done = 0;
    for (auto& chat : byChat) {
        for (std::string& path : chat.second) {
            if (++done % kListTick == 0 && onShare &&
                !onShare(readShare + (1 - readShare) * static_cast<double>(done) / static_cast<double>(paths)))
                return ResultCode::kStopped;
            if (listed.count(path)) continue;
            media.push_back(std::move(path));
            listed.insert(media.back());
        }
        // What is listed is let go chat by chat, not all at once at the end.
        std::vector<std::string>().swap(chat.second);
    }
    return 0;
}

uint32_t CollectAndroidDatabaseFiles(const std::string& sourceFolder, const std::string& destinationFolder,
                                     Json::Value& result, OutputStage& stage) {
    Json::Value files(Json::arrayValue);
    for (const char* name : {kMsgstoreDbName, kAnStickersDbName}) {
        const std::string store = JoinPath(AndroidBackupLayout::StoreFolder(sourceFolder), name);
        if (IsPathExist(store)) files.append(store);
        const std::string companion = store + kCompanionSuffix;
        if (IsPathExist(companion)) {
            files.append(companion);
            continue;
        }
        // The host copies the placeholder as the store's log: listed, it must be there.
        const std::string placeholder = JoinPath(destinationFolder, name) + kPlaceholderSuffix;
        if (!WriteOutputFile(stage.Stage(placeholder), nullptr, 0)) {
            FW_LOG_FAIL_AS("CollectAndroidDatabaseFiles", LogLevel::kError, "Fail to create %s", placeholder.c_str());
            return ResultCode::kWalCreateFailed;
        }
        files.append(placeholder);
    }
    result["database"] = files;
    return 0;
}

uint32_t UpdateWhatsAppMediaJsonValue(const std::string& sourceFolder, Json::Value& result, ProgressHandle progress) {
    const std::string store = AndroidBackupLayout::MessageStore(sourceFolder);
    if (!IsRegularFile(store)) {
        FW_LOG_FAIL_AS("UpdateWhatsAppMediaJsonValue", LogLevel::kError, "no msgstore.db found in %s",
                       sourceFolder.c_str());
        return ResultCode::kNotFound;
    }
    std::vector<std::string> media;
    uint32_t code = GetWhatsAppAndroidMedia(store, media, [progress](double share) {
        if (RunState::ShouldStop("UpdateWhatsAppMediaJsonValue")) return false;
        ProgressReport::Update(progress, 100, kStoresListed + (kListedTo - kStoresListed) * share);
        return true;
    });
    if (code != 0) return Failed("UpdateWhatsAppMediaJsonValue", code);
    Json::Value& list = result["media"];  // stays null when no message names a file
    for (size_t i = 0; i < media.size(); ++i) {
        if (i % kListTick == kListTick - 1) {
            if (RunState::ShouldStop("UpdateWhatsAppMediaJsonValue")) return ResultCode::kStopped;
            ProgressReport::Update(progress, 100,
                                   kListedTo + (kJsonTo - kListedTo) * static_cast<double>(i) / media.size());
        }
        list.append(Json::Value(std::move(media[i])));
        std::string().swap(media[i]);
    }
    if (RunState::ShouldStop("UpdateWhatsAppMediaJsonValue")) return ResultCode::kStopped;
    ProgressReport::Update(progress, 100, kJsonTo);
    return 0;
}

uint32_t WhatsAppAndroidToAndroid(const std::string& sourceFolder, const std::string& destinationFolder,
                                  char** outData, int32_t* outLength, ProgressHandle progress) {
    FreshAnContext context;
    ProgressReport::Start(progress, 100, 0);
    // The placeholders and the saved list take their names only when the whole
    // list is made: a stopped or failed request leaves the destination as it was.
    OutputStage stage;
    Json::Value result;
    uint32_t code = CollectAndroidDatabaseFiles(sourceFolder, destinationFolder, result, stage);
    if (code != 0) return Failed(kFunction, code);
    ProgressReport::Update(progress, 100, kStoresListed);
    code = UpdateWhatsAppMediaJsonValue(sourceFolder, result, progress);
    if (code != 0) return Failed(kFunction, code);
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    // One text, saved and handed over: the same bytes in both places.
    std::string text = JsonToDefaultString(result);
    result = Json::Value();
    ProgressReport::Update(progress, 100, kTextTo);
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    const std::string listPath = JoinPath(destinationFolder, kUpdateListName);
    if (!WriteOutputFile(stage.Stage(listPath), text.data(), text.size())) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Fail to write %s", listPath.c_str());
        return Failed(kFunction, ResultCode::kFileOpenFailed);
    }
    ProgressReport::Update(progress, 100, kSavedTo);
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    if (!CopyTextToBuffer(text, outData, outLength)) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "The output text cannot be allocated");
        return Failed(kFunction, ResultCode::kInsertFailed);
    }
    if (RunState::ShouldStop(kFunction)) return ResultCode::kStopped;
    if (!stage.Commit()) return Failed(kFunction, ResultCode::kFileOpenFailed);
    ProgressReport::Finish(progress, 100, 100);
    return 0;
}
