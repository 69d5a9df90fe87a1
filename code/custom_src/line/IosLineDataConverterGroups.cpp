// The group store of the iOS LINE writer, UnifiedGroup.sqlite: every group
// and room of the history with its members and creator, its Core Data
// metadata and keys, and the triggers that keep each group's member count.
#include <algorithm>
#include <filesystem>

#include "common/Base64.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/line/IosLineDataConverter.h"
#include "custom_src/line/IosLineSchema.h"
#include "plist/Plist.h"

namespace {

// Fills the group store through a fixed series of table steps that _ConvertExtraGroup runs one
// after another, stopping at the first failure and passing its code up. The steps share two pieces
// of state: group_keys_, which carries the numbers given to groups over to the membership rows,
// and group_entities_, which gathers the highest key of each entity until the key table is
// written. _InitGroupDb has to come first, since it opens the database and seeds those entities.
constexpr const char* kExtraGroup = "IosLineDataConverter::_ConvertExtraGroup";

// The version hashes of the app's model of the two entities.
constexpr const char* kUnifiedGroupHash = "ol9hk9IxURqFyUllDrSy+grXT4Aoz9AhUv/wM1DNNFk=";
// Kept as Base64 text of 44 characters; _ConvertMetaData turns it into the 32 raw bytes that go
// into the store.
constexpr const char* kUnifiedGroupUserHash = "4v8/1jC6AuSo2wYaEIXucvIYlPap2RPCYzwRKd5K9gU=";

}  // namespace

// The database is opened at the staged path, while the log names the final one. The entities are
// seeded only once the open has succeeded.
uint32_t IosLineDataConverter::_InitGroupDb() {
    group_db_.Close();
    group_db_ = SQLite3Wrapper(outputs_.Stage(group_db_path_));
    if (group_db_.OpenOutput() != 0) {
        FW_LOG_FAIL_AS("IosLineDataConverter::_InitGroupDb", LogLevel::kError,
                       "Sqlite error message:{%s} !!! Database {%s} open failed", group_db_.GetErrorMessage().c_str(),
                       group_db_path_.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    _InitGroupPrimaryKey();
    return ResultCode::kSuccess;
}

void IosLineDataConverter::_InitGroupPrimaryKey() {
    // The numbers 1 and 2 also appear in the join table's names, Z_1MEMBERCHATUSERS with Z_1GROUPS
    // and Z_2MEMBERCHATUSERS, so they cannot change on their own. emplace leaves an entry already
    // present as it is, its Z_MAX included.
    group_entities_.emplace("UnifiedGroup", LineEntityEntry{1, 0, 0, "UnifiedGroup"});
    group_entities_.emplace("UnifiedGroupUser", LineEntityEntry{2, 0, 0, "UnifiedGroupUser"});
}

uint32_t IosLineDataConverter::_ConvertExtraGroup() {
    struct Step {
        uint32_t (IosLineDataConverter::*write)();
        const char* failed;
    };
    // The array order is the run order. Groups come before members, which need group_keys_; the
    // key table comes after both entity steps, which set Z_MAX.
    const Step steps[] = {
        {&IosLineDataConverter::_ConvetUnifiedGroupUser, "Convert room user failed!"},
        {&IosLineDataConverter::_ConvetUnifiedGroup, "Convert room failed!"},
        {&IosLineDataConverter::_ConvertGroupMember, "Convert group member failed!"},
        {&IosLineDataConverter::_ConvertMetaData, "Convert meta data failed!"},
        {&IosLineDataConverter::_GenGroupPrimaryKey, "update primarykey failed!"},
        {&IosLineDataConverter::_CreateGroupTrigger, "create group trigger failed!"},
    };
    for (const Step& step : steps) {
        const uint32_t result = (this->*step.write)();
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kExtraGroup, LogLevel::kError, "%s", step.failed);
            return result;
        }
    }
    return ResultCode::kSuccess;
}

uint32_t IosLineDataConverter::_ConvetUnifiedGroupUser() {
    TableWriter writer(group_db_, "ZUNIFIEDGROUPUSER", "IosLineDataConverter::_ConvetUnifiedGroupUser");
    CellRows rows(writer, {"Z_PK", "Z_ENT", "Z_OPT", "ZMID"});
    // A reference, so that the Z_MAX raised below stays in the map. Without the seeding,
    // operator[] would add an entry with Z_ENT 0 and no name.
    LineEntityEntry& entity = group_entities_["UnifiedGroupUser"];
    for (const auto& entry : store_->users) {
        const LineData::User& user = *entry.second;
        TableCells& row = rows.Next();
        row.SetInt(0, user.local_id);
        row.SetInt(1, entity.Z_ENT);
        row.SetInt(2, 1);
        row.SetTextRef(3, user.mid);
        if (!rows.Put()) break;
        // Users need not arrive in local_id order, so the maximum is kept: keys 7, 3, 9 leave 9.
        entity.Z_MAX = std::max(entity.Z_MAX, user.local_id);
    }
    return rows.Finish();
}

void IosLineDataConverter::_BuildRoomName(const std::vector<std::string>& members, std::string& name) const {
    name.clear();
    for (const std::string& mid : members) {
        // Members without a user are skipped, and the account is not left out here as it is in
        // _MemberKeys. Ann and Bob give "Ann,Bob,", whose last comma is cut below; "Unknown" is
        // for a room where no member has a user.
        if (std::shared_ptr<LineData::User> user = store_->GetUser(mid)) name += user->name + ",";
    }
    if (name.empty())
        name = "Unknown";
    else
        name.pop_back();
}

uint32_t IosLineDataConverter::_ConvetUnifiedGroup() {
    // Cells are set by position, so this order must match the column list below. The two fill
    // loops also rely on kOpt to kType and kIsAutoName to kIsTicketDisabled being unbroken runs.
    enum : size_t {
        kPk, kEnt, kOpt, kAlert, kEnable, kIsAccepted, kIsViewed, kType, kIsAutoName, kFavoriteOrder,
        kIsAddFriendDisabled, kIsPreventLinkInvitation, kIsTicketDisabled, kCreatorChatUser, kCreatedTime, kId,
        kMembersCount, kName, kPictureStatus
    };
    TableWriter writer(group_db_, "ZUNIFIEDGROUP", "IosLineDataConverter::_ConvetUnifiedGroup");
    CellRows rows(writer, {"Z_PK", "Z_ENT", "Z_OPT", "ZALERT", "ZENABLE", "ZISACCEPTED", "ZISVIEWED", "ZTYPE",
                           "ZISAUTONAME", "ZFAVORITEORDER", "ZISADDFRIENDDISABLED", "ZISPREVENTLINKINVITATION",
                           "ZISTICKETDISABLED", "ZCREATORCHATUSER", "ZCREATEDTIME", "ZID", "ZMEMBERSCOUNT", "ZNAME",
                           "ZPICTURESTATUS"});
    LineEntityEntry& entity = group_entities_["UnifiedGroup"];
    int32_t key = 0;
    for (const auto& entry : store_->groups) {
        LineData::Group& group = *entry.second;
        // This replaces the name in the store's own record, so code that reads the room afterwards
        // sees the built name too.
        if (group.is_room) _BuildRoomName(group.members, group.name);
        TableCells& row = rows.Next();
        row.SetInt(kPk, ++key);
        row.SetInt(kEnt, entity.Z_ENT);
        for (size_t one = kOpt; one <= kType; ++one) row.SetInt(one, 1);
        for (size_t zero = kIsAutoName; zero <= kIsTicketDisabled; ++zero) row.SetInt(zero, 0);
        // The creator's user; NULL when the group names none.
        auto creator = user_keys_.find(group.creator);
        if (creator != user_keys_.end()) row.SetInt(kCreatorChatUser, creator->second);
        else row.SetNull(kCreatorChatUser);
        // Unix milliseconds, as the app keeps them in this store.
        row.SetInt(kCreatedTime, group.created_time);
        row.SetTextRef(kId, group.id);
        // Counted from the same list that _ConvertGroupMember writes, so the number equals the
        // group's join rows. Members A, A, the account and one without a user count as 1.
        row.SetInt(kMembersCount, static_cast<int64_t>(_MemberKeys(group).size()));
        row.SetTextRef(kName, group.name);
        row.SetTextRef(kPictureStatus, group.picture_status);
        if (!rows.Put()) break;
        // Recorded only after the row went in. The member step searches by the key of
        // store_->groups, so that key and group.id must agree.
        group_keys_.emplace(group.id, key);
    }
    entity.Z_MAX = key;
    return rows.Finish();
}

uint32_t IosLineDataConverter::_ConvertGroupMember() {
    TableWriter writer(group_db_, "Z_1MEMBERCHATUSERS", "IosLineDataConverter::_ConvertGroupMember");
    CellRows rows(writer, {"Z_1GROUPS", "Z_2MEMBERCHATUSERS"});
    for (const auto& entry : store_->groups) {
        auto group = group_keys_.find(entry.first);
        if (group == group_keys_.end()) continue;
        for (int32_t user : _MemberKeys(*entry.second)) {
            TableCells& row = rows.Next();
            row.SetInt(0, group->second);
            row.SetInt(1, user);
            // A break would leave only the inner loop; Finish returns the code of the failed
            // insert.
            if (!rows.Put()) return rows.Finish();
        }
    }
    return rows.Finish();
}

uint32_t IosLineDataConverter::_ConvertMetaData() {
    Plist::Dictionary hashes;
    for (const auto& hash : {std::make_pair("UnifiedGroup", kUnifiedGroupHash),
                             std::make_pair("UnifiedGroupUser", kUnifiedGroupUserHash)}) {
        // Core Data compares these hashes as raw bytes with the app's model and refuses a store
        // whose hashes differ.
        const std::string bytes = Base64Decode(hash.second);
        hashes[hash.first] = Plist::Data(bytes.begin(), bytes.end());
    }
    std::vector<char> plist;
    Plist::writePlistBinary(plist, Plist::Dictionary{{"NSStoreModelVersionHashes", hashes}});
    TableWriter writer(group_db_, "Z_METADATA", "IosLineDataConverter::_ConvertMetaData");
    SQLite3Row row;
    row.SetInt64("Z_VERSION", 1);
    row.SetText("Z_UUID", "D66D8716-2048-4C51-AB6D-B37AD3BB3FC4");
    row.SetBlob("Z_PLIST", plist);
    return _WriteRows(writer, {row});
}

uint32_t IosLineDataConverter::_GenGroupPrimaryKey() {
    TableWriter writer(group_db_, "Z_PRIMARYKEY", "IosLineDataConverter::_GenGroupPrimaryKey");
    std::vector<SQLite3Row> rows;
    // Core Data hands out new keys above Z_MAX, so a value below the largest Z_PK written would
    // make the app's next insert collide.
    for (const auto& entry : group_entities_) {
        SQLite3Row row;
        row.SetInt64("Z_ENT", entry.second.Z_ENT);
        row.SetText("Z_NAME", entry.second.name);
        row.SetInt64("Z_SUPER", entry.second.Z_SUPER);
        row.SetInt64("Z_MAX", entry.second.Z_MAX);
        rows.push_back(std::move(row));
    }
    return _WriteRows(writer, rows);
}

uint32_t IosLineDataConverter::_CreateGroupTrigger() {
    // Last of all: the triggers call a function only the app's Core Data
    // provides, so no row may be written after them.
    {
        // The inner block ends the transaction before the journal mode is set, because SQLite
        // cannot switch to WAL inside one. A failed trigger returns without reaching Commit.
        SQLite3Transaction transaction(group_db_);
        if (transaction.BeginResult() != 0) {
            FW_LOG_FAIL_AS("IosLineDataConverter::_CreateGroupTrigger", LogLevel::kError,
                           "Sqlite error message:{%s} !!! BEGIN failed", group_db_.GetErrorMessage().c_str());
            return ResultCode::kSchemaCreateFailed;
        }
        const uint32_t created =
            ExecuteLineSchema(group_db_, GroupStoreTriggers(), "IosLineDataConverter::_CreateGroupTrigger");
        if (created != ResultCode::kSuccess) return created;
        if (transaction.Commit() != 0) {
            FW_LOG_FAIL_AS("IosLineDataConverter::_CreateGroupTrigger", LogLevel::kError,
                           "Sqlite error message:{%s} !!! COMMIT failed", group_db_.GetErrorMessage().c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    if (!SetJournalMode(group_db_, "wal")) {
        FW_LOG_FAIL_AS("IosLineDataConverter::_CreateGroupTrigger", LogLevel::kError,
                       "Sqlite error message:{%s} !!! Store not put into WAL mode",
                       group_db_.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}
