/*
 * Reads one LINE account out of an iOS backup into the shared LineData::Store. Init comes first:
 * it finds the stored files through the backup's manifest, takes the account's mid from the
 * preferences list and opens the message and group databases. Parse then reads chats, users,
 * messages and groups in that order, because the message step turns its row keys into ids through
 * the two maps that the chat and user steps fill, and updates chats that are already in the store.
 * The first step that fails ends the run, and what was added before it stays in the store.
 */
#include "custom_src/line/IosLineDataParser.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>
#include <system_error>

#include "common/BackupLookup.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/IosBackupLayout.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/line/IosLineMetadataDecoding.h"
#include "custom_src/line/LineProgress.h"
#include "plist/Plist.h"

namespace {

// Compared as a whole with the manifest's relativePath column, so it has no leading slash.
constexpr const char* kPreferencesPath = "Library/Preferences/group.com.linecorp.line.plist";
// The same 4 is written out in the SQL of _GetChat. Change both together, or a chat's latest time
// and the times of its messages no longer agree.
constexpr int32_t kSendStatusFailed = 4;

// Column readers of a row read with SELECT *. Numbers are taken from either
// numeric storage class: a Core Data date column (declared TIMESTAMP, numeric
// affinity) keeps a whole number of seconds as an integer, and a FLOAT column
// a whole number as a real. A NULL or a text reads as 0.
int64_t IntOf(const SQLite3Row& row, const char* name) {
    // The integer class is tried first, so a whole number comes back exactly, without passing
    // through a double.
    auto integer = row.ints.find(name);
    if (integer != row.ints.end()) return integer->second;
    auto real = row.reals.find(name);
    // NaN and the infinities have no integer value and read as 0, like an absent column.
    if (real == row.reals.end() || !std::isfinite(real->second)) return 0;
    // Converting a double outside the int64_t range is undefined in C++. The bound 9.2e18 lies
    // just under 2^63 (about 9.22e18), so whatever reaches the final cast fits; that cast drops
    // the fraction, 7.9 giving 7.
    if (real->second >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (real->second <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(real->second);
}

// Keeps the low 32 bits and does not clamp: 4294967297 reads as 1. Use IntOf for times and other
// wide values.
int32_t Int32Of(const SQLite3Row& row, const char* name) { return static_cast<int32_t>(IntOf(row, name)); }

// Mirror of IntOf with the real class tried first. An integer above 2^53 may lose its last digits
// on the way to a double.
double RealOf(const SQLite3Row& row, const char* name) {
    auto real = row.reals.find(name);
    if (real != row.reals.end()) return real->second;
    auto integer = row.ints.find(name);
    return integer == row.ints.end() ? 0.0 : static_cast<double>(integer->second);
}

// A text column; a number stored there reads as its decimal text.
std::string TextOf(const SQLite3Row& row, const char* name) {
    // Only texts and integers are looked at: a column that holds a real reads as empty, just as
    // NULL does.
    auto text = row.texts.find(name);
    if (text != row.texts.end()) return text->second;
    auto integer = row.ints.find(name);
    return integer == row.ints.end() ? std::string() : std::to_string(integer->second);
}

// The stored copy of the file a manifest row names: flat, or in its
// two-character folder. 0, 1304, 1307 (no such row).
uint32_t FindStoredCopy(SQLite3Wrapper& manifest, const std::string& folder, const std::string& relativePath,
                        std::string& out) {
    // Log lines carry the caller's name, since this helper is one step of _GetLineDbPath.
    const char* name = "IosLineDataParser::_GetLineDbPath";
    SQLite3Statement statement;
    // Emptied first, so that the test for an empty result below cannot be misled by a path from an
    // earlier call.
    out.clear();
    const uint32_t result = GetStoredCopyByRelativePath(manifest, statement, relativePath, folder, &out);
    if (result == ResultCode::kPrepareFailed)
        return LogPrepareFailed(name, manifest, "SELECT fileID FROM Files WHERE relativePath = ?");
    if (result != ResultCode::kSuccess) return LogQueryFailed(name, manifest);
    // A lookup may succeed and still match no row. That case becomes kQueryFailed here, so callers
    // need to check only the code and not the path as well.
    if (out.empty()) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "No file {%s} in the backup", relativePath.c_str());
        return ResultCode::kQueryFailed;
    }
    return ResultCode::kSuccess;
}

}  // namespace

IosLineDataParser::IosLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder)
    : LineDataParser(store, progress, in_folder) {}

// Codes 1 and 2 stay, 100 becomes 3, and whatever else comes in, negative numbers included,
// becomes 0.
int32_t IosLineDataParser::_ConvertChatType(int32_t type) {
    // The writer's codes read back: a room stays a room.
    switch (type) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 100:
            return 3;
        default:
            return 0;
    }
}

// Statuses 2 and 4 both become 2, so a message still being sent and a failed one look alike
// afterwards. _GetMessage therefore decides about the raised time from the raw ZSENDSTATUS, not
// from this result.
int32_t IosLineDataParser::_ConvertMessageStatus(int32_t status) {
    switch (status) {
        case 0:
            return 1;
        case 2:
        case 4:
            return 2;
        default:
            return 0;
    }
}

// The result also picks the decoder in DecodeContentMetadata, which switches on these converted
// codes: a raw 7 arrives there as 4, a raw 4 as 10. The mapping cannot be reversed, as 1 and 112
// both give 1, and an unlisted type becomes 0 and is decoded as text.
int32_t IosLineDataParser::_ConvertMessageType(int32_t type) {
    switch (type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 10;
        case 5: return 11;
        case 6: return 12;
        case 7: return 4;
        case 13: return 5;
        case 14: return 6;
        case 16: return 13;
        case 18: return 8;
        case 100: return 7;
        case 112: return 1;
        default: return 0;
    }
}

// Moves the start of counting from 2001 to 1970. An input of 0 gives 978307200 seconds or
// 978307200000 milliseconds, so an absent date column, which RealOf reads as 0, comes out as the
// start of 2001 and not as 0.
int64_t IosLineDataParser::_ConvertTime(double seconds, bool seconds_only) {
    const double unix = seconds + static_cast<double>(Plist::Date::kAppleEpochOffset);
    // Scaled while still a double, so the fraction survives as milliseconds: 0.25 gives
    // 978307200250.
    const double value = seconds_only ? unix : unix * 1000.0;
    if (!std::isfinite(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// The mid goes both to the caller, who builds the account's folder name from it, and into the
// store, where _GetChat takes it as the owner of each chat. Unreadable list and absent mid end
// with the same code; only the log tells them apart.
uint32_t IosLineDataParser::_GetAccountMid(const std::string& plist_path, std::string& mid) {
    mid.clear();
    Plist::Dictionary preferences;
    try {
        Plist::readPlist(plist_path.c_str(), preferences);
    } catch (const std::exception& e) {
        // No account can be told from an unreadable list: the stores are not looked for.
        FW_LOG_FAIL_AS("IosLineDataParser::_GetAccountMid", LogLevel::kError,
                       "The LINE preferences {%s} cannot be read: %s", plist_path.c_str(), e.what());
        return ResultCode::kQueryFailed;
    }
    auto found = preferences.find("mid");
    if (found != preferences.end()) {
        // The pointer form of any_cast gives null for another type instead of throwing, so a mid
        // that is not a string stays empty and is handled as absent.
        if (const std::string* text = boost::any_cast<std::string>(&found->second)) mid = *text;
    }
    // Set before the test for an empty mid, so after that failure the store holds an empty account
    // and not an earlier one.
    store_->account_mid = mid;
    if (mid.empty()) {
        FW_LOG_FAIL_AS("IosLineDataParser::_GetAccountMid", LogLevel::kError,
                       "The LINE preferences {%s} name no account", plist_path.c_str());
        return ResultCode::kQueryFailed;
    }
    return ResultCode::kSuccess;
}

// The lookups depend on each other: the manifest leads to the preferences list, its mid gives the
// account folder, and that folder gives the two databases. Use the output paths only after
// kSuccess, because a failure of the last lookup leaves the first path filled.
uint32_t IosLineDataParser::_GetLineDbPath(std::string& line_db_path, std::string& group_db_path) {
    const char* name = "IosLineDataParser::_GetLineDbPath";
    // The manifest and the stored files lie in the backup folder itself or in
    // its "Snapshot" folder; each stored file flat or in its two-character folder.
    const std::string folder = IosBackupLayout::ManifestFolder(in_folder_);
    // With no manifest folder found, the input folder is used only to give the log message a path;
    // the next test returns in any case.
    const std::string manifest_path = JoinPath(folder.empty() ? in_folder_ : folder, kManifestDbName);
    std::error_code ec;
    // The error_code overload answers false on a file system error instead of throwing.
    if (folder.empty() || !std::filesystem::is_regular_file(MakeFsPath(manifest_path), ec)) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "File {%s} not exist.", manifest_path.c_str());
        return ResultCode::kNotFound;
    }
    // Locals are destroyed in reverse order, so the connection declared after this copy closes
    // before the copy goes away.
    PrivateSourceCopy manifest_copy;
    SQLite3Wrapper manifest;
    SourceStoreOpen header_only;
    // Set for the manifest alone; Init opens the two LINE databases with the default options.
    header_only.headerOnly = true;
    std::string cause;
    if (OpenCheckedSourceStore(manifest_path, manifest_copy, manifest, name, header_only, &cause) !=
        ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} open failed",
                       cause.c_str(), manifest_path.c_str());
        return ResultCode::kStoreOpenFailed;
    }

    std::string preferences;
    uint32_t result = FindStoredCopy(manifest, folder, kPreferencesPath, preferences);
    if (result != ResultCode::kSuccess) return result;
    std::string mid;
    result = _GetAccountMid(preferences, mid);
    if (result != ResultCode::kSuccess) return result;

    // The folder name is the prefix with the mid appended, which is why the preferences must be
    // read before either database can be looked up.
    const std::string account = kLinePrivateStorePrefix + mid;
    result = FindStoredCopy(manifest, folder, account + "/Messages/" + kLineIosDbName, line_db_path);
    if (result != ResultCode::kSuccess) return result;
    return FindStoredCopy(manifest, folder, account + "/Messages/" + kLineIosGroupDbName, group_db_path);
}

// Works in two passes, first opening both stores and then checking their tables. A group store
// that cannot be opened is thus reported before any table missing from the message store.
uint32_t IosLineDataParser::Init() {
    std::string line_db_path;
    std::string group_db_path;
    uint32_t result = _GetLineDbPath(line_db_path, group_db_path);
    if (result != ResultCode::kSuccess) return result;
    // The tables every step reads: a store of another app under the LINE
    // store's name is told apart here, not by the first query that fails.
    const struct {
        // Each entry points at members of this object and at the two local paths, so the array
        // must not outlive this call.
        PrivateSourceCopy* copy;
        SQLite3Wrapper* db;
        const std::string* path;
        std::vector<const char*> tables;
    } needed[] = {{&msg_copy_, &msg_db_, &line_db_path, {"ZCHAT", "ZUSER", "ZMESSAGE"}},
                  {&group_copy_, &group_db_, &group_db_path, {"ZUNIFIEDGROUP", "ZUNIFIEDGROUPUSER"}}};
    for (const auto& store : needed) {
        std::string cause;
        const uint32_t opened =
            OpenCheckedSourceStore(*store.path, *store.copy, *store.db, "IosLineDataParser::Init", {}, &cause);
        if (opened != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS("IosLineDataParser::Init", LogLevel::kError,
                           "Sqlite error message:{%s} !!! Database {%s} open failed",
                           opened == ResultCode::kNotFound ? "the backup has no such file" : cause.c_str(),
                           store.path->c_str());
            // An absent file and a file that cannot be opened share this code; the difference is
            // only in the log text.
            return ResultCode::kStoreOpenFailed;
        }
    }
    for (const auto& store : needed) {
        for (const char* table : store.tables) {
            // The member table Z_1MEMBERCHATUSERS is deliberately not in these lists:
            // _GetGroupMembers copes without it, so its absence must not fail Init.
            if (CheckIsTableExist(*store.db, table)) continue;
            FW_LOG_FAIL_AS("IosLineDataParser::Init", LogLevel::kError, "{%s} is no LINE store: it has no %s table",
                           store.path->c_str(), table);
            return ResultCode::kPrepareFailed;
        }
    }
    return ResultCode::kSuccess;
}

// Call once Init has returned kSuccess, since each step queries the databases opened there. The
// order chats, users, messages must stay; groups use only the group database and could not break
// the earlier steps.
uint32_t IosLineDataParser::Parse() {
    const char* name = "IosLineDataParser::Parse";
    uint32_t result = _GetChat();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Get chat info failed.");
        return result;
    }
    FW_LOG_AS(name, LogLevel::kFlow, "Get chat success, total count: {%d}", static_cast<int>(store_->chats.size()));
    // The figures rise with the order of the steps: 6 after chats, 8 after users, 8 to 32 inside
    // the message step, 33 after it. Moving a step means renumbering them, or the progress would
    // jump back.
    ProgressReport::Update(progress_, 100, 6);

    result = _GetUser();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Get user info failed.");
        return result;
    }
    FW_LOG_AS(name, LogLevel::kFlow, "Get user success, total count: {%d}", static_cast<int>(store_->users.size()));
    ProgressReport::Update(progress_, 100, 8);

    result = _GetMessage();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Get message info failed.");
        return result;
    }
    FW_LOG_AS(name, LogLevel::kFlow, "Get message success, total count: {%d}",
              static_cast<int>(store_->message_count));
    ProgressReport::Update(progress_, 100, 33);

    result = _GetGroup();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Get group info failed.");
        return result;
    }
    FW_LOG_AS(name, LogLevel::kFlow, "Get group success, total count: {%d}", static_cast<int>(store_->groups.size()));
    return ResultCode::kSuccess;
}

// Two passes over the message database: the first gathers count and latest time per chat from
// ZMESSAGE, the second builds a chat from each ZCHAT row and joins the figures by Z_PK.
uint32_t IosLineDataParser::_GetChat() {
    const char* name = "IosLineDataParser::_GetChat";
    struct Summary {
        int32_t count = 0;
        std::string latest;
    };
    std::map<int32_t, Summary> summaries;
    // A failed message's raised time is taken back before it counts as the latest.
    const std::string counts =
        "SELECT ZCHAT, count(Z_PK) AS msg_count, max(CASE WHEN ZSENDSTATUS = 4 AND ZTIMESTAMP >= " +
        std::to_string(kLineFailedTimeOffset) + " THEN ZTIMESTAMP - " + std::to_string(kLineFailedTimeOffset) +
        " ELSE ZTIMESTAMP END) FROM ZMESSAGE WHERE ZCHAT IS NOT NULL AND ZCHAT != 0 GROUP BY ZCHAT";
    // One result row per chat that has messages. For messages at 100 and 300 and a failed one
    // stored at the offset plus 200, the CASE turns the last into 200, so the count is 3 and the
    // latest 300; without the CASE the failed one would win.
    uint32_t result = ForEachRow(msg_db_, counts, [&](SQLite3Statement& row) {
        Summary& summary = summaries[row.GetColumnInt(0)];
        summary.count = row.GetColumnInt(1);
        summary.latest = row.GetColumnString(2);
    }, name);
    if (result != ResultCode::kSuccess) return result;

    return ForEachRow(msg_db_, "select * from ZCHAT", [&](SQLite3Statement& statement) {
        // Columns are fetched by name, so a store whose ZCHAT lacks one of them still reads, with
        // 0 or an empty text in its place.
        const SQLite3Row row = statement.ReadRow();
        LineData::Chat chat;
        const int32_t key = Int32Of(row, "Z_PK");
        // For a chat without messages the lookup creates an empty summary, which gives a count of
        // 0 and an empty latest time.
        const Summary& summary = summaries[key];
        chat.chat_id = TextOf(row, "ZMID");
        chat.owner_mid = store_->account_mid;
        chat.last_message = TextOf(row, "ZLASTMESSAGE");
        chat.read_up = std::to_string(IntOf(row, "ZREADUPTOMESSAGEID"));
        chat.input_text = TextOf(row, "ZINPUTTEXT");
        chat.last_created_time = _ConvertTime(RealOf(row, "ZLASTUPDATED"), false);
        chat.message_count = summary.count;
        // Derived, as the row holds only the unread number: 10 messages with ZUNREAD 3 give 7
        // read.
        chat.read_message_count = summary.count - Int32Of(row, "ZUNREAD");
        chat.type = _ConvertChatType(Int32Of(row, "ZTYPE"));
        chat.is_archived = IntOf(row, "ZLIVE") != 0;
        chat.is_notification = IntOf(row, "ZALERT") != 0;
        // A starting value. _UpdateChatLastMessage replaces it as messages are read, but a chat
        // whose messages it all passes over keeps this one.
        chat.last_message_display_time = summary.latest;
        // Entered even if the id is empty; _GetMessage tests for that and skips the messages of
        // such a chat.
        chat_ids_[key] = chat.chat_id;
        store_->AddChat(&chat);
    }, name);
}

// Copies the ZUSER columns as they stand, apart from ZSTATUSUPDATEDAT, a Core Data date that
// becomes Unix milliseconds.
uint32_t IosLineDataParser::_GetUser() {
    return ForEachRow(msg_db_, "select * from ZUSER", [&](SQLite3Statement& statement) {
        const SQLite3Row row = statement.ReadRow();
        LineData::User user;
        user.mid = TextOf(row, "ZMID");
        user.name = TextOf(row, "ZNAME");
        user.status_message = TextOf(row, "ZSTATUSMESSAGE");
        user.picture_url = TextOf(row, "ZPICTUREURL");
        user.relation = Int32Of(row, "ZISFRIEND");
        user.removed = Int32Of(row, "ZISREMOVED");
        user.capabilities = Int32Of(row, "ZCAPABILITIES");
        user.contact_type = Int32Of(row, "ZCONTACTTYPE");
        user.hidden = Int32Of(row, "ZISVIEWED");
        user.favorite_order = Int32Of(row, "ZFAVORITEORDER");
        user.updated_time = _ConvertTime(RealOf(row, "ZSTATUSUPDATEDAT"), false);
        // Z_PK has a meaning only inside this database. The group store numbers its users on its
        // own, so this map must not be used for group creators or members.
        user_ids_[Int32Of(row, "Z_PK")] = user.mid;
        store_->AddUser(&user);
    }, "IosLineDataParser::_GetUser");
}

// Call it once content type, latitude and from_mid are set: the first two steer the decoding, and
// a decoded sender replaces the one found through ZSENDER. The flags separate "not given" from
// "empty", so a flagged empty file name still overwrites.
void IosLineDataParser::_ParseContentMetadata(LineData::Msg& message) {
    IosLineMetadata::Decoded decoded =
        IosLineMetadata::DecodeContentMetadata(message.content_metadata, message.content_type, message.latitude);
    message.parameter += decoded.parameter;
    if (decoded.has_file_name) message.params.file_name = decoded.file_name;
    if (decoded.has_sender) message.from_mid = decoded.sender;
}

void IosLineDataParser::_UpdateChatLastMessage(const LineData::Msg& message) {
    // Messages the app keeps only on the device have a "_" in their server id.
    if (message.server_id.find('_') != std::string::npos) return;
    auto found = store_->chats.find(message.chat_id);
    // The pointer is tested along with the key because it is dereferenced below.
    if (found == store_->chats.end() || !found->second) {
        FW_PLAIN_LOG(LogLevel::kError, "Chat Error : chat_id:[%s] can't find \n", message.chat_id.c_str());
        return;
    }
    LineData::Chat& chat = *found->second;
    // Finds nothing until a message of this chat has been recorded as the last, in which case the
    // current message counts as newer.
    auto last = chat.messages.find(chat.last_message_id);
    // Equal times are settled by the higher id: after id 7 at time 100, id 5 at time 100 changes
    // nothing, while id 9 at time 100 takes over.
    const bool newer = last == chat.messages.end() || last->second->created_time < message.created_time ||
                       (last->second->created_time == message.created_time && last->second->id < message.id);
    // The chat's time is that of its newest message, whatever order the rows come in.
    if (!newer) return;
    chat.last_message_id = message.id;
    chat.last_message_display_time = std::to_string(message.created_time);
}

// Builds one message per ZMESSAGE row, fixes up its time, decodes its metadata and only then hands
// it to the chat and the store.
uint32_t IosLineDataParser::_GetMessage() {
    const char* name = "IosLineDataParser::_GetMessage";
    // Covers the span between the 8 and the 33 that Parse reports. The total counts all rows but
    // only stored messages advance it, so skipped rows leave the bar a little short of 32.
    LineProgressRange progress(progress_, 8, 32, msg_db_.CountRows("ZMESSAGE"));
    int64_t processed = 0;
    LineData::Msg message;
    return ForEachRow(msg_db_, "select * from ZMESSAGE", [&](SQLite3Statement& statement) -> uint32_t {
        // Asked at each row, before any work on it, so a stop never leaves a half-built message in
        // the store.
        if (RunState::ShouldStop(name)) return ResultCode::kStopped;
        const SQLite3Row row = statement.ReadRow();
        auto chat = chat_ids_.find(Int32Of(row, "ZCHAT"));
        // A row with no known chat, or one whose chat has an empty id, is passed over. Returning
        // kSuccess lets the scan go on to the next row.
        if (chat == chat_ids_.end() || chat->second.empty()) return ResultCode::kSuccess;
        // The object is shared by all rows, so it must be reset here; otherwise a row without
        // sender or metadata would inherit those of the row before.
        message = LineData::Msg();
        message.id = static_cast<uint32_t>(IntOf(row, "Z_PK"));
        message.server_id = TextOf(row, "ZID");
        message.chat_id = chat->second;
        auto sender = user_ids_.find(Int32Of(row, "ZSENDER"));
        // With no matching user the sender stays empty, unless the metadata names one later.
        if (sender != user_ids_.end()) message.from_mid = sender->second;
        message.content = TextOf(row, "ZTEXT");
        const int32_t send_status = Int32Of(row, "ZSENDSTATUS");
        // Taken as it stands and not through _ConvertTime, unlike the date columns of ZCHAT and
        // ZUSER.
        message.created_time = IntOf(row, "ZTIMESTAMP");
        // Only a failed message's time was raised, and only such a time is
        // lowered again: a message that is still being sent (ZSENDSTATUS 2) keeps
        // its time as it stands.
        if (send_status == kSendStatusFailed && message.created_time >= kLineFailedTimeOffset)
            message.created_time -= kLineFailedTimeOffset;
        message.status = _ConvertMessageStatus(send_status);
        // Must be set before the metadata is decoded, because the converted type selects the
        // decoder.
        message.content_type = _ConvertMessageType(Int32Of(row, "ZCONTENTTYPE"));
        message.read_count = Int32Of(row, "ZREADCOUNT");
        message.latitude = RealOf(row, "ZLATITUDE");
        message.longitude = RealOf(row, "ZLONGITUDE");
        auto metadata = row.blobs.find("ZCONTENTMETADATA");
        if (metadata != row.blobs.end()) message.content_metadata = metadata->second;
        // An audio message's duration is in ZLATITUDE, with or without an archive
        // beside it (the app writes none for it).
        if (!message.content_metadata.empty() || message.content_type == 3) _ParseContentMetadata(message);
        // Has to follow the lowering of a failed message's time, or that message would pass for
        // the chat's newest.
        _UpdateChatLastMessage(message);
        store_->AddMsg(&message);
        ++store_->message_count;
        // Counted after the message is stored, so skipped rows do not move it.
        progress.Step(++processed);
        return ResultCode::kSuccess;
    }, name);
}

// Creators come from the LEFT JOIN in the query, members from a second query that needs the key
// map built here.
uint32_t IosLineDataParser::_GetGroup() {
    const char* name = "IosLineDataParser::_GetGroup";
    // A group whose creator is unknown (no ZUNIFIEDGROUPUSER row, or none named)
    // is kept, with an empty creator.
    const std::string sql =
        "select G.Z_PK, ZID, ZNAME, ZPICTURESTATUS, ZCREATEDTIME, ZISACCEPTED, ZISPREVENTLINKINVITATION, U.ZMID as "
        "ZCREATOR FROM ZUNIFIEDGROUP G LEFT JOIN ZUNIFIEDGROUPUSER U ON G.ZCREATORCHATUSER = U.Z_PK";
    // Group row key to group id, since the member table refers to groups by Z_PK.
    std::map<int64_t, std::string> group_ids;
    uint32_t result = ForEachRow(group_db_, sql, [&](SQLite3Statement& statement) {
        const SQLite3Row row = statement.ReadRow();
        LineData::Group group;
        group.id = TextOf(row, "ZID");
        group.name = TextOf(row, "ZNAME");
        group.picture_status = TextOf(row, "ZPICTURESTATUS");
        group.creator = TextOf(row, "ZCREATOR");
        // The group store keeps this time in Unix milliseconds, not as a Core Data date.
        group.created_time = IntOf(row, "ZCREATEDTIME");
        group.is_accepted = Int32Of(row, "ZISACCEPTED");
        group.prevent_link_invitation = Int32Of(row, "ZISPREVENTLINKINVITATION");
        // Only groups that AddGroup accepts enter the map. _GetGroupMembers relies on this when it
        // dereferences the store's entry without a test.
        if (store_->AddGroup(&group)) group_ids[IntOf(row, "Z_PK")] = group.id;
    }, name);
    if (result != ResultCode::kSuccess) return result;
    return _GetGroupMembers(group_ids);
}

// Adds members to groups already in the store. The inner join drops membership rows without a user
// row, and sorting by rowid gives the members a fixed order.
uint32_t IosLineDataParser::_GetGroupMembers(const std::map<int64_t, std::string>& group_ids) {
    const char* name = "IosLineDataParser::_GetGroup";
    // Core Data puts entity numbers into the names of such join tables, so another data model may
    // name it differently. The groups are then kept without members and the step succeeds.
    if (!CheckIsTableExist(group_db_, "Z_1MEMBERCHATUSERS")) {
        FW_LOG_AS(name, LogLevel::kWarning, "The group store has no member table: groups without members");
        return ResultCode::kSuccess;
    }
    const std::string sql =
        "SELECT M.Z_1GROUPS, U.ZMID FROM Z_1MEMBERCHATUSERS M JOIN ZUNIFIEDGROUPUSER U ON M.Z_2MEMBERCHATUSERS = "
        "U.Z_PK ORDER BY M.rowid";
    return ForEachRow(group_db_, sql, [&](SQLite3Statement& statement) {
        const SQLite3Row row = statement.ReadRow();
        auto id = group_ids.find(IntOf(row, "Z_1GROUPS"));
        const std::string mid = TextOf(row, "ZMID");
        // Skips just this row: its group was not accepted, or its user has no mid.
        if (id == group_ids.end() || mid.empty()) return;
        LineData::Group& group = *store_->groups[id->second];
        // A repeated member keeps its first place: rows A, B, A give A, B.
        for (const std::string& member : group.members) {
            if (member == mid) return;
        }
        group.members.push_back(mid);
    }, name);
}
