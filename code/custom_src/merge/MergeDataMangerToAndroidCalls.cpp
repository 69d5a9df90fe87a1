// The calls the merged call messages name: "call_log" rows with new keys, the
// messages' links to them and their participants.
#include <algorithm>
#include <map>
#include <tuple>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/merge/MergeDataMangerToAndroid.h"
#include "custom_src/merge/MergeStatements.h"
#include "custom_src/merge/ParseMergeDataToAndroid.h"

namespace an = WhatsappStandardAndroid;

namespace {

// Carries over the calls that merged messages refer to. GetCallMsg runs chat by chat and gathers,
// in records.calls, the transfer keys of the messages under each backed-up call _id. After the
// chats, MergeCall runs three steps over that map: MergeCallLog settles each call's newRowId,
// MergeCallMsg writes the links with it, and MergeCallLogParticipant copies the participants and
// empties the map. A newRowId of 0 means the call has no row to name, and the two later steps pass
// over it; keptCalls_ marks calls that share a row already held.
const char* const kCallColumns[] = {"jid_row_id",
                                    "from_me",
                                    "call_id",
                                    "transaction_id",
                                    "timestamp",
                                    "video_call",
                                    "duration",
                                    "call_result",
                                    "is_dnd_mode_on",
                                    "bytes_transferred",
                                    "group_jid_row_id",
                                    "is_joinable_group_call",
                                    "call_creator_device_jid_row_id",
                                    "call_random_id",
                                    "call_type",
                                    "offer_silence_reason"};

// A call's unique key in the app's store: peer, direction, call id and transaction.
using CallKey = std::tuple<int64_t, int64_t, std::string, int64_t>;

using MergeStatements::PrepareFailed;
using MergeStatements::QueryFailed;

constexpr const char* kSelectFailedText = "Search Message Quote Failed";

uint32_t SelectFailed(const char* operation, SQLite3Wrapper& db, const std::string& sql) {
    return PrepareFailed(operation, db, sql, kSelectFailedText);
}

// The column's position in `columns`, or -1.
int IndexOf(const std::vector<const char*>& columns, const std::string& name) {
    // name is a std::string, so the comparison is by text and not by pointer. The -1 for a missing
    // column is what MergeCallLog tests before it uses a position.
    for (size_t i = 0; i < columns.size(); ++i)
        if (name == columns[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace

// Works for the current chat only and writes nothing to the store: it turns pairs of backed-up
// message _id and transfer key into entries of records.calls. It has to run before MergeMsgInfo
// empties the categories and keptCallMessages, which are its two sources.
uint32_t MergeDataMangerToAndroid::GetCallMsg() {
    static const char* const kName = "MergeDataMangerToAndroid::GetCallMsg";
    std::vector<std::pair<int32_t, int32_t>> links;  // (backed-up message _id, transfer message key)
    for (const auto& message : CategoryMessages(MergeCategory::kCall))
        links.emplace_back(message->otherId, message->_id);
    // Call messages the transfer store already held are not among the merged ones, yet they may
    // still need a link to their call.
    links.insert(links.end(), context_->keptCallMessages.begin(), context_->keptCallMessages.end());
    // callLinksAbsent_ remembers a backup without usable link columns, so later chats return here
    // without looking at the table again.
    if (links.empty() || callLinksAbsent_) return ResultCode::kSuccess;
    SQLite3Wrapper& backup = context_->backupDb;
    // Prepared by the first chat that has call messages and kept as a member for the following
    // ones.
    if (!callLinks_.IsPrepared()) {
        const char* const table = "message_call_log";
        if (const uint32_t code = columns_.Load(table, kName)) return code;
        // Stores of app versions before this table link no message to a call.
        if (!columns_.HasColumn(table, "message_row_id") || !columns_.HasColumn(table, "call_log_row_id")) {
            callLinksAbsent_ = true;
            return ResultCode::kSuccess;
        }
        const std::string sql = "SELECT call_log_row_id FROM message_call_log WHERE message_row_id = ?";
        callLinks_ = backup.CreateStatement(sql);
        if (!callLinks_.IsPrepared()) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError,
                           "Sqlite error message:{%s} !!! Search Message Call Log Failed:{%s}",
                           backup.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kPrepareFailed;
        }
    }
    for (const auto& link : links) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // The previous message may have left the statement standing on a row, since only its first
        // row is read; it must be reset before the next bind.
        callLinks_.Reset();
        if (!SqlOk(callLinks_.BindInt(1, link.first))) return LogBindFailed(kName);
        const StepOutcome step = callLinks_.Next();
        if (step == StepOutcome::kRow) {
            const int32_t call = static_cast<int32_t>(callLinks_.ColumnInt64(0));
            // A link of 0 names no call. The map is keyed by the backed-up call _id, so several
            // messages of one call gather under one entry, even from different chats.
            if (call != 0) WhatsappStandardData::AddAnCallMessage(&context_->records, call, link.second);
        } else if (step == StepOutcome::kFailed) {
            return QueryFailed(kName, backup);
        }
    }
    // A statement left on a row would keep a read open on the backup store between chats.
    callLinks_.Reset();
    return ResultCode::kSuccess;
}

// The order is fixed: the links and the participants both need the newRowId that MergeCallLog
// assigns, and the participant step clears the map the other two read.
uint32_t MergeDataMangerToAndroid::MergeCall() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeCall";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter");
    uint32_t code = MergeCallLog();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge call log failed!!!");
        return code;
    }
    code = MergeCallMsg();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge call msg failed!!!");
        return code;
    }
    code = MergeCallLogParticipant();
    if (code != ResultCode::kSuccess) {
        if (code != ResultCode::kStopped) FW_LOG_FAIL_AS(kName, LogLevel::kError, "Merge call pariticpatn failed!!!");
        return code;
    }
    FW_LOG_AS(kName, LogLevel::kFlow, "End");
    return ResultCode::kSuccess;
}

// A call gets a new key only when it is written; one left out (its peer is not
// in the backup store) or already in the transfer store takes none, so nothing
// names a call_log row that is not there.
uint32_t MergeDataMangerToAndroid::MergeCallLog() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeCallLog";
    auto& calls = context_->records.calls;
    // Without call messages nothing is read: a store that lacks columns of the
    // call table has no business failing a merge that copies no call.
    if (calls.empty()) return ResultCode::kSuccess;
    if (const uint32_t code = columns_.Load("call_log", kName)) return code;
    // Calls are looked up by _id, so without that column none can be read and the merge goes on
    // without them.
    if (!columns_.HasColumn("call_log", "_id")) return ResultCode::kSuccess;

    // The calls the transfer store holds, by their unique key.
    SQLite3Wrapper& db = context_->transferDb;
    // Peer ids in these keys are the transfer store's, so a backed-up call can be compared only
    // after its peer was re-keyed. Where two rows share a key, emplace keeps the first one met.
    std::map<CallKey, int32_t> held;
    if (const uint32_t code = ForEachRow(
            db, "SELECT _id, jid_row_id, from_me, call_id, transaction_id FROM call_log",
            [&held](const SQLite3Statement& row) -> uint32_t {
                if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
                held.emplace(CallKey{row.ColumnInt64(1), row.ColumnInt64(2), row.ColumnText(3), row.ColumnInt64(4)},
                             static_cast<int32_t>(row.ColumnInt64(0)));
                return ResultCode::kSuccess;
            },
            kName, kSelectFailedText, MergeStatements::kQueryFailedText))
        return code;

    // Only columns the backup's table really has may be named in the SELECT; a missing one would
    // make the prepare fail.
    const std::vector<const char*> read =
        columns_.Present("call_log", std::vector<const char*>(std::begin(kCallColumns), std::end(kCallColumns)));
    std::string list;
    for (const char* column : read) list += (list.empty() ? "" : ", ") + QuoteIdentifier(column);
    // Keeps the SELECT valid when none of the listed columns exist; the row then only shows that
    // the call is there.
    if (list.empty()) list = "_id";
    SQLite3Wrapper& backup = context_->backupDb;
    const std::string sql = "SELECT " + list + " FROM call_log WHERE _id = ?";
    SQLite3Statement select = backup.CreateStatement(sql);
    if (!select.IsPrepared()) return SelectFailed(kName, backup, sql);

    // The new key and the call link follow the copied columns, so their cells are read.size() and
    // read.size() + 1. With all 16 listed columns present, _id is cell 16 and call_link_row_id
    // cell 17.
    std::vector<const char*> insert = read;
    insert.push_back("_id");
    insert.push_back("call_link_row_id");
    // Positions in read serve both as cell index and as column number of the SELECT, because both
    // follow the same list. A column the backup lacks gives -1.
    const int jid = IndexOf(read, "jid_row_id");
    const int group = IndexOf(read, "group_jid_row_id");
    const int creator = IndexOf(read, "call_creator_device_jid_row_id");
    const int fromMe = IndexOf(read, "from_me");
    const int callId = IndexOf(read, "call_id");
    const int transaction = IndexOf(read, "transaction_id");
    TableWriter writer(db, "call_log", kName);
    TableCells cells(insert.size());
    // Entries are taken by reference because newRowId is written back for the two steps that
    // follow.
    for (auto& entry : calls) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        select.Reset();
        if (!SqlOk(select.BindInt(1, static_cast<int32_t>(entry.first)))) return LogBindFailed(kName);
        const StepOutcome step = select.Next();
        if (step == StepOutcome::kEnd) continue;  // no such call in the backup store: its links go
        if (step == StepOutcome::kFailed) return QueryFailed(kName, backup);
        // The row is copied as it stands first; the JID cells among these still hold backup ids
        // and are replaced below.
        for (size_t i = 0; i < read.size(); ++i) cells.SetFromColumn(i, select, static_cast<int>(i));
        // The JIDs a call names, re-keyed; a peer or a creator device the merge
        // does not know leaves the call out, a group it does not know is 0.
        bool known = true;
        for (const int column : {jid, creator, group}) {
            if (column < 0) continue;
            // A backed-up id of 0 names nobody and never leaves the call out. With ids peer 7,
            // creator 0 and group 9, a merge that knows 7 but not 9 writes the call with group 0;
            // one that does not know 7 skips it.
            const int32_t backupId = static_cast<int32_t>(cells.GetInt(static_cast<size_t>(column)));
            const int32_t mapped = context_->TransferJid(backupId);
            if (backupId != 0 && mapped == 0 && column != group) known = false;
            cells.SetInt(static_cast<size_t>(column), mapped);
        }
        if (!known) {
            ++context_->counts.callsLeftOut;
            FW_LOG_AS(kName, LogLevel::kWarning, "Call {%d} left out: a JID it names is not in the backup store",
                      static_cast<int32_t>(entry.first));
            continue;
        }
        // The peer comes from the cell, already re-keyed, while the other three parts are the same
        // in both stores and come straight from the selected row, which must therefore still be
        // current. A missing column counts as 0 or an empty text.
        const CallKey key{jid < 0 ? 0 : cells.GetInt(static_cast<size_t>(jid)),
                          fromMe < 0 ? 0 : select.ColumnInt64(fromMe),
                          callId < 0 ? std::string() : select.ColumnText(callId),
                          transaction < 0 ? 0 : select.ColumnInt64(transaction)};
        const auto kept = held.find(key);
        if (kept != held.end()) {
            // The call's messages are linked to the row already there, and the entry in keptCalls_
            // keeps the backup's participants from being added to it.
            entry.second.newRowId = kept->second;
            keptCalls_.insert(static_cast<int32_t>(entry.first));
            ++context_->counts.duplicateCalls;
            continue;
        }
        // The counter is raised only here, after each reason to skip the call has been ruled out.
        entry.second.newRowId = static_cast<int32_t>(++context_->callCounter);
        // A second backed-up call with the same key then finds this row and counts as a duplicate,
        // where inserting it would break the table's unique key.
        held.emplace(key, entry.second.newRowId);
        cells.SetInt(read.size(), entry.second.newRowId);
        cells.SetInt(read.size() + 1, 0);
        if (const uint32_t code = writer.Insert(insert, cells)) return code;
        ++context_->counts.calls;
    }
    return writer.Commit();
}

// Writes one link for each message gathered under a call, whether the call was just written or
// already held. The ids in messageIds are transfer keys already and need no mapping.
uint32_t MergeDataMangerToAndroid::MergeCallMsg() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeCallMsg";
    // A message the transfer store already held may be linked to its call there.
    TableWriter writer(context_->transferDb, "message_call_log", kName, true);
    static const std::vector<const char*> columns = {"message_row_id", "call_log_row_id"};
    TableCells cells(columns.size());
    for (const auto& entry : context_->records.calls) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // The call was left out or not found in the backup, so its messages stay without a link.
        if (entry.second.newRowId == 0) continue;
        for (const int32_t message : entry.second.messageIds) {
            cells.SetInt(0, message);
            cells.SetInt(1, entry.second.newRowId);
            if (const uint32_t code = writer.Insert(columns, cells)) return code;
        }
    }
    return writer.Commit();
}

uint32_t MergeDataMangerToAndroid::MergeCallLogParticipant() {
    static const char* const kName = "MergeDataMangerToAndroid::MergeCallLogParticipant";
    auto& calls = context_->records.calls;
    const char* const table = "call_log_participant_v2";
    bool any = false;
    // Only calls written by this merge need participants; if there are none, the backup's
    // participant table is not even looked at.
    for (const auto& entry : calls) any = any || (entry.second.newRowId != 0 && !keptCalls_.count(entry.first));
    if (!any) {
        // As the last step of MergeCall, this one empties the map on each successful way out.
        calls.clear();
        return ResultCode::kSuccess;
    }
    if (const uint32_t code = columns_.Load(table, kName)) return code;
    if (!columns_.HasColumn(table, "call_log_row_id") || !columns_.HasColumn(table, "jid_row_id")) {
        calls.clear();
        return ResultCode::kSuccess;
    }
    SQLite3Wrapper& backup = context_->backupDb;
    // The JID is result column 0 and the call result column 1; the reader below relies on that
    // order.
    const std::string sql = "SELECT jid_row_id, " + columns_.SelectList(table, {"call_result"}) +
                            " FROM call_log_participant_v2 WHERE call_log_row_id = ?";
    SQLite3Statement select = backup.CreateStatement(sql);
    if (!select.IsPrepared()) return SelectFailed(kName, backup, sql);
    TableWriter writer(context_->transferDb, table, kName);
    static const std::vector<const char*> columns = {"call_log_row_id", "jid_row_id", "call_result"};
    TableCells cells(columns.size());
    for (const auto& entry : calls) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // A call the transfer store already held keeps its own participants.
        if (entry.second.newRowId == 0 || keptCalls_.count(entry.first)) continue;
        select.Reset();
        if (!SqlOk(select.BindInt(1, static_cast<int32_t>(entry.first)))) return LogBindFailed(kName);
        if (const uint32_t code = ForEachRow(
                backup, select,
                [&](SQLite3Statement& row) -> uint32_t {
                    const int32_t user = context_->TransferJid(static_cast<int32_t>(row.ColumnInt64(0)));
                    // Only this participant is dropped; returning success lets the walk go on with
                    // the call's others.
                    if (user == 0) return ResultCode::kSuccess;
                    cells.SetInt(0, entry.second.newRowId);
                    cells.SetInt(1, user);
                    cells.SetFromColumn(2, row, 1);
                    return writer.Insert(columns, cells);
                },
                kName, MergeStatements::kQueryFailedText))
            return code;
    }
    calls.clear();
    return writer.Commit();
}
