// The call history of the iOS backup into "call_log" and
// "call_log_participant_v2". The iOS app keeps it as a keyed archive: every
// object lives in the "$objects" array and refers to others by UID; object 1 is
// the list of call records.
#include <json/json.h>

#include <filesystem>
#include <memory>

#include "common/BackupLookup.h"
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Guid.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/android/AnCallArchive.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"
#include "plist/CPListArray.h"
#include "plist/CPListDictionary.h"

namespace {

constexpr const char* kCallsName = "WhatsappAnConvertAlgorithm::ConvertCallsLog";

}  // namespace

// Finds the archive, opens its record list and writes each call in a transaction of its own, so a
// call that fails takes no other call with it. jid_row_ids is only searched here and never added
// to, which is why its entries must be there beforehand.
uint32_t WhatsappAnConvertAlgorithm::ConvertCallsLog() {
    if (!_HasDataManager(kCallsName)) return ResultCode::kArgumentMissing;
    // Each edition's own archive: the other edition's history belongs to
    // another account.
    const char* const fileId = data_manager->isBusiness ? kBusinessCallsLogFileId : kWhatsappCallsBackupLogFileId;
    std::string path;
    try {
        // A lookup that throws ends with the same code as a path that names no file; only the log
        // line tells the two apart.
        path = GetBackupFilePath(data_manager->sourceFolder, fileId);
    } catch (const std::exception& error) {
        FW_LOG_FAIL_AS(kCallsName, LogLevel::kError, "Call history not readable: %s", error.what());
        return ResultCode::kNotFound;
    }
    // No path means that there is nothing to convert, which counts as success and not as a missing
    // file.
    if (path.empty()) {
        FW_LOG_AS(kCallsName, LogLevel::kFlow, "End %s, return %d", kCallsName, 0);
        return ResultCode::kSuccess;
    }
    FW_LOG_AS(kCallsName, LogLevel::kFlow, "Enter %s", kCallsName);
    if (!IsPathExist(path)) return ResultCode::kNotFound;

    // Each step gives null when the one before did, so a break anywhere in the chain ends in the
    // single test of calls. The unique_ptrs own what the getters return and, being declared after
    // the archive, are released before it.
    CPListDictionary archive(path);
    std::unique_ptr<CPListArray> objects(archive.IsValid() ? archive.GetArray("$objects") : nullptr);
    // Index 0 of a keyed archive's "$objects" is the "$null" placeholder, so the real objects
    // start at 1.
    std::unique_ptr<CPListDictionary> root(objects ? objects->GetDictionary(1) : nullptr);
    std::unique_ptr<CPListArray> calls(root ? root->GetArray("NS.objects") : nullptr);
    // An archive without a call list does not fail the conversion: it leaves a warning and no
    // rows.
    if (!calls) {
        FW_LOG_AS(kCallsName, LogLevel::kWarning, "No call list in the archive.");
        FW_LOG_AS(kCallsName, LogLevel::kFlow, "End %s, return %d", kCallsName, 0);
        return ResultCode::kSuccess;
    }

    uint32_t result = ResultCode::kSuccess;
    int64_t unreadable = 0;
    // Newest first in the archive: walking it backwards writes the oldest call first.
    for (int32_t index = calls->GetCount() - 1; index >= 0; --index) {
        // Both are declared inside the loop, so nothing read for one call can carry over into the
        // next.
        SQLite3Row values;
        std::vector<std::pair<std::string, int32_t>> participants;
        if (!_GetCallLogInfo(*objects, *calls, index, values, participants)) {
            // Unreadable records are counted for the warning after the loop and do not change the
            // returned code.
            ++unreadable;
            continue;
        }
        // Without a participant there is no JID for the row's jid_row_id, so the call is left out;
        // it is not counted as unreadable.
        if (participants.empty()) continue;
        auto first = jid_row_ids.find(participants.front().first);
        // The first participant stands for the whole call. If that JID has no row, the call is
        // dropped even when other participants have one.
        if (first == jid_row_ids.end()) continue;
        values.PutInt64("jid_row_id", first->second);
        // Counts the archive's participants, not those with a "jid" row. A call with three, one of
        // the later two unknown, is still a group call: one "call_log" row and two participant
        // rows.
        const bool groupCall = participants.size() > 1;
        // Stays 0 for a call with one participant, and is read only past the groupCall test below.
        int32_t callRow = 0;
        uint32_t code = _InsertCallLogs(values, groupCall, callRow);
        // Every row is tried; the first failure is what the caller hears.
        if (code != ResultCode::kSuccess) {
            if (result == ResultCode::kSuccess) result = code;
            continue;
        }
        if (!groupCall) continue;
        // Starts at 0: the first participant gets a row here as well, although the "call_log" row
        // already names that JID.
        for (size_t i = 0; i < participants.size(); ++i) {
            auto jidRow = jid_row_ids.find(participants[i].first);
            if (jidRow == jid_row_ids.end()) continue;
            // The call's own row is committed by now, so a participant that fails leaves the call
            // and the other participants in place.
            code = _InsertAndroidCallLogParticipant(callRow, jidRow->second, participants[i].second);
            if (code != ResultCode::kSuccess && result == ResultCode::kSuccess) result = code;
        }
    }
    if (unreadable > 0)
        FW_LOG_AS(kCallsName, LogLevel::kWarning, "Call records that could not be read, left out: %lld",
                  static_cast<long long>(unreadable));
    FW_LOG_AS(kCallsName, LogLevel::kFlow, "End %s, return %d", kCallsName, static_cast<int>(result));
    return result;
}

bool WhatsappAnConvertAlgorithm::_GetCallLogInfo(const CPListArray& objects, const CPListArray& calls, int32_t index,
                                                 SQLite3Row& row,
                                                 std::vector<std::pair<std::string, int32_t>>& participants) {
    return AnCallArchive::ReadCallRecord(objects, calls, index, row, participants);
}

// Writes one call in its own transaction. rowId is set only for a group call and only after the
// commit, so on failure the caller's value stays unchanged.
uint32_t WhatsappAnConvertAlgorithm::_InsertCallLogs(const SQLite3Row& values, bool groupCall, int32_t& rowId) {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_InsertCallLogs";
    TableWriter insert(data_manager->targetDb, kAnTableCallLog, kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    // A fresh row with just these columns: anything else the archive reader put into values does
    // not reach the table.
    SQLite3Row row;
    row.SetInt64("jid_row_id", values.GetInt64("jid_row_id"));
    row.SetInt64("from_me", values.GetInt64("from_me"));
    row.SetText("call_id", values.GetText("call_id"));
    row.SetInt64("transaction_id", -1);
    row.SetInt64("timestamp", values.GetInt64("timestamp"));
    row.SetInt64("video_call", values.GetInt64("video_call"));
    row.SetInt64("duration", values.GetInt64("duration"));
    row.SetInt64("call_result", values.GetInt64("call_result"));
    row.SetInt64("bytes_transferred", values.GetInt64("bytes_transferred"));
    code = insert.Insert(row);
    if (code != ResultCode::kSuccess) return code;
    // Must be read right after the insert, since SQLite keeps only the latest row id of a
    // connection and a later insert would replace it.
    const int64_t id = data_manager->targetDb.LastInsertRowId();
    code = insert.Commit();
    if (code != ResultCode::kSuccess) return code;
    if (groupCall) rowId = static_cast<int32_t>(id);
    return ResultCode::kSuccess;
}

// callLogRowId must come from a call already stored by _InsertCallLogs. The result is this
// participant's own outcome, which may differ from the call_result of the call's row.
uint32_t WhatsappAnConvertAlgorithm::_InsertAndroidCallLogParticipant(int32_t callLogRowId, int32_t jidRowId,
                                                                      int32_t result) {
    static const char* const kName = "WhatsappAnConvertAlgorithm::_InsertAndroidCallLogParticipant";
    TableWriter insert(data_manager->targetDb, "call_log_participant_v2", kName);
    uint32_t code = insert.Begin();
    if (code != ResultCode::kSuccess) return code;
    SQLite3Row row;
    row.SetInt64("call_log_row_id", callLogRowId);
    row.SetInt64("jid_row_id", jidRowId);
    row.SetInt64("call_result", result);
    code = insert.Insert(row);
    if (code != ResultCode::kSuccess) return code;
    return insert.Commit();
}
