/*
 * Lookups over containers already in memory, plus text and logging helpers that keep no state of
 * their own. An absent group, session or member comes back as null or an empty string rather than
 * an error, while the logging helpers hand back a result code, so a step can log and return in one
 * statement.
 */
#include "custom_src/legacy_ios2an/RowHelpers.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/whatsapp/android/AnTextRules.h"

namespace LegacyIos2An {

std::shared_ptr<GroupMemberChangeInfo> FindGroupMemberChangeAt(const std::string& groupJid, double time,
                                                               const GroupChangeHistory& history) {
    auto group = history.find(groupJid);
    if (group == history.end() || group->second.empty()) return nullptr;
    const GroupMemberChangeInfo* found = &group->second.front();
    // Stopping at the first later entry relies on ascending changeDate. With dates 10, 20 and 30,
    // time 25 gives 20; time 5 breaks at once and keeps 10. Among equal dates the last one wins.
    for (const GroupMemberChangeInfo& change : group->second) {
        if (change.changeDate > time) break;
        found = &change;
    }
    // The result is a copy, so it may outlive the history and changes to it don't reach the stored
    // entry.
    return std::make_shared<GroupMemberChangeInfo>(*found);
}

std::string FindGroupMemberJid(int32_t chatSession, int32_t memberKey, const GroupMemberJids& members) {
    auto session = members.find(chatSession);
    if (session == members.end()) return std::string();
    auto member = session->second.find(memberKey);
    return member == session->second.end() ? std::string() : member->second;
}

std::string StripLabelMarker(const std::string& text) { return AnTextRules::FirstContactName(text); }

std::string GetFileExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    // For "a/photo.tar.gz" this gives ".gz"; a name ending in a dot gives just ".".
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool ContainsBroadcast(const std::string& text) { return text.find("broadcast") != std::string::npos; }

uint32_t EndStep(const char* name, uint32_t code) {
    FW_LOG_AS(name, LogLevel::kFlow, "End %s, return %d", name, static_cast<int>(code));
    return code;
}

uint32_t PrepareFailed(const char* name, SQLite3Wrapper& db, const std::string& sql, const char* store) {
    // The error text is read from db at this point, so call this before running anything else on
    // that connection.
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Prepare stmt failed! sql:{%s}, Sqlite3(%s) error message:{%s}",
                   sql.c_str(), store, db.GetErrorMessage().c_str());
    return ResultCode::kPrepareFailed;
}

uint32_t QueryFailed(const char* name, SQLite3Wrapper& db, const std::string& sql, const char* store) {
    FW_LOG_FAIL_AS(name, LogLevel::kError, "Query failed! sql:{%s}, Sqlite3(%s) error message:{%s}", sql.c_str(),
                   store, db.GetErrorMessage().c_str());
    return ResultCode::kQueryFailed;
}

}  // namespace LegacyIos2An
