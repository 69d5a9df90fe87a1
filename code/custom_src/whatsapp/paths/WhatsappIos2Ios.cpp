#include "custom_src/whatsapp/paths/WhatsappIos2Ios.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/OutputStage.h"
#include "common/PrivateSourceCopy.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/WhatsAppStoreKind.h"

namespace {

constexpr const char* kFunction = "RestoreIOS2IOSWhatsApp";
constexpr const char* kChatStorageWalDevicePath = "ChatStorage.sqlite-wal";
constexpr const char* kContactsWalDevicePath = "ContactsV2.sqlite-wal";

constexpr const char* kChatsKey = "whatsapp_chatsessions";
constexpr const char* kMessagesKey = "messages";
constexpr const char* kMembersKey = "group_members";
constexpr const char* kMediaKey = "media_backup";
constexpr const char* kThumbKey = "media_thumb_backup";
constexpr const char* kMediaItemKey = "ZMEDIAITEM";

// The walk is only run on a checked selection; a missing member reads as null.
const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    const Json::Value* found = object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
    return found ? *found : kNull;
}

Json::ArrayIndex CountOf(const Json::Value& list) { return list.isArray() ? list.size() : 0; }

bool HasMediaItem(const Json::Value& value) {
    if (value.isBool()) return value.asBool();
    if (value.isInt64()) return value.asInt64() != 0;
    if (value.isUInt64()) return value.asUInt64() != 0;
    if (value.isDouble()) return value.asDouble() != 0.0;
    return false;  // null or missing
}

void AppendMediaPair(const Json::Value& object, std::vector<std::string>* mediaPaths) {
    mediaPaths->push_back(JsonGetString(object, kMediaKey));
    mediaPaths->push_back(JsonGetString(object, kThumbKey));
}

bool IsGroupChat(const Json::Value& chat) { return JsonGetString(chat, "is_group") != "0"; }

// --- kind checks -------------------------------------------------------------

bool IsTextMember(const Json::Value& object, const char* key) { return IsJsonTextReadable(object, key); }

bool IsListOfObjects(const Json::Value& list) {
    if (list.isNull()) return true;
    if (!list.isArray()) return false;
    for (const Json::Value& element : list) {
        if (!element.isObject()) return false;
    }
    return true;
}

bool CheckMediaPair(const Json::Value& object) { return IsTextMember(object, kMediaKey) && IsTextMember(object, kThumbKey); }

bool CheckMessage(const Json::Value& message) {
    const Json::Value& mediaItem = Member(message, kMediaItemKey);
    bool numeric = mediaItem.isNull() || mediaItem.isBool() || mediaItem.isNumeric();
    if (!numeric) return false;
    return !HasMediaItem(mediaItem) || CheckMediaPair(message);
}

bool Fail(std::string* problem, const std::string& what) {
    if (problem) *problem = what;
    return false;
}

}  // namespace

bool IsIos2IosSelectionWellFormed(const Json::Value& root, std::string* problem) {
    if (!root.isObject()) return Fail(problem, "the request is not a JSON object");
    // Without the chats it is another request's text (or none), not a choice of no chats.
    if (!root.isMember(kChatsKey)) return Fail(problem, "it has no \"whatsapp_chatsessions\", the list of chats to write back");
    const Json::Value& chats = Member(root, kChatsKey);
    if (!IsListOfObjects(chats)) return Fail(problem, "\"whatsapp_chatsessions\" is not a list of objects");
    for (Json::ArrayIndex i = 0; i < CountOf(chats); ++i) {
        const Json::Value& chat = chats[i];
        std::string where = "chat " + std::to_string(i);
        if (!IsTextMember(chat, "contact_id") || !IsTextMember(chat, "is_group") || !CheckMediaPair(chat))
            return Fail(problem, where + " has a value that is not text");
        if (IsGroupChat(chat)) {
            const Json::Value& members = Member(chat, kMembersKey);
            if (!IsListOfObjects(members)) return Fail(problem, where + ": \"group_members\" is not a list of objects");
            for (const Json::Value& member : members) {
                if (!CheckMediaPair(member)) return Fail(problem, where + " has a group member value that is not text");
            }
        }
        const Json::Value& messages = Member(chat, kMessagesKey);
        if (!IsListOfObjects(messages)) return Fail(problem, where + ": \"messages\" is not a list of objects");
        for (const Json::Value& message : messages) {
            if (!CheckMessage(message)) return Fail(problem, where + " has a message with a value of the wrong kind");
        }
    }
    return true;
}

uint32_t CollectGroupMemberMedia(const Json::Value& members, std::vector<std::string>* mediaPaths) {
    for (Json::ArrayIndex i = 0; i < CountOf(members); ++i) {
        if (RunState::ShouldStop("RestoreIOS2IOSWhatsApp")) return ResultCode::kStopped;
        AppendMediaPair(members[i], mediaPaths);
    }
    return ResultCode::kSuccess;
}

uint32_t CollectMessageMedia(const Json::Value& messages, std::vector<std::string>* mediaPaths) {
    for (Json::ArrayIndex i = 0; i < CountOf(messages); ++i) {
        if (RunState::ShouldStop("RestoreIOS2IOSWhatsApp")) return ResultCode::kStopped;
        const Json::Value& message = messages[i];
        if (!HasMediaItem(Member(message, kMediaItemKey))) continue;
        AppendMediaPair(message, mediaPaths);
    }
    return ResultCode::kSuccess;
}

uint32_t CollectSelectedChatMedia(const Json::Value& chats, std::vector<std::string>* mediaPaths,
                                  ProgressHandle progress, double share) {
    double total = 0;
    for (Json::ArrayIndex i = 0; i < CountOf(chats); ++i) total += CountOf(Member(chats[i], kMessagesKey));
    ProgressReport::Start(progress, total, 0);

    uint32_t result = ResultCode::kSuccess;
    double done = 0;
    for (Json::ArrayIndex i = 0; i < CountOf(chats); ++i) {
        if (RunState::ShouldStop("RestoreIOS2IOSWhatsApp")) {
            result = ResultCode::kStopped;
            break;
        }
        const Json::Value& chat = chats[i];
        AppendMediaPair(chat, mediaPaths);
        if (IsGroupChat(chat)) {
            result = CollectGroupMemberMedia(Member(chat, kMembersKey), mediaPaths);
            if (result != ResultCode::kSuccess) break;
        }
        const Json::Value& messages = Member(chat, kMessagesKey);
        done += CountOf(messages);
        result = CollectMessageMedia(messages, mediaPaths);
        if (result != ResultCode::kSuccess) break;
        ProgressReport::Update(progress, total, done * share);
    }
    if (share >= 1) ProgressReport::Finish(progress, total, done);
    return result;
}

namespace {

uint32_t End(uint32_t result) {
    FW_LOG_RAW(LogLevel::kFlow, "%s End.", kFunction);
    return result;
}

// An empty log that cannot be made: the line the host has always seen, then
// what a person can act on (a read-only or full temp_folder, a folder in the way).
uint32_t WalFailure(const std::string& wal) {
    FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Fail to generate wal and shm file");
    LogOutputFileProblem(kFunction, wal);
    return ResultCode::kWalCreateFailed;
}

// The share of the progress each step takes, in the units of the request's
// messages: the walk of the request text is quick, the file checks and the
// manifest lookups of its paths take the time.
constexpr double kReadShare = 0.02;  // of the request text's bytes, while a long one is read
constexpr double kWalkShare = 0.05;
constexpr double kChecksShare = 0.65;
constexpr double kLookupsShare = 0.92;
constexpr double kListShare = 0.96;

// The stored copy of the store `fileId` in a backup folder, flat or in its
// two-character folder. It must be an SQLite store that reads whole: an empty,
// cut-short or foreign file (or a folder) written back would leave the phone
// without its history; with `whatsApp`, also a WhatsApp store (not another
// app's under its name). 0 with the path; 0 with an empty path for a store the
// backup does not hold at all (only when `optional`); else the store check's
// code (1308 for a folder, 1300 for a file that is no whole store or another
// app's), logged.
uint32_t LocateStore(const std::string& folder, const std::string& fileId, bool optional, bool whatsApp,
                     std::string* path) {
    path->clear();
    const IosBackupLayout::Store stored = IosBackupLayout::FindStoreIn(folder, fileId);
    if (!stored.Found() && optional) {
        FW_LOG_AS(kFunction, LogLevel::kWarning, "No store %s in {%s}: it is not written back", fileId.c_str(),
                  folder.c_str());
        return ResultCode::kSuccess;
    }
    // Where the status query failed, the check below reports the path.
    const std::string found = stored.Found() ? stored.path : MakeBackupFilePath(folder, fileId, BackupLayout::Flat);
    PrivateSourceCopy copy;
    SQLite3Wrapper store;
    const uint32_t checked = OpenCheckedSourceStore(found, copy, store, kFunction);
    if (checked != ResultCode::kSuccess) return checked;
    if (whatsApp && !WhatsAppStoreKind::IsIosStore(store, found, kFunction)) return ResultCode::kStoreOpenFailed;
    *path = found;
    return ResultCode::kSuccess;
}

// Makes the two-character folder `relative` below temp_folder when it is not
// there, for the stage to take away again unless the request succeeds; one
// that was there stays. One that cannot be made is no failure here (the
// "-wal" file in it then cannot be made); one that is a symbolic link is: false.
bool MakeWorkingFolder(const std::string& tempFolder, const std::string& relative, OutputStage& stage) {
    std::error_code ignored;
    return stage.MakeFolder(kFunction, tempFolder, relative, ignored) != FolderPath::kLinked;
}

// One request as its steps hand it on, in the order they run: the stores to
// write back found and checked, the folders for the "-wal" files staged, the
// manifest and the request text opened and checked, the files of the chosen
// chats listed, the list handed back, the "-wal" files published. Each step
// logs why it failed and gives the request's code; 0 goes on to the next.
// Until the last step commits, the stage takes back whatever was made in
// temp_folder.
struct Ios2IosRequest {
    Ios2IosRequest(const std::string& in, const std::string& out, const std::string& temp, const std::string& text,
                   char** data, int32_t* length, ProgressHandle report)
        : inFolder(in), outFolder(out), tempFolder(temp), requestText(text), outData(data), outLength(length),
          progress(report) {}

    const std::string& inFolder;
    const std::string& outFolder;
    const std::string& tempFolder;
    const std::string& requestText;
    char** outData;
    int32_t* outLength;
    ProgressHandle progress;

    const std::string id = kWhatsappChatStorageFileId;
    const std::string cid = kWhatsappContactsFileId;
    // FindStores
    std::string sourceFolder;
    std::string secondFolder;
    int32_t sourceLayout = BackupLayout::NotFound;
    int32_t secondLayout = BackupLayout::NotFound;
    std::string chatStorePath;
    std::string contactsStorePath;
    std::string secondStorePath;
    // StageWalFolders; the stage ends after the manifest and its private copy
    OutputStage stage;
    std::string chatWalBase;
    std::string contactsWalBase;
    // OpenManifest: closed on every way out, at the latest by the wrapper,
    // before the private copy a manifest with its log beside it is read from
    std::string manifestPath;
    PrivateSourceCopy manifestCopy;
    SQLite3Wrapper manifest;
    // ReadSelection, ListFiles
    Json::Value root;
    double total = 0;  // the chosen chats' messages: the unit of the progress
    std::vector<BackupFileItem> items;

    uint32_t FindStores();
    uint32_t StageWalFolders();
    uint32_t OpenManifest();
    uint32_t ReadSelection();
    uint32_t ListFiles();
    uint32_t HandOutList();
    uint32_t PublishWalFiles();

    // Reports within one step: `from` to `to` of the whole as `done` of `count` are through.
    std::function<bool(size_t)> StepTick(double from, double to, size_t count) {
        return [this, from, to, count](size_t done) {
            if (RunState::ShouldStop(kFunction)) return false;
            ProgressReport::Update(progress, total, total * (from + (to - from) * done / std::max<size_t>(count, 1)));
            return true;
        };
    }
};

uint32_t Ios2IosRequest::FindStores() {
    ResolveBackupDbPaths(inFolder, outFolder, id, &sourceFolder, &secondFolder, &sourceLayout, &secondLayout);
    if (sourceLayout == BackupLayout::NotFound || secondLayout == BackupLayout::NotFound) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "ChatStorage.sqlite not found in {%s} or {%s}", inFolder.c_str(),
                       outFolder.c_str());
        return End(ResultCode::kNotFound);
    }

    // The host writes the stores back from where they lie in the source backup
    // (flat, nested or under "Snapshot", whatever the second backup's layout).
    // The second backup's store decides where the "-wal" files go: a folder or
    // a file that is no WhatsApp store there is no backup of the app to write into.
    uint32_t located = LocateStore(sourceFolder, id, false, true, &chatStorePath);
    if (located == ResultCode::kSuccess) located = LocateStore(sourceFolder, cid, true, false, &contactsStorePath);
    if (located == ResultCode::kSuccess) located = LocateStore(secondFolder, id, false, true, &secondStorePath);
    if (located != ResultCode::kSuccess) return End(located);
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::StageWalFolders() {
    // The "-wal" files and the folders made for them take their place only when
    // the whole list is made: a stopped or failed request leaves temp_folder as
    // it was.
    const bool nested = secondLayout == BackupLayout::Nested;
    const std::string chatWalFolder = nested ? JoinPath(tempFolder, id.substr(0, 2)) : tempFolder;
    const std::string contactsWalFolder = nested ? JoinPath(tempFolder, cid.substr(0, 2)) : tempFolder;
    if (nested && (!MakeWorkingFolder(tempFolder, id.substr(0, 2), stage) ||
                   !MakeWorkingFolder(tempFolder, cid.substr(0, 2), stage)))
        return End(ResultCode::kFolderCreateFailed);
    chatWalBase = JoinPath(chatWalFolder, id);
    contactsWalBase = JoinPath(contactsWalFolder, cid);
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::OpenManifest() {
    // The source backup is only read: a missing manifest is reported, never
    // created, and the one that exists is opened read-only.
    manifestPath = IosBackupLayout::ManifestPath(sourceFolder, inFolder);
    if (manifestPath.empty()) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "%s not exists!", JoinPath(sourceFolder, kManifestDbName).c_str());
        return End(ResultCode::kNotFound);
    }
    SourceStoreOpen headerOnly;
    headerOnly.headerOnly = true;
    if (OpenCheckedSourceStore(manifestPath, manifestCopy, manifest, kFunction, headerOnly) != ResultCode::kSuccess) {
        FW_PLAIN_LOG(LogLevel::kError, "Fail to open %s\n", manifestPath.c_str());
        FW_PLAIN_LOG(LogLevel::kFlow, "%s End.", kFunction);
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::ReadSelection() {
    // A request text of hundreds of thousands of messages takes a second or more
    // to read: it is read a part at a time, its bytes counted in the first
    // reports, and a stop meanwhile ends the request at once.
    const uint32_t result = ParseJsonStringStoppable(requestText, &root, [&](size_t read) {
        if (read > 0) ProgressReport::Update(progress, requestText.size(), kReadShare * read);
        return RunState::ShouldStop(kFunction);
    });
    if (result != ResultCode::kSuccess) return End(result);
    FW_LOG_AS(kFunction, LogLevel::kFlow, "Request text read (%zu bytes)", requestText.size());
    if (RunState::ShouldStop(kFunction)) return End(ResultCode::kStopped);
    std::string problem;
    if (!IsIos2IosSelectionWellFormed(root, &problem)) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Bad request text: %s", problem.c_str());
        return End(ResultCode::kJsonParseFailed);
    }
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::ListFiles() {
    const Json::Value& chats = Member(root, kChatsKey);
    std::vector<std::string> mediaPaths;
    uint32_t result = CollectSelectedChatMedia(chats, &mediaPaths, progress, kWalkShare);
    if (result != ResultCode::kSuccess) return End(result);
    for (Json::ArrayIndex i = 0; i < CountOf(chats); ++i) total += CountOf(Member(chats[i], kMessagesKey));

    // The request names files of the source backup: none outside it is handed on.
    std::vector<std::string> kept = FilterExistingBackupFiles(mediaPaths, inFolder, sourceLayout,
                                                              StepTick(kWalkShare, kChecksShare, mediaPaths.size()));
    if (RunState::ShouldStop(kFunction)) return End(ResultCode::kStopped);
    kept.push_back(chatStorePath);
    if (!contactsStorePath.empty()) kept.push_back(contactsStorePath);

    result = QueryManifestFilesByFileId(manifest, kept, sourceFolder, sourceLayout, &items,
                                        StepTick(kChecksShare, kLookupsShare, kept.size()));
    if (result != ResultCode::kSuccess && !RunState::StopRequested())
        LogQueryFailed(kFunction, manifest, ("The lookup in " + manifestPath + " failed").c_str());
    if (result != ResultCode::kSuccess) return End(result);
    manifest.Close();
    items.push_back({chatWalBase + "-wal", kChatStorageWalDevicePath, kWhatsappSharedDomain, 1});
    items.push_back({contactsWalBase + "-wal", kContactsWalDevicePath, kWhatsappSharedDomain, 1});
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::HandOutList() {
    const Json::Value list = BuildUpdateItemJson(items);
    if (RunState::ShouldStop(kFunction)) return End(ResultCode::kStopped);
    ProgressReport::Update(progress, total, total * kListShare);
    if (!JsonValueToBuffer(list, outData, outLength)) {
        FW_LOG_FAIL_AS(kFunction, LogLevel::kError, "Cannot hand back the write-back list");
        return End(ResultCode::kJsonParseFailed);
    }
    return ResultCode::kSuccess;
}

uint32_t Ios2IosRequest::PublishWalFiles() {
    for (const std::string& wal : {chatWalBase + "-wal", contactsWalBase + "-wal"}) {
        if (!WriteOutputFile(stage.Stage(wal), nullptr, 0)) return WalFailure(wal);
    }
    if (RunState::ShouldStop(kFunction)) return End(ResultCode::kStopped);
    if (!stage.Commit()) return WalFailure(chatWalBase + "-wal");
    ProgressReport::Finish(progress, total, total);
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t RestoreIOS2IOSWhatsApp(const std::string& inFolder, const std::string& outFolder,
                                const std::string& tempFolder, const std::string& requestText, char** outData,
                                int32_t* outLength, ProgressHandle progress) {
    FW_LOG_RAW(LogLevel::kFlow, "%s, at line %d", kFunction, __LINE__);
    if (requestText.empty()) return End(ResultCode::kArgumentMissing);
    Ios2IosRequest request(inFolder, outFolder, tempFolder, requestText, outData, outLength, progress);
    static constexpr uint32_t (Ios2IosRequest::*kSteps[])() = {
        &Ios2IosRequest::FindStores,       // the three stores, each a whole one of its app
        &Ios2IosRequest::StageWalFolders,  // the two-character folders of a nested second backup
        &Ios2IosRequest::OpenManifest,     // the source backup's manifest, only read
        &Ios2IosRequest::ReadSelection,    // the chats the host chose, each value of a kind read
        &Ios2IosRequest::ListFiles,        // their files in the source backup, by the manifest
        &Ios2IosRequest::HandOutList,      // the write-back list into out_data
        &Ios2IosRequest::PublishWalFiles,  // the empty "-wal" files under their names
    };
    for (const auto step : kSteps) {
        if (const uint32_t code = (request.*step)()) return code;
    }
    return End(ResultCode::kSuccess);
}
