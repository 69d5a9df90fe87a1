// WhatsappIosConvertAlgorithm: chat sessions, groups and members, primary keys,
// profile pictures and the media list. The per-batch message tables are in
// WhatsappIosConvertMessages.cpp, the store metadata and the Business labels
// store in WhatsappIosConvertMetadata.cpp.
#include "custom_src/whatsapp/ios/WhatsappIosConvertAlgorithm.h"

#include <json/json.h>

#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ios/IosProfilePictures.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

// An entity not in the map yet gets an entry here, which ConvertPrimaryKey later writes as a row
// of its own. With a stored Z_MAX of 10, a value of 7 leaves 10 when `raiseOnly` is set and
// replaces it by 7 when it is not.
void WhatsappIosConvertAlgorithm::_RecordMax(const char* entity, int64_t value, bool raiseOnly) {
    WhatsappDataStorage::PrimaryKeyEntry& entry = data_manager->entityMap[entity];
    const int32_t narrowed = static_cast<int32_t>(value);
    if (!raiseOnly || narrowed > entry.Z_MAX) entry.Z_MAX = narrowed;
}

// Null stands both for an unknown JID and for a chat that gets no session row. Callers that go on
// only with a result thus never refer to a ZWACHATSESSION key that does not exist. `logMiss`
// concerns the lookup alone; a chat that is found but not written is not logged here.
std::shared_ptr<WhatsappIosConvertAlgorithm::Chat> WhatsappIosConvertAlgorithm::_FindWrittenChat(
    const std::string& jid, bool logMiss) {
    std::shared_ptr<Chat> chat = data_manager->FindChat(jid, logMiss);
    if (!chat || !_IsWrittenChat(*chat)) return nullptr;
    return chat;
}

// -1 means no such group. A group's own number is passed on unchecked, so callers take only a key
// above 0 as usable.
int32_t WhatsappIosConvertAlgorithm::_FindGroupInfoPk(const std::string& jid) {
    auto group = data_manager->FindGroup(jid, false);
    if (!group) return -1;
    return static_cast<int32_t>(group->number);
}

// FinishMessageOrder runs before the transaction opens and before the loop reads the counters,
// last messages and newest dates of the chats. If it fails, the step ends without having written a
// row.
uint32_t WhatsappIosConvertAlgorithm::ConvertChat() {
    WhatsappDataManager& dm = *data_manager;
    if (uint32_t rc = FinishMessageOrder()) return rc;
    TableWriter writer(dm.targetDb, "ZWACHATSESSION", "WhatsappIosConvertAlgorithm::ConvertChat");
    if (uint32_t rc = writer.Begin()) return rc;
    for (const auto& entry : dm.chats) {
        const Chat& chat = *entry.second;
        if (!_IsWrittenChat(chat)) continue;
        SQLite3Row row;
        row.SetInt64("Z_PK", chat.number);
        row.SetInt64("Z_ENT", 4);
        row.SetInt64("Z_OPT", 1);
        row.SetInt64("ZARCHIVED", chat.archived);
        row.SetInt64("ZCONTACTABID", 0);
        row.SetInt64("ZFLAGS", 272);
        row.SetInt64("ZHIDDEN", 0);
        row.SetInt64("ZIDENTITYVERIFICATIONEPOCH", 0);
        row.SetInt64("ZIDENTITYVERIFICATIONSTATE", 0);
        row.SetInt64("ZMESSAGECOUNTER", chat.messageCounter);
        row.SetInt64("ZREMOVED", 0);
        row.SetInt64("ZSESSIONTYPE", chat.kind);
        row.SetInt64("ZSPOTLIGHTSTATUS", chat.isGroup ? 1 : -5);
        row.SetInt64("ZUNREADCOUNT", chat.unseenCount);
        // Only a key above 0 is linked. ConvertGroupInfo skips groups numbered 0 or less, so a
        // link to one of them would point at no row.
        const int32_t groupPk = chat.isGroup ? _FindGroupInfoPk(chat.jid) : -1;
        if (groupPk > 0)
            row.SetInt64("ZGROUPINFO", groupPk);
        else
            row.SetNull("ZGROUPINFO");
        // No message written for the chat: no last message, not a key of -1.
        if (chat.lastMessage > 0)
            row.SetInt64("ZLASTMESSAGE", chat.lastMessage);
        else
            row.SetNull("ZLASTMESSAGE");
        // The newest message's date where the chat has messages, else its own sort time.
        const auto newest = newest_message_date_.find(&chat);
        // The map is keyed by the address of the Chat object, so the lookup works only with the
        // objects held in dm.chats. Its dates are written as they stand and must already be in
        // Core Data time, while the chat's sort time is converted here.
        row.SetDouble("ZLASTMESSAGEDATE", newest != newest_message_date_.end() ? newest->second
                                                                               : _ToCoreDataTime(chat.sortTimestamp));
        row.SetText("ZCONTACTJID", chat.jid);
        row.SetText("ZPARTNERNAME", chat.subject);
        if (uint32_t rc = writer.Insert(row)) return rc;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    // Recorded after the commit, so a step that fails leaves the old maximum. This is the number
    // of rows, not the largest key: chats 1, 2 and 5 give 3, which ConvertPrimaryKey raises to 5
    // if the schema's list names the entity's table.
    _RecordMax("WAChatSession", writer.RowsInserted(), false);
    return ResultCode::kSuccess;
}

// The stop request is tested before any transaction is open, so stopping here leaves nothing to
// roll back. Members and member changes are separate steps.
uint32_t WhatsappIosConvertAlgorithm::ConvertGroup() {
    if (RunState::ShouldStop("WhatsappIosConvertAlgorithm::ConvertGroup")) return ResultCode::kStopped;
    const uint32_t rc = ConvertGroupInfo();
    if (rc != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS("WhatsappIosConvertAlgorithm::ConvertGroup", LogLevel::kError, "Convert Group Info failed.");
        return rc;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosConvertAlgorithm::ConvertGroupInfo() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAGROUPINFO", "WhatsappIosConvertAlgorithm::ConvertGroupInfo");
    if (uint32_t rc = writer.Begin()) return rc;
    for (const auto& entry : dm.groups) {
        const MiddleData::DataManager::Group& group = *entry.second;
        std::shared_ptr<Chat> chat = _FindWrittenChat(group.id, true);
        // ZCHATSESSION needs a session row to point at, and ConvertChat links only group keys
        // above 0, so a group failing either test gets no row.
        if (!chat || group.number <= 0) continue;
        SQLite3Row row;
        row.SetInt64("Z_PK", group.number);
        row.SetInt64("Z_ENT", 5);
        row.SetInt64("Z_OPT", 1);
        row.SetInt64("ZCHATSESSION", chat->number);
        row.SetText("ZCREATORJID", group.creatorJid);
        row.SetText("ZSUBJECTOWNERJID", group.creatorJid);
        if (uint32_t rc = writer.Insert(row)) return rc;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    // Skipped groups count too: with 4 groups of which one is skipped, Z_MAX becomes 4. A maximum
    // above the keys in use only leaves a gap; one below them is raised in ConvertPrimaryKey.
    _RecordMax("WAGroupInfo", static_cast<int64_t>(dm.groups.size()), false);
    return ResultCode::kSuccess;
}

// Repeated calls return at once, because a second run would insert the same members under the same
// keys. The flag is set only after the commit, so a failed run can be tried again.
uint32_t WhatsappIosConvertAlgorithm::ConvertGroupMember() {
    if (group_members_written) return ResultCode::kSuccess;
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAGROUPMEMBER", "WhatsappIosConvertAlgorithm::ConvertGroupMember");
    if (uint32_t rc = writer.Begin()) return rc;
    int64_t counter = 0;
    // The keys are collected here and handed to member_pks_ and the users only after the commit,
    // so a rolled-back step leaves no key of a missing row behind.
    std::map<std::pair<int32_t, std::string>, int64_t> keys;
    std::vector<std::pair<std::shared_ptr<MiddleData::DataManager::User>, int64_t>> userKeys;
    for (const auto& entry : dm.groups) {
        const MiddleData::DataManager::Group& group = *entry.second;
        std::shared_ptr<Chat> chat = _FindWrittenChat(group.id, true);
        if (!chat) continue;
        for (const auto& participant : group.members) {
            auto user = dm.users.find(participant.first);
            // A participant without a user record is passed over before the counter moves, so the
            // keys stay 1, 2, 3 without gaps.
            if (user == dm.users.end() || !user->second) continue;
            const int32_t level = participant.second;
            SQLite3Row row;
            // The key the new table gives the row, written out so that the
            // messages' ZGROUPMEMBER cannot drift from it.
            row.SetInt64("Z_PK", counter + 1);
            row.SetInt64("Z_ENT", 6);
            row.SetInt64("Z_OPT", 1);
            row.SetInt64("ZCONTACTABID", 0);
            // Levels below 3 are active, and 1 and 2 are administrators as well: level 0 gives
            // active 1 and admin 0, level 2 gives 1 and 1, level 3 gives 0 and 0.
            row.SetInt64("ZISACTIVE", level < 3 ? 1 : 0);
            row.SetInt64("ZISADMIN", (level == 1 || level == 2) ? 1 : 0);
            row.SetInt64("ZCHATSESSION", chat->number);
            row.SetText("ZCONTACTNAME", user->second->user);
            row.SetText("ZMEMBERJID", user->second->jid);
            if (uint32_t rc = writer.Insert(row)) return rc;
            ++counter;
            // The chat is part of the key because a user has one member row in each group. The
            // counter has just been raised, so it equals the Z_PK written above.
            keys[{chat->number, participant.first}] = counter;
            userKeys.emplace_back(user->second, counter);
        }
    }
    if (uint32_t rc = writer.Commit()) return rc;
    member_pks_ = std::move(keys);
    // A user holds one key only, that of the last row written for him: with rows 3 and 8 in two
    // groups, aux1 ends as 8. The row for a given chat has to be taken from member_pks_.
    for (auto& userKey : userKeys) userKey.first->aux1 = userKey.second;
    _RecordMax("WAGroupMember", counter, false);
    group_members_written = true;
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosConvertAlgorithm::ConvertGroupHistoryMember() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAGROUPMEMBERSCHANGE",
                          "WhatsappIosConvertAlgorithm::ConvertGroupHistoryMember");
    if (uint32_t rc = writer.Begin()) return rc;
    for (const auto& entry : dm.groups) {
        const MiddleData::DataManager::Group& group = *entry.second;
        if (!_FindWrittenChat(group.id, true)) continue;
        for (const WhatsappDataStorage::GroupMemberChange& change : group.changes) {
            // The first JID is read with front() below, which needs a list that is not empty, so a
            // change without members gives no row.
            if (change.memberJids.empty()) continue;
            SQLite3Row row;
            row.SetInt64("Z_ENT", 7);
            row.SetInt64("Z_OPT", 1);
            row.SetInt64("ZCHANGETYPE", change.changeType != 0 ? 5 : 4);
            // Moves the date from the Unix epoch to Apple's: a change 60 seconds after the Apple
            // epoch is stored as 60. The offset is subtracted as a double, which keeps fractions
            // of a second.
            row.SetDouble("ZCHANGEDATE", change.changeDate - static_cast<double>(apple_epoch_offset));
            row.SetText("ZGROUPJID", group.id);
            row.SetText("ZMEMBERJIDS", change.memberJids.front());
            row.SetText("ZPHASHBEFORECHANGE", std::string());
            if (uint32_t rc = writer.Insert(row)) return rc;
        }
    }
    if (uint32_t rc = writer.Commit()) return rc;
    _RecordMax("WAGroupMembersChange", writer.RowsInserted(), false);
    return ResultCode::kSuccess;
}

// Belongs after the steps that add rows or call _RecordMax: the maxima are read from the tables as
// they stand now, and later changes to entityMap do not reach Z_PRIMARYKEY.
uint32_t WhatsappIosConvertAlgorithm::ConvertPrimaryKey() {
    WhatsappDataManager& dm = *data_manager;
    // Core Data hands out new keys above Z_MAX: a counter below a key in use
    // would make the app's next row collide with an existing one.
    std::map<std::string, const char*> tables;
    for (const auto& table : WhatsappIosSchema::EntityTables()) tables[table.entity] = table.table;
    // Maxima are only raised: a recorded 3 with a largest key of 5 becomes 5, a recorded 4 with a
    // largest key of 3 stays 4. An entity without a known table, or whose query fails, keeps its
    // recorded value.
    for (auto& entry : dm.entityMap) {
        auto table = tables.find(entry.first);
        if (table == tables.end()) continue;
        int64_t largest = 0;
        if (GetIntFieldValue(dm.targetDb, std::string("SELECT max(Z_PK) FROM ") + table->second, largest) ==
                ResultCode::kSuccess &&
            largest > entry.second.Z_MAX)
            entry.second.Z_MAX = static_cast<int32_t>(largest);
    }

    TableWriter writer(dm.targetDb, "Z_PRIMARYKEY", "WhatsappIosConvertAlgorithm::ConvertPrimaryKey");
    if (uint32_t rc = writer.Begin()) return rc;
    // Every entry of the map gives a row. The rows are inserted, not updated, so the table must
    // not already hold these entities.
    for (const auto& entry : dm.entityMap) {
        SQLite3Row row;
        row.SetInt64("Z_ENT", entry.second.Z_ENT);
        row.SetText("Z_NAME", entry.first);
        row.SetInt64("Z_SUPER", entry.second.Z_SUPER);
        row.SetInt64("Z_MAX", entry.second.Z_MAX);
        if (uint32_t rc = writer.Insert(row)) return rc;
    }
    return writer.Commit();
}

std::string WhatsappIosConvertAlgorithm::_GetBackupDomain() const {
    return data_manager->isBusiness ? kBusinessSharedDomain : kWhatsappSharedDomain;
}

// Gives each chat with an avatar in the backup a picture id and path and queues its files for the
// media list, then writes the picture rows from those fields. A chat whose avatar is missing or
// refused is passed over and keeps its fields as they were.
void WhatsappIosConvertAlgorithm::_PrepareProfilePictures() {
    WhatsappDataManager& dm = *data_manager;
    const std::string avatarFolder = AndroidBackupLayout::AvatarFolder(dm.sourceFolder);
    // The time is read once and the number of accepted pictures is added to it, so no two pictures
    // of a run share an id: starting at 1700000000, the first two get 1700000000 and 1700000001.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t count = 0;
    for (auto& entry : dm.chats) {
        Chat& chat = *entry.second;
        if (chat.jid.find('@') == std::string::npos) continue;
        std::string avatar;
        if (!SafeJoinPath(avatarFolder, chat.jid + ".j", avatar)) {
            FW_LOG_AS("WhatsappIosConvertAlgorithm::_PrepareProfilePictures", LogLevel::kWarning,
                      "Skip the avatar of an unsafe JID {%s}", chat.jid.c_str());
            continue;
        }
        bool exists = false;
        // An exception from the file test costs this chat its picture only: `exists` stays false
        // and the loop goes on with the next chat.
        try {
            exists = IsPathExist(avatar);
        } catch (const std::exception& error) {
            FW_LOG_AS("WhatsappIosConvertAlgorithm::_PrepareProfilePictures", LogLevel::kWarning,
                      "Cannot test the avatar {%s}: %s", avatar.c_str(), error.what());
        }
        if (!exists) continue;
        const std::string pictureId = FormatString("%lld", static_cast<long long>(now + count));
        const std::string picturePath = IosProfilePictures::PicturePath(chat.jid, pictureId);
        if (picturePath.empty()) {
            FW_LOG_AS("WhatsappIosConvertAlgorithm::_PrepareProfilePictures", LogLevel::kWarning,
                      "Skip the avatar of an unsafe JID {%s}", chat.jid.c_str());
            continue;
        }
        ++count;
        chat.pictureId = pictureId;
        chat.picturePath = picturePath;
        // The one avatar file is queued twice, once for each form. User part 123 with id
        // 1700000000 gives "Media/Profile/123-1700000000.jpg" and the same stem with ".thumb".
        for (const char* form : IosProfilePictures::kForms)
            media_files.push_back({std::string(), avatar, picturePath + form});
    }
    // Has to follow the loop, since it reads the paths and ids set there.
    _GenerateIosProfilePictureItem();
}

// Chats without a picture get a row too, with NULL path and id; only broadcasts are left out.
uint32_t WhatsappIosConvertAlgorithm::_GenerateIosProfilePictureItem() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAPROFILEPICTUREITEM",
                          "WhatsappIosConvertAlgorithm::_GenerateIosProfilePictureItem");
    if (uint32_t rc = writer.Begin()) return rc;
    for (const auto& entry : dm.chats) {
        const Chat& chat = *entry.second;
        if (chat.isBroadcast) continue;
        SQLite3Row row;
        row.SetInt64("Z_ENT", 12);
        row.SetInt64("Z_OPT", 1);
        row.SetText("ZJID", chat.jid);
        // Path and id are set together in _PrepareProfilePictures, so testing the path answers for
        // both.
        if (!chat.picturePath.empty()) {
            row.SetText("ZPATH", chat.picturePath);
            row.SetText("ZPICTUREID", chat.pictureId);
        } else {
            row.SetNull("ZPATH");
            row.SetNull("ZPICTUREID");
        }
        if (uint32_t rc = writer.Insert(row)) return rc;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    _RecordMax("WAProfilePictureItem", writer.RowsInserted(), false);
    return ResultCode::kSuccess;
}

void WhatsappIosConvertAlgorithm::GenerateIOSMediaJson() {
    constexpr const char* kName = "WhatsappIosConvertAlgorithm::GenerateIOSMediaJson";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    // Comes before the text is built, because it appends the profile pictures to media_files; in
    // the other order the list would lack them. It also writes to the target store, so the
    // database must still be open.
    _PrepareProfilePictures();
    data_manager->outputText = BuildIosMediaListText(media_files, _GetBackupDomain());
    // The length is in bytes, not characters, so a path outside ASCII counts more than its
    // letters.
    data_manager->outputLength = static_cast<int32_t>(data_manager->outputText.size());
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
}
