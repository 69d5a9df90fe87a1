/*
 * Writes the chats, contacts, groups, members and messages held in a LineData::Store into a new
 * SQLite database laid out for the Android app. Init has to succeed first: it stages the output
 * database, creates its tables and opens the backup's manifest. Convert then runs the table steps
 * in a fixed order, closes the database and publishes the outputs, and the first step that fails
 * or is stopped ends the run before that. The small _Convert functions that take a single value
 * translate the store's codes into the Android ones for those steps. The message step also hands
 * messages with certain content types to the attachment code, whose paths are dealt with last.
 */
#include "custom_src/line/AndroidLineDaraConverter.h"

#include <cmath>
#include <set>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/TableWriter.h"
#include "custom_src/RunState.h"
#include "custom_src/line/AndroidLineSchema.h"
#include "custom_src/line/LineProgress.h"

namespace {

// The status and chat type values are the store's own codes, compared before any translation. The
// history types and the attachment type are codes of the output side, as written to chat_history.
constexpr int32_t kStatusFailed = 2;
constexpr int32_t kStatusPending = 1;
constexpr int32_t kChatTypeSelf = 3;
constexpr int32_t kHistoryTypeSelf = 33;
constexpr int32_t kHistoryTypePending = 27;
constexpr int32_t kAttachLocation = 15;

// A coordinate in degrees as the Android store keeps it: microdegrees.
int64_t Microdegrees(double degrees) {
    // Values that are not finite or are absurdly large become 0, so llround gets only results that
    // fit: at most 1e12 in size. For example, 35.681236 degrees becomes 35681236.
    if (!std::isfinite(degrees) || std::fabs(degrees) > 1e6) return 0;
    return std::llround(degrees * 1e6);
}

// Drops the fraction, so 1080.9 gives 1080. Casting a NaN or an out-of-range double to an integer
// is undefined in C++, so those give 0; the limit of 9.2e18 lies just under the largest int64_t.
int64_t WholeNumber(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18) return 0;
    return static_cast<int64_t>(value);
}

}  // namespace

// Only paths are joined here; opening is left to Init, which may also move backup_folder_ and
// manifest_path_ to the folder where the manifest is found.
AndroidLineDaraConverter::AndroidLineDaraConverter(LineData::Store* store, const std::string& in_folder,
                                                   const std::string& out_folder, ProgressHandle progress)
    : LineDataConverter(store, progress, out_folder),
      msg_db_path_(JoinPath(out_folder, kLineAndroidDbName)),
      manifest_path_(JoinPath(in_folder, kManifestDbName)),
      backup_folder_(in_folder),
      attachment_map_path_(JoinPath(out_folder, kLineAttachmentMapName)) {}

int32_t AndroidLineDaraConverter::_ConvertChatType(int32_t type) {
    // The Android reader's codes written back: one-to-one and the account's own
    // chat 1, room 2, group 3.
    switch (type) {
        case 0:
        // Types 0 and 3 both end as 1, so the result no longer tells the account's own chat from a
        // one-to-one chat. _ConvertMsg therefore tests the store's chat type, not this result.
        case 3:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 0;
    }
}

// The result is stored in attachement_type and also steers _ConvertMsg: 15 selects the location
// columns, 1 and 2 the picture size columns. The codes do not run in parallel (4 gives 7, 10 gives
// 4), and content types not listed, such as 0 or 9, give 0.
int32_t AndroidLineDaraConverter::_ConvertMsgAttachType(int32_t content_type) {
    switch (content_type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 7;
        case 5: return 13;
        case 6: return 14;
        case 7: return 15;
        case 8: return 18;
        case 10: return 4;
        case 11: return 22;
        case 12: return 6;
        case 13: return 16;
        default: return 0;
    }
}

// Many content types share history type 1 and are told apart by the attachment type: content types
// 1 and 2 both give 1 here but 1 and 2 there. This is only a starting value, which _ConvertMsg
// replaces for the account's own chat and for pending messages.
int32_t AndroidLineDaraConverter::_ConvertMsgHistoryType(int32_t content_type) {
    switch (content_type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
            return 1;
        case 4:
            return 5;
        case 8:
            return 13;
        case 12:
            return 4;
        default:
            return 0;
    }
}

// Everything except a failed message becomes 3, pending ones included; outside the account's own
// chat, those are marked by their history type instead.
int32_t AndroidLineDaraConverter::_ConvertMsgStatus(int32_t status) { return status == kStatusFailed ? 4 : 3; }

// Cuts the first character, whatever it is: "/abc" gives "abc". The test for empty is needed
// because substr(1) on an empty string throws std::out_of_range.
std::string AndroidLineDaraConverter::_ConvertUserPictureStatus(const std::string& picture_url) {
    return picture_url.empty() ? std::string() : picture_url.substr(1);
}

uint32_t AndroidLineDaraConverter::_CreateDatabase() {
    // The Android app's store keeps UTF-8 texts; the encoding is set before the
    // first table makes it final.
    msg_db_.ExecList({"PRAGMA encoding = 'UTF-8'"});
    return ExecuteLineSchema(msg_db_, AndroidLineSchema(), "AndroidLineDaraConverter::_CreateDatabase");
}

uint32_t AndroidLineDaraConverter::Init() {
    const char* name = "AndroidLineDaraConverter::Init";
    // Cleared first, so that an Init that fails after an earlier success leaves Convert refusing
    // to run.
    initialized_ = false;
    // An older naver_line (a regular file) is replaced when the conversion is
    // done; a folder or anything else at its place, or at its logs', stays as
    // it is and nothing is written.
    if (!_PlaceFree(name, msg_db_path_, true)) return ResultCode::kStoreOpenFailed;
    if (!_PlaceFree(name, attachment_map_path_, false)) return ResultCode::kFileOpenFailed;
    // The database is built at the staged path, while msg_db_path_ keeps the final name; the
    // outputs are published only at the end of Convert.
    msg_db_.path = outputs_.Stage(msg_db_path_);
    if (!SqlOk(msg_db_.OpenOutput())) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} open failed",
                       msg_db_.GetErrorMessage().c_str(), msg_db_path_.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // This form, used by the table steps too, takes any nonzero code as a failure and so relies on
    // the success code being zero.
    if (uint32_t failed = _CreateDatabase()) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Create ios database failed!");
        return failed;
    }
    // The manifest lies in the backup folder or in its "Snapshot" folder, with
    // the stored files beside it; it is only read.
    const std::string folder = IosBackupLayout::ManifestFolder(backup_folder_);
    // With no folder found, the paths from the constructor stay and the open below decides the
    // outcome.
    if (!folder.empty()) {
        backup_folder_ = folder;
        manifest_path_ = JoinPath(folder, kManifestDbName);
    }
    SourceStoreOpen header_only;
    header_only.headerOnly = true;
    std::string cause;
    if (OpenCheckedSourceStore(manifest_path_, manifest_copy_, manifest_db_, name, header_only, &cause) !=
        ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} open failed",
                       cause.c_str(), manifest_path_.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    initialized_ = true;
    return ResultCode::kSuccess;
}

uint32_t AndroidLineDaraConverter::Convert() {
    const char* name = "AndroidLineDaraConverter::Convert";
    if (!initialized_) {
        FW_LOG_FAIL_AS(name, LogLevel::kWarning, "Converter not init, msg_db_ is {%s}", msg_db_path_.c_str());
        return ResultCode::kLineConverterNotInitialised;
    }
    // Member function pointers let one loop handle the stop check, the logging and the progress
    // for all steps.
    struct Step {
        uint32_t (AndroidLineDaraConverter::*run)();
        const char* success;
        const char* failure;
        double progress;  // after the step; 0: none
    };
    // Progress values must rise with the order. Groups report nothing, as the member step brings
    // both to 60; _ConvertMsg then moves from 60 to 89 by itself, and 90 follows its commit.
    // Attachment paths come after the messages because _ConvertMsg is what calls
    // _GenAttachmentInfo.
    const Step steps[] = {
        {&AndroidLineDaraConverter::_ConvertChat, "Convert chat table success.", "Convert chat failed!", 50},
        {&AndroidLineDaraConverter::_ConvertUser, "Convert user table success.", "Convert user failed!", 55},
        {&AndroidLineDaraConverter::_ConvertGroup, "Convert group table success.", "Convert group failed!", 0},
        {&AndroidLineDaraConverter::_ConvertGroupMember, "Convert group member table success.",
         "Convert group member failed!", 60},
        {&AndroidLineDaraConverter::_ConvertMsg, "Convert message table success.", "Convert message failed!", 90},
        {&AndroidLineDaraConverter::_ConvertAttachmentPath, "Convert attachment path success.",
         "Convert attachment path failed!", 0},
    };
    for (const Step& step : steps) {
        if (RunState::ShouldStop(name)) return ResultCode::kStopped;
        const uint32_t result = (this->*step.run)();
        // Leaving here skips both the close and _PublishOutputs, so a partly filled database is
        // not published.
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(name, LogLevel::kError, "%s", step.failure);
            return result;
        }
        FW_LOG_AS(name, LogLevel::kFlow, "%s", step.success);
        if (step.progress > 0) ProgressReport::Update(progress_, 100, step.progress);
    }
    // The database is closed before publishing so that SQLite has finished with the file; a failed
    // close ends the run with nothing published.
    if (!SqlOk(msg_db_.Close())) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} close failed",
                       msg_db_.GetErrorMessage().c_str(), msg_db_.path.c_str());
        return ResultCode::kCloseFailed;
    }
    return _PublishOutputs(name);
}

// The table steps share this pattern: Begin, one Insert per row, then Commit. The first failing
// row returns its code at once, without reaching Commit.
uint32_t AndroidLineDaraConverter::_ConvertChat() {
    TableWriter writer(msg_db_, "chat", "AndroidLineDaraConverter::_ConvertChat");
    if (uint32_t failed = writer.Begin()) return failed;
    for (const auto& [id, chat] : store_->chats) {
        SQLite3Row row;
        row.SetText("chat_id", chat->chat_id);
        row.SetText("chat_name", chat->chat_name);
        row.SetText("owner_mid", chat->owner_mid);
        row.SetText("last_from_mid", chat->last_from_mid);
        row.SetText("last_message", chat->last_message);
        row.SetInt64("last_created_time", chat->last_created_time);
        row.SetInt("message_count", chat->message_count);
        row.SetInt("read_message_count", chat->read_message_count);
        // The fixed values in this row, as in the contact and group rows, fill columns for which
        // nothing is read from the store.
        row.SetInt("latest_mentioned_position", 0);
        row.SetInt("type", _ConvertChatType(chat->type));
        row.SetInt("is_notification", chat->is_notification ? 1 : 0);
        row.SetText("input_text", chat->input_text);
        row.SetText("input_text_metadata", std::string());
        row.SetText("last_message_display_time", chat->last_message_display_time);
        row.SetInt("is_archived", chat->is_archived ? 1 : 0);
        row.SetText("read_up", chat->read_up);
        row.SetInt("latest_announcement_seq", 0);
        row.SetInt("announcement_view_status", 1);
        row.SetText("last_message_meta_data", std::string());
        if (uint32_t failed = writer.Insert(row, " chat_id:" + chat->chat_id)) return failed;
    }
    return writer.Commit();
}

uint32_t AndroidLineDaraConverter::_ConvertUser() {
    TableWriter writer(msg_db_, "contacts", "AndroidLineDaraConverter::_ConvertUser");
    if (uint32_t failed = writer.Begin()) return failed;
    for (const auto& [mid, user] : store_->users) {
        SQLite3Row row;
        row.SetText("m_id", user->mid);
        row.SetText("name", user->name);
        // Both name columns get the one name read from the store.
        row.SetText("server_name", user->name);
        row.SetText("status_msg", user->status_message);
        row.SetInt("is_unread_status_msg", 0);
        row.SetText("picture_status", _ConvertUserPictureStatus(user->picture_url));
        row.SetText("picture_path", user->picture_url);
        row.SetInt("relation", user->relation);
        row.SetInt("status", user->removed);
        row.SetInt("is_first", 1);
        row.SetInt("capable_flags", user->capabilities);
        row.SetInt("contact_kind", 0);
        row.SetInt("contact_type", user->contact_type);
        row.SetInt("buddy_icon_type", 0);
        row.SetInt("is_on_air", 0);
        row.SetInt("hidden", user->hidden);
        row.SetInt("favorite", user->favorite_order);
        row.SetInt64("updated_time", user->updated_time);
        // The update time serves as the creation time too; _ConvertGroup does the reverse and uses
        // the creation time for both.
        row.SetInt64("created_time", user->updated_time);
        row.SetInt("profile_update_highlight_time", 0);
        row.SetInt("contact_sync_request_time", 0);
        row.SetInt("on_air_label", 0);
        row.SetInt("schema_ver", 137);
        if (uint32_t failed = writer.Insert(row, " m_id:" + user->mid)) return failed;
    }
    return writer.Commit();
}

uint32_t AndroidLineDaraConverter::_ConvertGroup() {
    TableWriter writer(msg_db_, "groups", "AndroidLineDaraConverter::_ConvertGroup");
    if (uint32_t failed = writer.Begin()) return failed;
    for (const auto& [id, group] : store_->groups) {
        SQLite3Row row;
        row.SetText("id", group->id);
        row.SetText("name", group->name);
        row.SetText("picture_status", group->picture_status);
        row.SetText("creator", group->creator);
        row.SetInt("status", 0);
        row.SetInt("is_first", 1);
        row.SetInt64("updated_time", group->created_time);
        row.SetInt64("created_time", group->created_time);
        // One store flag feeds two opposite columns: 0 writes prevented_joinby_ticket 0 and
        // can_invite_by_ticket 1, while 1 writes 1 and 0.
        row.SetInt("prevented_joinby_ticket", group->prevent_link_invitation);
        row.SetInt("favorite_timestamp", 0);
        row.SetInt("invitation_enabled", group->is_accepted);
        row.SetInt("can_add_member_as_friend", 1);
        row.SetInt("can_invite_by_ticket", group->prevent_link_invitation == 0 ? 1 : 0);
        if (uint32_t failed = writer.Insert(row, " id:" + group->id)) return failed;
    }
    return writer.Commit();
}

uint32_t AndroidLineDaraConverter::_ConvertGroupMember() {
    // Without these rows the app shows every group empty.
    static const std::vector<const char*> kColumns = {"id", "m_id", "is_accepted", "updated_time", "created_time"};
    TableWriter writer(msg_db_, "membership", "AndroidLineDaraConverter::_ConvertGroupMember");
    if (uint32_t failed = writer.Begin()) return failed;
    // One set of cells serves all rows. No Clear is needed between them because all five cells are
    // set each time.
    TableCells cells(kColumns.size());
    for (const auto& entry : store_->groups) {
        // A named variable, not a structured binding: a lambda below takes it.
        const auto& group = entry.second;
        // The set is made anew for each group, so a person may belong to several groups but gets
        // one row in each. Members "a", "", "a", "b" give two rows, for "a" and "b".
        std::set<std::string> written;
        for (const std::string& mid : group->members) {
            if (mid.empty() || !written.insert(mid).second) continue;
            // The cell numbers are positions in kColumns, so a change to that list has to be made
            // here as well.
            cells.SetTextRef(0, group->id);
            cells.SetTextRef(1, mid);
            cells.SetInt(2, 1);
            cells.SetInt(3, group->created_time);
            cells.SetInt(4, group->created_time);
            if (uint32_t failed = writer.Insert(kColumns, cells, [&] { return " id:" + group->id + " m_id:" + mid; }))
                return failed;
        }
    }
    return writer.Commit();
}

// Walks all messages once through ForEachMessage and writes one chat_history row for each. A code
// other than success from the callback is meant to end the walk, and it is returned below before
// Commit.
uint32_t AndroidLineDaraConverter::_ConvertMsg() {
    // The order must match kColumns entry for entry, with kColumnCount last so that it equals the
    // number of columns, 19. The compiler does not check this, and a mismatch would put values
    // into the wrong columns.
    enum Column {
        kId, kServerId, kType, kChatId, kFromMid, kContent, kCreatedTime, kDeliveredTime, kStatus, kReadCount,
        kLocationName, kLocationAddress, kLocationLatitude, kLocationLongitude, kAttachImage, kAttachImageHeight,
        kAttachImageWidth, kAttachType, kParameter, kColumnCount
    };
    static const std::vector<const char*> kColumns = {
        "id", "server_id", "type", "chat_id", "from_mid", "content", "created_time", "delivered_time", "status",
        "read_count", "location_name", "location_address", "location_latitude", "location_longitude",
        "attachement_image", "attachement_image_height", "attachement_image_width", "attachement_type", "parameter"};
    TableWriter writer(msg_db_, "chat_history", "AndroidLineDaraConverter::_ConvertMsg");
    if (uint32_t failed = writer.Begin()) return failed;
    TableCells cells(kColumnCount);
    LineProgressRange progress(progress_, 60, 89, store_->message_count);
    int64_t written = 0;
    const uint32_t result = store_->ForEachMessage([&](const LineData::Chat& chat, const LineData::Msg& message) {
        if (RunState::ShouldStop("AndroidLineDaraConverter::_ConvertMsg")) return ResultCode::kStopped;
        const int32_t attach_type = _ConvertMsgAttachType(message.content_type);
        const int32_t content_type = message.content_type;
        if (content_type == 1 || content_type == 2 || content_type == 3 || content_type == 6)
            _GenAttachmentInfo(chat.chat_id, message);

        // Location, picture size, content and parameter cells are set only for some messages.
        // Without this, a row could carry over such values from the message before it.
        cells.Clear();
        cells.SetInt(kId, message.id);
        // The column is never left empty: message 42 without a server id gets "_42". Built strings
        // like this one go through SetText, while SetTextRef is given only strings that outlive
        // the Insert.
        cells.SetText(kServerId, message.server_id.empty() ? "_" + std::to_string(message.id) : message.server_id);
        int32_t type = _ConvertMsgHistoryType(content_type);
        // The account's own chat is tested first and wins over the pending state: a pending
        // message gets 33 there and 27 in other chats. A failed message keeps the type taken from
        // its content.
        if (chat.type == kChatTypeSelf || message.chat_id == store_->account_mid)
            type = kHistoryTypeSelf;
        else if (message.status == kStatusPending)
            type = kHistoryTypePending;
        cells.SetInt(kType, type);
        cells.SetTextRef(kChatId, message.chat_id);
        cells.SetTextRef(kFromMid, message.from_mid);
        // A failed message's time comes back lowered by what the iOS store added
        // to it; a time that was never raised stays as it is.
        const bool failed_message = message.status == kStatusFailed;
        // The comparison also keeps the subtraction from giving a negative time.
        const int64_t created = failed_message && message.created_time >= kLineFailedTimeOffset
                                    ? message.created_time - kLineFailedTimeOffset
                                    : message.created_time;
        cells.SetInt(kCreatedTime, created);
        // A failed message has no delivery time, so 0 is written; the others reuse the creation
        // time.
        cells.SetInt(kDeliveredTime, failed_message ? 0 : created);
        cells.SetInt(kStatus, _ConvertMsgStatus(message.status));
        cells.SetInt(kReadCount, message.read_count);
        // A default that the picture branch below overwrites for attachment types 1 and 2.
        cells.SetInt(kAttachImage, 0);
        cells.SetInt(kAttachType, attach_type);
        if (attach_type == kAttachLocation) {
            // The iOS text is the place's name and address, split by a tab.
            const size_t tab = message.content.find('\t');
            // Only the first tab splits, so "Cafe", a tab and "1 Main St" give that name and
            // address, and further tabs stay in the address.
            if (tab != std::string::npos) {
                cells.SetText(kLocationName, message.content.substr(0, tab));
                cells.SetText(kLocationAddress, message.content.substr(tab + 1));
            }
            cells.SetInt(kLocationLatitude, Microdegrees(message.latitude));
            cells.SetInt(kLocationLongitude, Microdegrees(message.longitude));
        } else {
            cells.SetTextRef(kContent, message.content);
        }
        if (attach_type == 1 || attach_type == 2) {
            // The iOS store keeps a picture's width in ZLATITUDE and its height in ZLONGITUDE.
            cells.SetInt(kAttachImage, attach_type);
            // A picture 1080 wide and 1920 high arrives as latitude 1080 and longitude 1920. These
            // fields hold degrees only for locations, which is why the two branches must not
            // overlap.
            cells.SetInt(kAttachImageHeight, WholeNumber(message.longitude));
            cells.SetInt(kAttachImageWidth, WholeNumber(message.latitude));
        }
        if (!message.parameter.empty()) cells.SetTextRef(kParameter, message.parameter);
        if (uint32_t failed = writer.Insert(kColumns, cells, [&] {
                return " chat_id:" + message.chat_id + " id:" + std::to_string(message.id);
            }))
            return failed;
        // Counted only after the row went in, so progress reflects rows handed to the writer.
        progress.Step(++written);
        return ResultCode::kSuccess;
    });
    if (result != ResultCode::kSuccess) return result;
    return writer.Commit();
}
