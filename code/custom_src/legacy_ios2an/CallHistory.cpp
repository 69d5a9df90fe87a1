/*
 * Builds call rows for the Android store from two sources: an archived call list and the fields of
 * a missed-call message. Both follow one pattern: the parent row goes in first, its new row id is
 * read back, and the participant rows are written with that id. When the parent insert succeeds
 * without adding a row, no participants are written. The JID to row id map has to be filled
 * beforehand, because archived calls are only looked up in it.
 */
#include "custom_src/legacy_ios2an/CallHistory.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/android/AnCallArchive.h"
#include "plist/CPListArray.h"
#include "plist/CPListDictionary.h"

namespace LegacyIos2An {

namespace {

// The cell numbers in InsertAndroidCallLog are positions in this list, so a column moved here must
// move there too: "timestamp" is cell 4, "bytes_transferred" cell 8.
const std::vector<const char*> kCallLogColumns = {"jid_row_id", "from_me",  "call_id",     "transaction_id",
                                                  "timestamp",  "video_call", "duration", "call_result",
                                                  "bytes_transferred"};
const std::vector<const char*> kCallParticipantColumns = {"call_log_row_id", "jid_row_id", "call_result"};
const std::vector<const char*> kMissedCallColumns = {"message_row_id", "timestamp", "video_call"};
// Here "jid" takes the JID's text, whereas kCallParticipantColumns takes its row number in "jid".
const std::vector<const char*> kMissedParticipantColumns = {"call_logs_row_id", "jid", "call_result"};

// Lets a loop go on after a failure and still report it: once `result` holds a code, later codes
// leave it alone.
void KeepFirstFailure(uint32_t& result, uint32_t code) {
    if (result == ResultCode::kSuccess) result = code;
}

}  // namespace

uint32_t InsertAndroidCallLog(AndroidWriters& android, const SQLite3Row& call, int64_t& rowId) {
    rowId = 0;
    TableCells cells(kCallLogColumns.size());
    cells.SetInt(0, call.GetInt64("jid_row_id"));
    cells.SetInt(1, static_cast<int32_t>(call.GetInt64("from_me")));
    cells.SetText(2, call.GetText("call_id"));
    cells.SetInt(3, -1);
    cells.SetInt(4, call.GetInt64("timestamp"));
    cells.SetInt(5, static_cast<int32_t>(call.GetInt64("video_call")));
    cells.SetInt(6, static_cast<int32_t>(call.GetInt64("duration")));
    cells.SetInt(7, static_cast<int32_t>(call.GetInt64("call_result")));
    // The bytes of a long call pass 2 GiB: the whole 64-bit count.
    cells.SetInt(8, call.GetInt64("bytes_transferred"));
    const uint32_t rc = android.callLog.Insert(kCallLogColumns, cells, [&] { return "\n" + call.ToJsonString(); });
    // SQLite's last row id stays at an earlier row when an insert adds nothing, so the change
    // count is checked first. Success with `rowId` 0 therefore means that no row was added.
    if (rc == ResultCode::kSuccess && android.callLog.Changes() == 1) rowId = android.callLog.LastRowId();
    return rc;
}

uint32_t InsertAndroidCallLogParticipant(AndroidWriters& android, int64_t callRowId, int32_t jidRowId,
                                         int32_t callResult) {
    TableCells cells(kCallParticipantColumns.size());
    cells.SetInt(0, callRowId);
    cells.SetInt(1, jidRowId);
    cells.SetInt(2, callResult);
    return android.callLogParticipants.Insert(kCallParticipantColumns, cells, [&] {
        return " call_log_row_id:" + std::to_string(callRowId) + " jid_row_id:" + std::to_string(jidRowId) +
               " result:" + std::to_string(callResult);
    });
}

uint32_t ConvertCallsLog(const std::string& archivePath, const JidRowIds& jidRowIds, AndroidWriters& android) {
    static const char* const kName = "ConvertCallsLog";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    if (archivePath.empty() || !IsPathExist(archivePath)) return ResultCode::kNotFound;
    CPListDictionary archive(archivePath);
    // Each lookup runs only if the one before it succeeded, so any missing link leaves `calls`
    // null. Index 1 is used for the root because entry 0 of a keyed archive's "$objects" is the
    // "$null" placeholder.
    std::unique_ptr<CPListArray> objects(archive.IsValid() ? archive.GetArray("$objects") : nullptr);
    std::unique_ptr<CPListDictionary> root(objects ? objects->GetDictionary(1) : nullptr);
    std::unique_ptr<CPListArray> calls(root ? root->GetArray("NS.objects") : nullptr);
    if (!calls) {
        FW_LOG_AS(kName, LogLevel::kWarning, "No call list in the archive %s", archivePath.c_str());
        return ResultCode::kSuccess;
    }
    uint32_t result = ResultCode::kSuccess;
    // The archive keeps the newest call first: the oldest is written first.
    for (int32_t index = calls->GetCount() - 1; index >= 0; --index) {
        SQLite3Row call;
        std::vector<std::pair<std::string, int32_t>> participants;
        // An unreadable record is passed over without counting as a failure.
        if (!AnCallArchive::ReadCallRecord(*objects, *calls, index, call, participants)) continue;
        if (participants.empty()) continue;
        auto first = jidRowIds.find(participants.front().first);
        if (first == jidRowIds.end()) continue;
        call.PutInt64("jid_row_id", first->second);
        int64_t rowId = 0;
        const uint32_t rc = InsertAndroidCallLog(android, call, rowId);
        if (rc != ResultCode::kSuccess) {
            KeepFirstFailure(result, rc);
            continue;
        }
        // A call with one participant is complete with its "call_log" row. From two up, each
        // participant with a known JID gets a row, the first included: three participants with one
        // unknown JID give two rows.
        if (participants.size() < 2 || rowId == 0) continue;
        for (const auto& participant : participants) {
            auto jidRow = jidRowIds.find(participant.first);
            if (jidRow == jidRowIds.end()) continue;
            const uint32_t code = InsertAndroidCallLogParticipant(android, rowId, jidRow->second, participant.second);
            if (code != ResultCode::kSuccess) KeepFirstFailure(result, code);
        }
    }
    return EndStep(kName, result);
}

// For "x;a,b" the part before the semicolon is ignored and "a" and "b" get a row each; without a
// semicolon there is nothing to write. Unlike ConvertCallsLog, the first failing insert ends the
// loop.
uint32_t InsertAndroidMissedCallLogParticipant(AndroidWriters& android, int64_t missedCallRowId,
                                               const std::string& data) {
    const size_t semicolon = data.find(';');
    if (semicolon == std::string::npos) return ResultCode::kSuccess;
    TableCells cells(kMissedParticipantColumns.size());
    for (const std::string& jid : SplitString(data.substr(semicolon + 1), ",")) {
        cells.Clear();
        cells.SetInt(0, missedCallRowId);
        TextOrNull(cells, 1, jid);
        cells.SetInt(2, 2);
        const uint32_t rc = android.missedCallParticipants.Insert(kMissedParticipantColumns, cells, [&] {
            return " call_logs_row_id: " + std::to_string(missedCallRowId) + "\nparticipan: " + jid;
        });
        if (rc != ResultCode::kSuccess) return rc;
    }
    return ResultCode::kSuccess;
}

uint32_t InsertAndroidMissedCallLogs(AndroidWriters& android, const SQLite3Row& message, int64_t messageRowId) {
    TableCells cells(kMissedCallColumns.size());
    cells.SetInt(0, messageRowId);
    cells.SetInt(1, message.GetInt64("timestamp"));
    cells.SetInt(2, static_cast<int32_t>(message.GetInt64("video_call")));
    const uint32_t rc = android.missedCalls.Insert(kMissedCallColumns, cells,
                                                   [&] { return "\nkey_id:{" + message.GetText("key_id") + "}"; });
    if (rc != ResultCode::kSuccess) return rc;
    // The participants hang on this row: none when it was refused.
    if (android.missedCalls.Changes() != 1) return ResultCode::kSuccess;
    const std::string data = message.GetText("data");
    if (data.empty()) return ResultCode::kSuccess;
    // The row id is read as an argument, before the participant inserts run, since SQLite keeps
    // one last row id per connection.
    return InsertAndroidMissedCallLogParticipant(android, android.missedCalls.LastRowId(), data);
}

}  // namespace LegacyIos2An
