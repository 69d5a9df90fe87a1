/*
 * Carries group membership from the iOS store to the Android side in four separate steps.
 * ConvertGroupTable and ConvertGroupPaticipantsHistory write Android rows, while GetiOSGroupMember
 * and GetiOSGroupMemeberChangeInfo fill maps the caller passes in. Each step prepares its
 * statements first, then runs the rows through ForEachRow with a callback that asks RunState about
 * a stop on each row and returns a code other than success to report a stop or failure. The steps
 * share nothing but the stores, and only ConvertGroupTable depends on earlier work: the chat
 * partitions must be filled before it runs.
 */
#include "custom_src/legacy_ios2an/GroupParticipants.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ByteUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/ios/GroupMemberChanges.h"

namespace LegacyIos2An {

namespace {

// The position of a name here is the cell index ConvertGroupTable writes to, so a column can only
// be moved together with its Set call.
const std::vector<const char*> kParticipantColumns = {"gjid", "jid", "admin", "pending", "sent_sender_key"};
// Same pairing with the cells of ConvertGroupPaticipantsHistory: cells 4 and 5 take the hashes of
// two neighbouring changes.
const std::vector<const char*> kHistoryColumns = {"gjid", "jid", "timestamp", "action", "old_phash", "new_phash"};


// What a history row needs of one change. The timestamp is in Unix milliseconds, and phash is the
// hash from before the change.
struct HistoryChange {
    int64_t timestamp = 0;
    int64_t action = 0;
    std::string phash;
};

}  // namespace

// Runs one prepared query again for every session of every partition, with the session's Z_PK as
// its argument. A session without active members yields no rows and so writes nothing.
uint32_t ConvertGroupTable(SQLite3Wrapper& ios, AndroidWriters& android, const ChatPartitions& partitions) {
    static const char* const kName = "ConvertGroupTable";
    static const char* const kSql =
        "select ZISADMIN, ZMEMBERJID from ZWAGROUPMEMBER where ZISACTIVE = 1 and ZCHATSESSION = ?";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Statement query = ios.CreateStatement(kSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, ios, kSql);
    TableCells cells(kParticipantColumns.size());
    for (const auto& partition : partitions) {
        for (const auto& session : partition) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset has to come before the bind.
            query.Reset();
            if (!SqlOk(query.BindIntOrNullWithLog(1, session.first, false))) {
                FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
                return EndStep(kName, ResultCode::kBindFailed);
            }
            // A session without a "jid" property gives an empty group JID here, where at() alone
            // would throw.
            const std::string gjid = session.second.count("jid") ? session.second.at("jid") : std::string();
            const uint32_t rc = ForEachRow(query, [&](SQLite3Statement& row) {
                if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
                const std::string admin = row.ColumnText(0);
                const std::string jid = row.ColumnText(1);
                cells.Clear();
                cells.SetText(0, gjid);
                cells.SetText(1, jid);
                cells.SetInt(2, static_cast<int32_t>(ParseInt64OrZero(admin)));
                cells.SetInt(3, 0);
                cells.SetInt(4, 0);
                const uint32_t inserted = android.groupParticipants.Insert(
                    kParticipantColumns, cells, [&] { return " gjid:" + gjid + " jid:" + jid; });
                if (inserted != ResultCode::kSuccess) return EndStep(kName, inserted);
                // The insert ignores a row that a unique index refuses, so zero changes means this
                // pair is already there. That can happen when a group has sessions in two
                // partitions and the member is active in both. The earlier row stays, the repeat
                // is logged, and the step goes on.
                if (android.groupParticipants.Changes() == 0)
                    FW_LOG_AS(kName, LogLevel::kError, "Same jid in a gjid, jid[%s] gjid[%s] admin[%s]\n", jid.c_str(),
                              gjid.c_str(), admin.c_str());
                return ResultCode::kSuccess;
            }, [&] { return EndStep(kName, QueryFailed(kName, ios, kSql)); });
            if (rc != ResultCode::kSuccess) return rc;
        }
    }
    return EndStep(kName, ResultCode::kSuccess);
}

// Groups the members by chat session and then by their own key, so the message step can find a
// member's JID from the two numbers.
uint32_t GetiOSGroupMember(SQLite3Wrapper& ios, GroupMemberJids& members) {
    static const char* const kName = "GetiOSGroupMember";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Statement query = ios.CreateStatement(kSelectGroupMembersSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, ios, kSelectGroupMembersSql);
    const uint32_t rc = ForEachRow(query, [&](SQLite3Statement& row) {
        if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
        // The first JID read for a session and member key is kept, as emplace does not overwrite.
        members[row.GetColumnInt(0)].emplace(row.GetColumnInt(1), row.ColumnText(2));
        return ResultCode::kSuccess;
    }, [&] { return EndStep(kName, QueryFailed(kName, ios, kSelectGroupMembersSql)); });
    return rc != ResultCode::kSuccess ? rc : EndStep(kName, ResultCode::kSuccess);
}

// Walks the groups with one statement and, for each, its changes with a second. They must be two
// statements, because the outer one is still in the middle of its rows while the inner one is
// reset and bound again.
uint32_t GetiOSGroupMemeberChangeInfo(SQLite3Wrapper& ios, GroupChangeHistory& history) {
    static const char* const kName = "GetiOSGroupMemeberChangeInfo";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Statement groups = ios.CreateStatement(kSelectChangedGroupJidsSql);
    SQLite3Statement changes = ios.CreateStatement(kSelectGroupMembersChangeSql);
    if (!groups.IsPrepared() || !changes.IsPrepared()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Prepare stmt failed! Sqlite3(ios_whatsapp_db) error message:{%s}",
                       ios.GetErrorMessage().c_str());
        return ResultCode::kPrepareFailed;
    }
    const uint32_t rc = ForEachRow(groups, [&](SQLite3Statement& groupRow) {
        if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
        const std::string group = groupRow.ColumnText(0);
        // The entry is created before any change is read, so a group whose inner query yields
        // nothing still appears in the history with an empty list.
        std::vector<GroupMemberChangeInfo>& list = history[group];
        changes.Reset();
        if (!SqlOk(changes.BindText(1, group))) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bind args failed!!!");
            return EndStep(kName, ResultCode::kBindFailed);
        }
        // The merge receives the value it returned for the previous row. Starting again at -1 for
        // each group keeps the first change of one group from being compared with the last of
        // another.
        double reference = -1;
        // The inner result is returned as it is, so a stop or failure among the changes also
        // becomes the result of the outer row.
        return ForEachRow(changes, [&](SQLite3Statement& row) {
            if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
            GroupMemberChangeInfo change;
            change.changeDate = row.ColumnDouble(0);
            change.changeType = row.GetColumnInt(1);
            change.memberJids.push_back(row.ColumnText(2));
            change.phashBeforeChange = row.ColumnText(3);
            reference = MergeGroupMemberChange(reference, change, list);
            return ResultCode::kSuccess;
        }, [&] { return EndStep(kName, QueryFailed(kName, ios, kSelectGroupMembersChangeSql)); });
    }, [&] { return EndStep(kName, QueryFailed(kName, ios, kSelectChangedGroupJidsSql)); });
    return rc != ResultCode::kSuccess ? rc : EndStep(kName, ResultCode::kSuccess);
}

// Reads all changes into lists first and writes afterwards, because a history row needs the hash
// before its own change and the hash before the next one.
uint32_t ConvertGroupPaticipantsHistory(SQLite3Wrapper& ios, AndroidWriters& android) {
    static const char* const kName = "ConvertGroupPaticipantsHistory";
    static const char* const kSql =
        "select ZGROUPJID ,ZMEMBERJIDS, ZCHANGEDATE, ZCHANGETYPE,ZPHASHBEFORECHANGE from ZWAGROUPMEMBERSCHANGE ORDER "
        "BY ZGROUPJID ASC, ZMEMBERJIDS ASC, ZCHANGEDATE ASC";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Statement query = ios.CreateStatement(kSql);
    if (!query.IsPrepared()) return PrepareFailed(kName, ios, kSql);
    // (group, member texts) -> its changes in date order.
    std::map<std::pair<std::string, std::string>, std::vector<HistoryChange>> changes;
    const uint32_t read = ForEachRow(query, [&](SQLite3Statement& row) {
        if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
        HistoryChange change;
        change.timestamp = AppleTimeToUnixMs(row.ColumnDouble(2));
        change.action = row.GetColumnInt(3);
        // The prefix is added even to an empty hash, which then becomes "1:", so neither hash cell
        // is ever empty.
        change.phash = "1:" + row.ColumnText(4);
        // Changes are appended in the order they are read, so the date order within a list rests
        // on ZCHANGEDATE in the query's ORDER BY.
        changes[{row.ColumnText(0), row.ColumnText(1)}].push_back(std::move(change));
        return ResultCode::kSuccess;
    }, [&] { return EndStep(kName, QueryFailed(kName, ios, kSql)); });
    if (read != ResultCode::kSuccess) return read;

    TableCells cells(kHistoryColumns.size());
    for (const auto& entry : changes) {
        const std::vector<HistoryChange>& list = entry.second;
        // Three changes with hashes A, B and C give two rows, A to B and B to C. The last change
        // has no following hash and gets no row, so a list of one writes nothing. Testing h + 1
        // also avoids subtracting from an unsigned size.
        for (size_t h = 0; h + 1 < list.size(); ++h) {
            if (RunState::ShouldStop(kName)) return EndStep(kName, ResultCode::kStopped);
            cells.Clear();
            cells.SetText(0, entry.first.first);
            cells.SetText(1, entry.first.second);
            cells.SetInt(2, list[h].timestamp);
            cells.SetInt(3, static_cast<int32_t>(list[h].action));
            cells.SetText(4, list[h].phash);
            cells.SetText(5, list[h + 1].phash);
            const uint32_t rc = android.participantsHistory.Insert(
                kHistoryColumns, cells, [&] { return " gjid:" + entry.first.first + " jid:" + entry.first.second; });
            if (rc != ResultCode::kSuccess) return EndStep(kName, rc);
        }
    }
    return EndStep(kName, ResultCode::kSuccess);
}

}  // namespace LegacyIos2An
