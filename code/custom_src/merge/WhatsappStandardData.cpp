/*
 * Files records into the merge contexts of both platforms, finds them again, and reads single
 * numbers from a store. The add functions turn away a missing record, or one whose key field is
 * empty, by returning false; the rest goes into a map that refuses a repeated key or onto a list
 * that accepts repeats. Lookups hand back the shared record itself or an empty handle, so a change
 * made through the result is a change to the context. Failed lookups and inserts are not logged
 * here, which leaves the return value as the only sign of them.
 */
#include "custom_src/merge/WhatsappStandardData.h"

#include <utility>

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

namespace {

// Stores a heap copy under `key` unless the key is present (the first record
// of a key stays).
template <typename Map, typename Key, typename Record>
bool InsertCopy(Map& map, const Key& key, const Record& record) {
    // The copy is made before the map checks the key, so a duplicate costs an allocation that is
    // dropped at once, and the result is false.
    return map.emplace(key, std::make_shared<Record>(record)).second;
}

// The first record, in ascending _id, that `matches`.
template <typename Match>
std::shared_ptr<WhatsappStandardAndroid::WAMemberInfo> FirstMemberInfo(
    const WhatsappStandardAndroid::MergeContainers* context, const Match& matches) {
    // Neither text nor otherId is the map's key, so this walks the records one by one; prefer the
    // lookup by _id inside large loops.
    for (const auto& entry : context->memberInfos)
        if (matches(*entry.second)) return entry.second;
    return nullptr;
}

template <typename Map, typename Key>
typename Map::mapped_type FindOrEmpty(const Map& map, const Key& key) {
    // Uses find because operator[] would insert an empty record on a miss.
    const auto found = map.find(key);
    return found == map.end() ? typename Map::mapped_type() : found->second;
}

}  // namespace

namespace ios = WhatsappStandardIOS;
namespace an = WhatsappStandardAndroid;

namespace WhatsappStandardData {

bool AddIosChat(ios::MergeContainers* context, const ios::WAChat* chat) {
    if (!chat || chat->ZCONTACTJID.empty()) return false;
    return InsertCopy(context->chats, chat->ZCONTACTJID, *chat);
}

bool AddIosGroupInfo(ios::MergeContainers* context, const ios::WAGroupInfo* info) {
    if (!info || info->Z_PK == 0) return false;
    return InsertCopy(context->groupInfos, static_cast<uint32_t>(info->Z_PK), *info);
}

bool AddIosGroupMember(ios::MergeContainers* context, const ios::WAGroupMember* member) {
    if (!member || member->Z_PK == 0) return false;
    return InsertCopy(context->groupMembers, static_cast<uint32_t>(member->Z_PK), *member);
}

bool AddIosMessageInfo(ios::MergeContainers* context, const ios::WAMessageInfo* info) {
    if (!info || info->Z_PK == 0) return false;
    return InsertCopy(context->messageInfos, static_cast<uint32_t>(info->Z_PK), *info);
}

bool AddIosPrimaryKey(ios::MergeContainers* context, const ios::WAPrimaryKey* key) {
    if (!key || key->Z_NAME.empty()) return false;
    return InsertCopy(context->primaryKeys, key->Z_NAME, *key);
}

bool AddIosProFilePicture(ios::MergeContainers* context, const ios::WAProFilePicture* picture) {
    if (!picture || picture->ZJID.empty()) return false;
    return InsertCopy(context->profilePictures, picture->ZJID, *picture);
}

bool AddIosCallBackInfo(ios::MergeContainers* context, const ios::CallBackInfo* info) {
    if (!info || info->devicePath.empty()) return false;
    // No duplicate check: the same devicePath added twice gives two entries.
    context->mediaList.push_back(std::make_shared<ios::CallBackInfo>(*info));
    return true;
}

std::shared_ptr<ios::WAChat> FindIosChat(const ios::MergeContainers* context, const std::string& jid) {
    return FindOrEmpty(context->chats, jid);
}

std::shared_ptr<ios::WAPrimaryKey> FindIosPrimaryKey(const ios::MergeContainers* context,
                                                     const std::string& entityName) {
    return FindOrEmpty(context->primaryKeys, entityName);
}

// The text is what is checked, but _id is the key. Two records with equal text and different _id
// are both kept, and a search by text then returns the first.
bool AddAnMemberInfo(an::MergeContainers* context, const an::WAMemberInfo* info) {
    if (!info || info->raw_string.empty()) return false;
    return InsertCopy(context->memberInfos, static_cast<uint32_t>(info->_id), *info);
}

bool AddAnChat(an::MergeContainers* context, const an::WAChat* chat) {
    if (!chat || chat->raw_string.empty()) return false;
    return InsertCopy(context->chats, chat->raw_string, *chat);
}

bool AddAnGroupMember(an::MergeContainers* context, const an::WAGroupMember* member) {
    if (!member || member->user_jid_row_id == 0) return false;
    // Appended in call order, which matters to code that treats the tail of this list as the group
    // being worked on.
    context->groupMembers.push_back(std::make_shared<an::WAGroupMember>(*member));
    return true;
}

bool AddAnMessage(an::MergeContainers* context, const std::shared_ptr<an::WAMessage>& message) {
    if (!message || message->_id == 0) return false;
    // Keeps the caller's handle instead of a copy, so later edits to the message show up here and
    // in the category sets alike.
    return context->messages.emplace(static_cast<uint32_t>(message->_id), message).second;
}

bool AddAnCategoryMessage(an::MergeContainers* context, int32_t category,
                          const std::shared_ptr<an::WAMessage>& message) {
    if (!message) return false;  // an empty handle is no message to file
    // The set is created on a category's first use. A message may be filed under several
    // categories, and true is returned even if the set already held it.
    context->categories[category].insert(message);
    return true;
}

bool AddAnCallMessage(an::MergeContainers* context, int32_t backupCallId, int32_t messageId) {
    // Collects the messages that share a call: adding 40 and then 41 for call 7 leaves {40, 41}
    // under key 7.
    context->calls[static_cast<uint32_t>(backupCallId)].messageIds.push_back(messageId);
    return true;
}

bool AddAnMediaPath(an::MergeContainers* context, std::string path) {
    if (path.empty()) return false;
    context->mediaPaths.push_back(std::move(path));
    return true;
}

std::shared_ptr<an::WAMemberInfo> FindAnMemberInfoByJid(const an::MergeContainers* context, const std::string& jid) {
    return FirstMemberInfo(context, [&jid](const an::WAMemberInfo& info) { return info.raw_string == jid; });
}

std::shared_ptr<an::WAMemberInfo> FindAnMemberInfoByOtherId(const an::MergeContainers* context, int32_t otherId) {
    return FirstMemberInfo(context, [otherId](const an::WAMemberInfo& info) { return info.otherId == otherId; });
}

int32_t FindAnMemberIdByOtherId(const an::MergeContainers* context, int32_t otherId) {
    const auto info = FindAnMemberInfoByOtherId(context, otherId);
    return info ? info->_id : 0;
}

std::string GetAnMemberJidById(const an::MergeContainers* context, int32_t id) {
    const auto info = FindAnMemberInfoById(context, id);
    return info ? info->raw_string : std::string();
}

// Returns 0 for an unknown id and also for a record whose otherId is 0, so the result alone cannot
// tell them apart.
int32_t GetAnMemberOtherIdById(const an::MergeContainers* context, int32_t id) {
    const auto info = FindAnMemberInfoById(context, id);
    return info ? info->otherId : 0;
}

std::shared_ptr<an::WAMemberInfo> FindAnMemberInfoById(const an::MergeContainers* context, int32_t id) {
    return FindOrEmpty(context->memberInfos, static_cast<uint32_t>(id));
}

// Searches the spare records only; a miss says nothing about memberInfos.
std::shared_ptr<an::WAMemberInfo> FindAnSpareByText(const an::MergeContainers* context, const std::string& text) {
    return FindOrEmpty(context->spareByText, text);
}

}  // namespace WhatsappStandardData

// Reads the first column of the first row, so the SQL itself must pick the wanted number. `*value`
// is written only on success. When `key` is given, the SQL needs a placeholder for parameter 1.
int32_t GetTableLastNum(SQLite3Wrapper& store, const std::string& sql, int64_t* value, std::optional<int32_t> key) {
    SQLite3Statement statement = store.CreateStatement(sql);
    if (!statement.IsPrepared()) {
        FW_LOG_FAIL(LogLevel::kError, "Sqlite error message:{%s} !!! Prepare failed, sql:{%s}",
                    store.GetErrorMessage().c_str(), sql.c_str());
        return static_cast<int32_t>(ResultCode::kPrepareFailed);
    }
    if (key && !SqlOk(statement.BindInt(1, *key))) return static_cast<int32_t>(ResultCode::kBindFailed);
    const StepOutcome step = statement.Next();
    // Having no row counts as success and yields 0, whereas a row holding 42 yields 42; only a
    // failed step reaches the warning below.
    if (step != StepOutcome::kFailed) {
        *value = step == StepOutcome::kRow ? statement.ColumnInt64(0) : 0;
        return static_cast<int32_t>(ResultCode::kSuccess);
    }
    FW_LOG(LogLevel::kWarning, "Query failed! sql:{%s}, Sqlite3 error message:{%s}", sql.c_str(),
           store.GetErrorMessage().c_str());
    return static_cast<int32_t>(ResultCode::kQueryFailed);
}
