// Membership changes of the groups of an iOS store.
#include <string>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/ios/GroupMemberChanges.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace {

using WhatsappDataStorage::GroupMemberChange;

// Reads the recorded membership changes of each group the data manager already holds and adds them
// to that group's own list. GetGroup calls this after its groups are added; run earlier, it would
// find none to fill. Rows come in date order because each one is merged against an anchor time
// carried over from the row before.
constexpr const char* kMemberChangeSql =
    "SELECT ZCHANGEDATE, ZCHANGETYPE, ZMEMBERJIDS, ZPHASHBEFORECHANGE FROM ZWAGROUPMEMBERSCHANGE WHERE ZGROUPJID = ? "
    "ORDER BY ZCHANGEDATE";

}  // namespace

uint32_t WhatsappIosParserAlgorithm::_GetGroupMemberChangeInfo() {
    static const char* const kName = "WhatsappIosParserAlgorithm::_GetGroupMemberChangeInfo";
    SQLite3Wrapper& db = data_manager->sourceDb;
    SQLite3Statement statement;
    if (!PrepareOrLog(db, kMemberChangeSql, kName, statement)) return ResultCode::kPrepareFailed;
    // The changes go straight into the shared group records, so those read before a stop or a
    // failure stay there.
    for (auto& entry : data_manager->groups) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        if (!SqlOk(statement.BindText(1, entry.first))) {
            FW_LOG_AS(kName, LogLevel::kError, "Bind args failed!!!");
            return ResultCode::kBindFailed;
        }
        // Starts over for each group, so the time of one group's last change is not carried into
        // the next.
        double anchor = -1;
        const uint32_t read = ForEachRow(statement, [&](SQLite3Statement& row) {
            GroupMemberChange change;
            change.changeDate = row.ColumnDouble(0);
            change.changeType = static_cast<int32_t>(row.ColumnInt64(1));
            // The column's text goes in whole as a single list entry; it is not split here.
            change.memberJids.push_back(row.GetColumnString(2));
            change.phashBeforeChange = row.GetColumnString(3);
            anchor = _MergeMemberChange(anchor, change, entry.second->changes);
        }, [&] { return _QueryFailed(kName, db); });
        if (read != ResultCode::kSuccess) return read;
        // Needed before the next group's JID can be bound to the same statement.
        statement.Reset();
    }
    return ResultCode::kSuccess;
}

double WhatsappIosParserAlgorithm::_MergeMemberChange(double anchor, const GroupMemberChange& change,
                                                      std::vector<GroupMemberChange>& changes) {
    // One rule for every reader of membership changes.
    return MergeGroupMemberChange(anchor, change, changes);
}
