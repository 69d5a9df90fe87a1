#include "custom_src/line/LineAttachmentUpdater.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/OutputStage.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"

namespace {

constexpr const char* kServerIdByIdSql = "select server_id from chat_history where id = ?";
constexpr const char* kIdByServerIdSql = "select id from chat_history where server_id = ?";

// The entry's Android path, or "" when it has none as text.
std::string PathOf(const Json::Value& entry, const std::string& key) {
    if (!entry.isObject()) return std::string();
    const Json::Value* member = entry.find(key.data(), key.data() + key.size());
    return member && member->isString() ? member->asString() : std::string();
}

// One step of a lookup: 0, with `found`, when it gives a row; 0 without when
// there is no such row; 1307 when the store cannot answer (a damaged page).
uint32_t StepLookup(const char* name, SQLite3Wrapper& db, SQLite3Statement& statement, bool& found) {
    const StepOutcome step = statement.Next();
    found = step == StepOutcome::kRow;
    if (found) return ResultCode::kSuccess;
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Query server id failed!",
                   step == StepOutcome::kEnd ? "no such row" : db.GetErrorMessage().c_str());
    return step == StepOutcome::kEnd ? ResultCode::kSuccess : ResultCode::kQueryFailed;
}

}  // namespace

LineAttachmentUpdater::LineAttachmentUpdater(std::string input_json_path, std::string output_json_path,
                                             std::string old_db_path, std::string new_db_path)
    : input_json_path_(std::move(input_json_path)),
      output_json_path_(std::move(output_json_path)),
      old_db_path_(std::move(old_db_path)),
      new_db_path_(std::move(new_db_path)) {}

// The statements go before their connections (member order), and the
// connections close in their own destructors.
LineAttachmentUpdater::~LineAttachmentUpdater() {
    server_id_stmt_.Finalize();
    id_stmt_.Finalize();
}

std::string LineAttachmentUpdater::JoinString(const std::vector<std::string>& texts, const std::string& separator) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

uint32_t LineAttachmentUpdater::Init() {
    std::string errors;
    if (!LoadJsonFromFile(input_json_path_, &root_, &errors)) {
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Init", LogLevel::kError, "Json file parse failed! Error message: {%s}",
                       errors.c_str());
        return ResultCode::kJsonParseFailed;
    }
    list_ = nullptr;
    if (root_.isArray()) {
        list_ = &root_;
    } else if (root_.isObject()) {
        // Looked up, not created: a map without a list stays as it was read.
        if (root_.isMember("list")) list_ = &root_["list"];
    }
    if (!list_ || !list_->isArray() || list_->empty()) {
        const Json::Value& shown = list_ ? *list_ : root_;
        const int size = shown.isArray() || shown.isObject() ? static_cast<int>(shown.size()) : 0;
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Init", LogLevel::kError, "Json is not a array or empty! Json size: {%d}",
                       size);
        list_ = nullptr;
        return ResultCode::kAttachmentListInvalid;
    }

    const Json::Value& first = (*list_)[0];
    path_key_.clear();
    if (first.isObject()) {
        for (const char* key : kLineAndroidPathKeys) {
            if (first.isMember(key)) {
                path_key_ = key;
                break;
            }
        }
    }
    if (path_key_.empty()) {
        const std::vector<std::string> names = first.isObject() ? first.getMemberNames() : std::vector<std::string>();
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Init", LogLevel::kError,
                       "Input json keys is not have android attachment path, input json keys: {%s}",
                       JoinString(names, ", ").c_str());
        return ResultCode::kAttachmentPathKeyMissing;
    }

    // Both stores are only read: the converted one and the one taken back from
    // the device after the restore. A store that does not read whole is refused
    // here: a lookup in it could not tell a missing row from a lost one, and the
    // host copies files by the map it gives.
    const struct {
        PrivateSourceCopy* copy;
        SQLite3Wrapper* db;
        const std::string* path;
    } stores[] = {{&old_copy_, &old_db_, &old_db_path_}, {&new_copy_, &new_db_, &new_db_path_}};
    for (const auto& store : stores) {
        std::string cause;
        if (OpenCheckedSourceStore(*store.path, *store.copy, *store.db, "LineAttachmentUpdater::Init", {}, &cause) ==
            ResultCode::kSuccess)
            continue;
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Init", LogLevel::kError,
                       "Sqlite error message:{%s} !!! Database {%s} open failed", cause.c_str(), store.path->c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // Both must be LINE stores: in a store of another app no id would be found,
    // and every entry would be dropped from a map that still looks right.
    for (const auto& store : stores) {
        if (CheckIsTableExist(*store.db, "chat_history")) continue;
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Init", LogLevel::kError,
                       "{%s} is no LINE store: it has no chat_history table", store.path->c_str());
        return ResultCode::kPrepareFailed;
    }
    return ResultCode::kSuccess;
}

int32_t LineAttachmentUpdater::_GetAttachmentID(const Json::Value& entry) const {
    const std::string path = PathOf(entry, path_key_);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    size_t at = slash + 1;
    while (at < path.size() && !std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
    int64_t value = 0;
    bool any = false;
    for (; at < path.size() && std::isdigit(static_cast<unsigned char>(path[at])); ++at) {
        any = true;
        value = value * 10 + (path[at] - '0');
        if (value > std::numeric_limits<int32_t>::max()) return 0;
    }
    return any ? static_cast<int32_t>(value) : 0;
}

uint32_t LineAttachmentUpdater::_GetServerIdFromOldDB(int32_t id, std::string& server_id) {
    const char* name = "LineAttachmentUpdater::_GetServerIdFromOldDB";
    server_id.clear();
    if (!old_db_.KeepPrepared(server_id_stmt_, kServerIdByIdSql))
        return LogPrepareFailed(name, old_db_, kServerIdByIdSql);
    server_id_stmt_.Reset();
    if (!SqlOk(server_id_stmt_.BindInt(1, id))) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Bind attachment id failed!",
                       old_db_.GetErrorMessage().c_str());
        return ResultCode::kBindFailed;
    }
    bool found = false;
    const uint32_t result = StepLookup(name, old_db_, server_id_stmt_, found);
    if (found) server_id = server_id_stmt_.GetColumnString(0);
    return result;
}

uint32_t LineAttachmentUpdater::_GetAttachmentIDFromNewDB(const std::string& server_id, int32_t& new_id) {
    const char* name = "LineAttachmentUpdater::_GetAttachmentIDFromNewDB";
    new_id = 0;
    if (!new_db_.KeepPrepared(id_stmt_, kIdByServerIdSql)) return LogPrepareFailed(name, new_db_, kIdByServerIdSql);
    id_stmt_.Reset();
    if (!SqlOk(id_stmt_.BindText(1, server_id))) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Bind server id failed!",
                       new_db_.GetErrorMessage().c_str());
        return ResultCode::kBindFailed;
    }
    bool found = false;
    const uint32_t result = StepLookup(name, new_db_, id_stmt_, found);
    if (found) new_id = id_stmt_.GetColumnInt(0);
    return result;
}

void LineAttachmentUpdater::_UpdateAttachmentPath(Json::Value& entry, int32_t old_id, int32_t new_id) const {
    const std::string path = PathOf(entry, path_key_);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // Only the file name carries the id; the folders above it stay as they are.
    entry[path_key_] = ReplaceAll(path, std::to_string(old_id), std::to_string(new_id), slash + 1);
}

uint32_t LineAttachmentUpdater::Update() {
    if (!list_) return ResultCode::kAttachmentListInvalid;
    const Json::ArrayIndex before = list_->size();
    std::map<int32_t, int32_t> new_ids;
    std::vector<bool> removed(before, false);
    Json::ArrayIndex removed_count = 0;
    for (Json::ArrayIndex i = 0; i < list_->size(); ++i) {
        Json::Value& entry = (*list_)[i];
        const int32_t id = _GetAttachmentID(entry);
        if (id <= 0) continue;
        auto known = new_ids.find(id);
        if (known != new_ids.end()) {
            _UpdateAttachmentPath(entry, id, known->second);
            continue;
        }
        // A lookup that cannot be answered ends the update: an entry dropped or
        // left under its old id on a read error would name the wrong file.
        std::string server_id;
        if (const uint32_t failed = _GetServerIdFromOldDB(id, server_id)) return failed;
        if (server_id.empty()) {
            removed[i] = true;
            ++removed_count;
            continue;
        }
        int32_t new_id = 0;
        if (const uint32_t failed = _GetAttachmentIDFromNewDB(server_id, new_id)) return failed;
        if (new_id <= 0 || new_id == id) continue;
        new_ids.emplace(id, new_id);
        _UpdateAttachmentPath(entry, id, new_id);
    }
    if (removed_count > 0) {
        Json::Value kept(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < list_->size(); ++i) {
            if (!removed[i]) kept.append(std::move((*list_)[i]));
        }
        *list_ = std::move(kept);
    }
    FW_LOG_AS("LineAttachmentUpdater::Update", LogLevel::kFlow,
              "Total attachment count is {%u}, after update attachment count is {%u}, can't found server id "
              "attachment count is {%u}",
              static_cast<unsigned>(before), static_cast<unsigned>(list_->size()),
              static_cast<unsigned>(removed_count));

    // The host copies files by this map: a map that did not reach the disk is a
    // failure, never a silent success.
    // It is written under a working name and takes its own only whole, so an
    // earlier map at the output path stays until then.
    std::string error;
    OutputStage output;
    std::filesystem::path place;
    std::error_code ec;
    // A folder at the output path stays as it is.
    if (TryMakeFsPath(output_json_path_, place) &&
        std::filesystem::is_directory(std::filesystem::symlink_status(place, ec)))
        error = std::strerror(EISDIR);
    if (!error.empty() || !WriteJsonFile(root_, output.Stage(output_json_path_), &error)) {
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Update", LogLevel::kError, "File {%s} open failed! Error message: {%s}",
                       output_json_path_.c_str(), error.c_str());
        return ResultCode::kFileOpenFailed;
    }
    if (!output.Commit()) {
        FW_LOG_FAIL_AS("LineAttachmentUpdater::Update", LogLevel::kError, "File {%s} could not take its name",
                       output_json_path_.c_str());
        return ResultCode::kFileOpenFailed;
    }
    return ResultCode::kSuccess;
}
