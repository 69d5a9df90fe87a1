/*
 * Reads the LINE store of an Android device into a LineData::Store and then serves its messages
 * one by one to a visitor. Init has to open the store before Parse runs. Parse finds the account,
 * reads chats and contacts, and registers the parser as the store's message source. ForEachMessage
 * then walks chat_history and on the way makes chats and users that have no row of their own,
 * learns room members and notes the newest message of a chat. Newest messages and group records
 * are therefore settled after that walk, when records_complete turns true and the messages the
 * visitor put off are read a second time.
 */
#include "custom_src/line/AndroidLineDataParser.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/FileUtils.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/line/LineProgress.h"

namespace {

constexpr const char* kInit = "AndroidLineDataParser::Init";
constexpr const char* kParse = "AndroidLineDataParser::Parse";
constexpr const char* kSearchAccount = "AndroidLineDataParser::_SearchAccountId";
constexpr const char* kGetChat = "AndroidLineDataParser::_GetChat";
constexpr const char* kGetUser = "AndroidLineDataParser::_GetUser";
constexpr const char* kGetMessage = "AndroidLineDataParser::_GetMessage";
constexpr const char* kGetGroup = "AndroidLineDataParser::_GetGroup";
constexpr const char* kGetGroupMember = "AndroidLineDataParser::_GetGroupMember";

// Android message types with a meaning of their own.
constexpr int64_t kTypeMemberLeft = 3;
constexpr int64_t kTypeMemberJoined = 9;
constexpr int64_t kTypeEvent = 13;
constexpr int64_t kTypeUnsent = 27;
constexpr int64_t kTypeHidden = 28;  // never shown by the app: not converted
// The account search in _GetAccountId writes this number out in its SQL text, so the two have to
// change together.
constexpr int64_t kTypeKeepGuide = 33;

// Takes the place of the line breaks between the arguments that a member-left message carries in
// loc_args.
constexpr char kRecordSeparator = '\x1e';

// SQLite refuses to prepare a statement that names an unknown column, so these names must match
// the table exactly, odd spelling included. HistoryColumns looks the results up by the same names.
// There is no "order by": nothing in the walk may count on rows coming in order of time. The text
// ends without a condition so that kMessageById can be appended.
constexpr const char* kMessageColumns =
    "select id, server_id, type, chat_id, from_mid, content, created_time, status, read_count, location_name, "
    "location_address, location_latitude, location_longitude, attachement_image_height, attachement_image_width, "
    "attachement_type, parameter from chat_history";
// A message read again: "id" is the table's row key (INTEGER PRIMARY KEY).
constexpr const char* kMessageById = " where id = ?";

// Rows walked between two looks for a stop where no message is handed on.
constexpr int64_t kStopCheckRows = 4096;

// Positions of the chat_history columns in "select *", found by name once
// (-1 for a column the store lacks, which then reads as empty).
struct HistoryColumns {
    int id, server_id, type, chat_id, from_mid, content, created_time, status, read_count, location_name,
        location_address, location_latitude, location_longitude, image_height, image_width, attachement_type,
        parameter;
    // The positions hold for the statement they were looked up in. ForEachMessage and _VisitAgain
    // therefore each build their own, although both select the same columns.
    explicit HistoryColumns(const SQLite3Statement& s)
        : id(s.FindColumn("id")),
          server_id(s.FindColumn("server_id")),
          type(s.FindColumn("type")),
          chat_id(s.FindColumn("chat_id")),
          from_mid(s.FindColumn("from_mid")),
          content(s.FindColumn("content")),
          created_time(s.FindColumn("created_time")),
          status(s.FindColumn("status")),
          read_count(s.FindColumn("read_count")),
          location_name(s.FindColumn("location_name")),
          location_address(s.FindColumn("location_address")),
          location_latitude(s.FindColumn("location_latitude")),
          location_longitude(s.FindColumn("location_longitude")),
          image_height(s.FindColumn("attachement_image_height")),
          image_width(s.FindColumn("attachement_image_width")),
          attachement_type(s.FindColumn("attachement_type")),
          parameter(s.FindColumn("parameter")) {}
};

// The columns of a chat row and of a contact row that the records take, found
// by name once (-1 for one the store lacks, which reads as empty).
struct ChatColumns {
    int chat_id, chat_name, owner_mid, last_from_mid, last_message, read_up, input_text, last_created_time,
        message_count, read_message_count, type, is_archived, is_notification;
    // Looks the names up in a prepared statement. _GetChat does this on its first row and reuses
    // the positions for the rest, which saves thirteen name searches a row.
    explicit ChatColumns(const SQLite3Statement& s)
        : chat_id(s.FindColumn("chat_id")),
          chat_name(s.FindColumn("chat_name")),
          owner_mid(s.FindColumn("owner_mid")),
          last_from_mid(s.FindColumn("last_from_mid")),
          last_message(s.FindColumn("last_message")),
          read_up(s.FindColumn("read_up")),
          input_text(s.FindColumn("input_text")),
          last_created_time(s.FindColumn("last_created_time")),
          message_count(s.FindColumn("message_count")),
          read_message_count(s.FindColumn("read_message_count")),
          type(s.FindColumn("type")),
          is_archived(s.FindColumn("is_archived")),
          is_notification(s.FindColumn("is_notification")) {}
};

struct ContactColumns {
    int relation, hidden, contact_type, updated_time, m_id, name, custom_name, picture_path;
    explicit ContactColumns(const SQLite3Statement& s)
        : relation(s.FindColumn("relation")),
          hidden(s.FindColumn("hidden")),
          contact_type(s.FindColumn("contact_type")),
          updated_time(s.FindColumn("updated_time")),
          m_id(s.FindColumn("m_id")),
          name(s.FindColumn("name")),
          custom_name(s.FindColumn("custom_name")),
          picture_path(s.FindColumn("picture_path")) {}
};

// A time the Android store keeps as decimal text (Unix milliseconds). Plain
// digits, as every row holds them, are read at once; anything else goes
// through the general reader.
int64_t TextNumber(const SQLite3Statement& s, int column, std::string& scratch) {
    s.TypedText(column, scratch);
    // Eighteen digits are at most 999999999999999999, which fits in an int64_t, so the loop below
    // cannot overflow. Longer or empty text goes to ParseInt64OrZero.
    if (scratch.empty() || scratch.size() > 18) return ParseInt64OrZero(scratch);
    int64_t value = 0;
    for (char c : scratch) {
        // A sign, blank or decimal point drops the digits gathered so far and has the whole text
        // read anew.
        if (c < '0' || c > '9') return ParseInt64OrZero(scratch);
        value = value * 10 + (c - '0');
    }
    return value;
}

// What the core columns of a chat_history row say: what every row, kept or
// not, tells about the rest.
void ReadCore(const SQLite3Statement& s, const HistoryColumns& c, const std::string& accountMid, LineData::Msg& msg,
              std::string& scratch) {
    msg.id = static_cast<uint32_t>(s.TypedInt64(c.id));
    msg.type = static_cast<int32_t>(s.TypedInt64(c.type));
    s.TypedText(c.chat_id, msg.chat_id);
    s.TypedText(c.from_mid, msg.from_mid);
    // An empty from_mid is how the rest of the parser knows the account's own messages. They get
    // no sender key, so callers test for empty before they ask _SenderKey.
    if (msg.from_mid == accountMid) msg.from_mid.clear();
    msg.created_time = TextNumber(s, c.created_time, scratch);
    s.TypedText(c.content, msg.content);
    // The same record is filled again for row after row. Without this reset an own message would
    // carry the sender key of the row before it.
    msg.sender_key = 0;
    msg.chat_key = 0;
}

// The rest of a kept message's row; true when the row has no server id.
// `hadParameters`: whether `msg` may still hold the parameters of an earlier
// row (cleared only then: most rows have none).
bool ReadRest(const SQLite3Statement& s, const HistoryColumns& c, LineData::Msg& msg, int64_t& attachmentType,
              std::string& scratch, bool& hadParameters) {
    // Handed back raw besides being mapped below, because _ProcessSystemMessage tests the Android
    // number and not the shared content type.
    attachmentType = s.TypedInt64(c.attachement_type);
    msg.status = AndroidLineDataParser::_GetMessageStatus(s.TypedInt64(c.status));
    msg.content_type = AndroidLineDataParser::_GetContentType(attachmentType);
    // Member changes count as content type 8 whatever their attachment type says, so this has to
    // follow the mapping above.
    if (msg.type == kTypeMemberLeft || msg.type == kTypeMemberJoined) msg.content_type = 8;
    msg.read_count = static_cast<int32_t>(s.TypedInt64(c.read_count));
    // Microdegrees: kept whole, as degrees.
    msg.latitude = static_cast<double>(s.TypedInt64(c.location_latitude)) / 1e6;
    // For example, 139745433 in the column becomes 139.745433.
    msg.longitude = static_cast<double>(s.TypedInt64(c.location_longitude)) / 1e6;
    msg.image_height = static_cast<int32_t>(s.TypedInt64(c.image_height));
    msg.image_width = static_cast<int32_t>(s.TypedInt64(c.image_width));
    s.TypedText(c.server_id, msg.server_id);
    // Noted before the next line fills the gap: afterwards the record no longer shows that the row
    // had no server id, and _ProcessSystemMessage needs to know.
    const bool serverIdEmpty = msg.server_id.empty();
    if (serverIdEmpty) msg.server_id = "_" + std::to_string(msg.id);
    s.TypedText(c.location_address, msg.location_address);
    s.TypedText(c.location_name, msg.location_name);
    s.TypedText(c.parameter, scratch);
    if (!scratch.empty()) {
        // _ParseParameter clears the old parameters itself, so a row with text needs no clearing
        // here.
        AndroidLineDataParser::_ParseParameter(scratch, msg.params);
        hadParameters = true;
    } else if (hadParameters) {
        // Reached when this row has no parameters but an earlier one had. Without it the earlier
        // row's file name or sticker keys would pass to this message.
        msg.params.Clear();
        hadParameters = false;
    }
    // The system messages' own parameters.
    hadParameters = hadParameters || msg.type == kTypeMemberLeft || msg.type == kTypeEvent ||
                    msg.type == kTypeUnsent || msg.type == kTypeKeepGuide;
    return serverIdEmpty;
}

// The tab-separated pieces of a text, one at a time, in place; the last one
// is given even when empty (an empty text is one empty piece).
class Pieces {
public:
    // Holds a view and copies nothing, so the text must outlive both this object and the pieces it
    // gives.
    explicit Pieces(std::string_view text) : rest_(text) {}
    // "a\tb\t" gives "a", "b" and an empty piece, then false. On false the caller's piece is left
    // as it was.
    bool Next(std::string_view& piece) {
        if (done_) return false;
        const size_t tab = rest_.find('\t');
        if (tab == std::string_view::npos) {
            piece = rest_;
            done_ = true;
        } else {
            piece = rest_.substr(0, tab);
            rest_.remove_prefix(tab + 1);
        }
        return true;
    }
    // Whether a piece follows the last one given.
    bool More() const { return !done_; }

private:
    std::string_view rest_;
    bool done_ = false;
};

// The key/value pairs of a parameter text into `pairs`: pieces in twos, a key
// keeping its first value, an empty value making no pair. An empty piece
// where a key should stand is skipped once, so a doubled tab between two
// pairs does not shift every later key into a value.
void PutParameterPairs(std::string_view text, std::map<std::string, std::string>& pairs) {
    // Traced with "A\t1\t\tB\t2": A takes 1, the empty piece is skipped, and B takes 2. Without
    // the skip the empty piece would be a key with value B, and 2 would be left over.
    Pieces pieces(text);
    std::string_view first;
    pieces.Next(first);
    // A key that is the last piece has no value and ends the loop without making a pair.
    while (pieces.More()) {
        std::string_view key = first, value;
        if (key.empty()) {
            pieces.Next(key);
            // The key read in place of the empty piece was the last piece, so no value can follow
            // it.
            if (!pieces.More()) break;
        }
        pieces.Next(value);
        // emplace leaves a key alone that is already there, which is how the first value wins. An
        // empty value is not entered, so a later pair with the same key can still supply one.
        if (!value.empty()) pairs.emplace(key, value);
        if (!pieces.Next(first)) break;
    }
}

bool StartsWith(const std::string& text, char c) { return !text.empty() && text[0] == c; }

// The parameter keys the records carry as fields of their own.
using ParameterField = std::string LineData::MsgParameter::*;
// Maps a key to a pointer to member, so _ParseParameter can fill a field without a chain of
// comparisons. Keys are matched by exact case. FILE_NAME is left out on purpose of this table
// because its value is altered before it is stored.
const std::unordered_map<std::string, ParameterField>& ParameterFields() {
    using P = LineData::MsgParameter;
    // Built once, at the first call, and shared by later ones, since parameters are parsed for
    // many rows.
    static const std::unordered_map<std::string, ParameterField> fields = {
        {"DURATION", &P::duration},
        {"TYPE", &P::type},
        {"RESULT", &P::result},
        {"VERSION", &P::version},
        {"CAUSE", &P::cause},
        {"SKIP_BADGE_COUNT", &P::skip_badge_count},
        {"NOTIFICATION_DISABLED", &P::notification_disabled},
        {"FILE_SIZE", &P::file_size},
        {"FILE_EXPIRE_TIMESTAMP", &P::file_expire_timestamp},
        {"STKID", &P::stkid},
        {"STKTXT", &P::stktxt},
        {"STKOPT", &P::stkopt},
        {"STKPKGID", &P::stkpkgid},
        {"STKVER", &P::stkver},
        {"mid", &P::mid},
        {"displayName", &P::display_name},
        {"vCard", &P::vcard},
        {"LOC_ARGS", &P::loc_args},
        {"LOC_KEY", &P::loc_key},
        {"MEDIA_CONTENT_INFO", &P::media_content_info},
        {"GC_MEDIA_TYPE", &P::gc_media_type},
        {"GC_EVT_TYPE", &P::gc_evt_type},
        {"GC_CHAT_MID", &P::gc_chat_mid},
        {"GC_PROTO", &P::gc_proto},
        {"GC_IGNORE_ON_FAILBACK", &P::gc_ignore_on_failback},
        {"HTML_CONTENT", &P::html_content},
        {"USE_FULL_WIDTH", &P::use_full_width},
        {"BACKGROUND_COLOR", &P::background_color},
        {"USE_ROUND_CORNER", &P::use_round_corner},
        {"USE_HORIZONTAL_SCROLL", &P::use_horizontal_scroll},
        {"WIDTH_DIP", &P::width_dip},
        {"ALT_TEXT", &P::alt_text},
        {"FLEX_JSON", &P::flex_json},
        {"DOWNLOAD_URL", &P::download_url},
        {"AGENT_LINK", &P::agent_link},
        {"AGENT_NAME", &P::agent_name},
        {"AGENT_ICON", &P::agent_icon},
        {"PREVIEW_URL", &P::preview_url},
        {"MENTION", &P::mention},
        {"BOT_TRACK", &P::bot_track},
        {"MARKUP_JSON", &P::markup_json},
    };
    return fields;
}

}  // namespace

AndroidLineDataParser::AndroidLineDataParser(LineData::Store* store, ProgressHandle progress,
                                             const std::string& in_folder)
    : LineDataParser(store, progress, in_folder) {}

// The store holds a plain pointer to this parser as its message source, and that pointer must not
// outlast it. A source set by someone else since then is left in place. The store itself must
// still exist at this point.
AndroidLineDataParser::~AndroidLineDataParser() {
    if (store_ && store_->message_source == static_cast<LineData::MessageSource*>(this))
        store_->message_source = nullptr;
}

// --- code tables -----------------------------------------------------------------

int32_t AndroidLineDataParser::_GetChatType(int64_t androidType, const std::string& chatId,
                                            const std::string& accountMid) {
    // A type 1 chat becomes 0, or 3 when its id is the account's own, so the account id must be
    // known before chats are read. Type 2 becomes 1, type 3 becomes 2, and an unknown type falls
    // to 0.
    switch (androidType) {
        case 1:
            return chatId == accountMid ? 3 : 0;
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

// Android codes 2 and 4 both become 2 and any other becomes 0, so the record no longer tells the
// original codes apart.
int32_t AndroidLineDataParser::_GetMessageStatus(int64_t androidStatus) {
    return androidStatus == 2 || androidStatus == 4 ? 2 : 0;
}

// The two numberings overlap without agreeing: Android 6 becomes 9, while the shared 6 comes from
// Android 14. A number not listed gives 0. The result is not final, as ReadRest and
// _ProcessSystemMessage replace it for some message types.
int32_t AndroidLineDataParser::_GetContentType(int64_t attachmentType) {
    switch (attachmentType) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 10;
        case 6: return 9;
        case 7: return 4;
        case 13: return 5;
        case 14: return 6;
        case 15: return 7;
        case 16: return 14;
        case 17: return 15;
        case 18: return 8;
        case 22: return 11;
        default: return 0;
    }
}

// --- parameters ------------------------------------------------------------------

std::map<std::string, std::string> AndroidLineDataParser::_SplitParameter(const std::string& text) {
    // Shares its pairing rules with _ParseParameter, but fills no fields and leaves a file name as
    // it stands.
    std::map<std::string, std::string> pairs;
    PutParameterPairs(text, pairs);
    return pairs;
}

// Puts the pairs into params.values first and then copies the known ones into their fields. A key
// without a field thus stays available in values.
void AndroidLineDataParser::_ParseParameter(const std::string& text, LineData::MsgParameter& params) {
    // The caller hands in the record of an earlier row, and emplace would keep that row's values
    // over the new ones.
    params.Clear();
    PutParameterPairs(text, params.values);
    const auto& fields = ParameterFields();
    for (const auto& pair : params.values) {
        auto field = fields.find(pair.first);
        if (field != fields.end()) params.*(field->second) = pair.second;
    }
    auto fileName = params.values.find("FILE_NAME");
    // The cleaned name goes into the field alone; values keeps the name as the store had it.
    if (fileName != params.values.end()) params.file_name = _ToFileName(fileName->second);
}

// Swaps one byte for one byte, so the length stays the same: "a:b?.txt" becomes "a_b_.txt".
// Working on bytes does not harm UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string AndroidLineDataParser::_ToFileName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        switch (c) {
            case '|': case '\\': case ':': case '*': case '?': case '"': case '<': case '>':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

// --- Init and Parse --------------------------------------------------------------

uint32_t AndroidLineDataParser::Init() {
    // The caller can tell a store that is absent (kNotFound) from one that is there but cannot be
    // used (kStoreOpenFailed). On success msg_db_ is open, which Parse and ForEachMessage rely on.
    const std::string path = JoinPath(in_folder_, kLineAndroidDbName);
    if (!IsPathExist(path)) {
        FW_LOG_FAIL_AS(kInit, LogLevel::kError, "File {%s} not exist.", path.c_str());
        return ResultCode::kNotFound;
    }
    if (!IsSqliteFile(path)) {
        FW_LOG_FAIL_AS(kInit, LogLevel::kError, "File {%s} is no SQLite store", path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // A file that only looks like a store, or one cut short, is told here.
    std::string cause;
    if (OpenCheckedSourceStore(path, source_copy_, msg_db_, kInit, {}, &cause) != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kInit, LogLevel::kError, "Sqlite error message:{%s} !!! Database {%s} open failed",
                       cause.c_str(), path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    return ResultCode::kSuccess;
}

// Ends with the messages still unread: a success here means that chats and users are in the store
// and that ForEachMessage can be called.
uint32_t AndroidLineDataParser::Parse() {
    if (RunState::ShouldStop(kParse)) return ResultCode::kStopped;
    // The chats and their messages are the history: without them there is
    // nothing to convert (and no account to find).
    for (const char* table : {"chat", "chat_history"}) {
        if (!msg_db_.CheckTableExistFromDb(table)) {
            FW_LOG_FAIL_AS(kParse, LogLevel::kError, "No table {%s} in the store: {%s} is no LINE store", table,
                           JoinPath(in_folder_, kLineAndroidDbName).c_str());
            return ResultCode::kPrepareFailed;
        }
    }
    // Comes before any table is read, because _GetChat compares chat ids with the account and
    // ReadCore blanks the account's own mid.
    uint32_t result = _GetAccountId();
    if (result != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kParse, LogLevel::kError, "Get account id failed.");
        return result;
    }
    FW_LOG_AS(kParse, LogLevel::kFlow, "Get account id is {%s}", store_->account_mid.c_str());
    ProgressReport::Update(progress_, 100, 6);

    struct Step {
        uint32_t (AndroidLineDataParser::*read)();
        const char* failed;
        const char* success;
        std::function<size_t()> count;
        double progress;  // 0: none
    };
    const Step steps[] = {
        {&AndroidLineDataParser::_GetChat, "Get chat info failed.", "Get chat success, total count: {%d}",
         [this] { return store_->chats.size(); }, 10},
        {&AndroidLineDataParser::_GetUser, "Get user info failed.", "Get user success, total count: {%d}",
         [this] { return store_->users.size(); }, 13},
    };
    // A stop is looked for between the steps, so one asked for during a table takes effect once
    // that table is read.
    for (const Step& step : steps) {
        if (RunState::ShouldStop(kParse)) return ResultCode::kStopped;
        result = (this->*step.read)();
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kParse, LogLevel::kError, "%s", step.failed);
            return result;
        }
        // The cast matches the %d in the step's text; a size_t passed to it would be undefined
        // behaviour.
        FW_LOG_AS(kParse, LogLevel::kFlow, "%s", FormatString(step.success, static_cast<int>(step.count())).c_str());
        if (step.progress > 0) ProgressReport::Update(progress_, 100, step.progress);
    }
    // The writer takes the messages from here, one at a time; the rows are
    // the total of its progress.
    store_->message_count = std::max<int64_t>(0, msg_db_.CountRows("chat_history"));
    // From here on the store points at this object, so the parser has to stay alive until the
    // messages have been walked.
    store_->message_source = this;
    // Groups, room members and the newest message of a chat are still missing at this point;
    // ForEachMessage sets the flag once it has them.
    store_->records_complete = false;
    return ResultCode::kSuccess;
}

// Runs after the walk so that a mid first met as a sender has its user already, with hidden 0 and
// the time of its message. The groups and memberships then add users, with hidden 1, for the mids
// still unknown. Groups come before members because member rows look for their group and need the
// last group key.
uint32_t AndroidLineDataParser::_ReadAfterMessages() {
    struct Step {
        uint32_t (AndroidLineDataParser::*read)();
        const char* failed;
        const char* success;
    };
    const Step steps[] = {
        {&AndroidLineDataParser::_GetGroup, "Get group info failed.", "Get group success, total count: {%d}"},
        {&AndroidLineDataParser::_GetGroupMember, "Get group member info failed.",
         "Get group member success, total count: {%d}"},
    };
    for (const Step& step : steps) {
        // Membership is the last step, so leaving the loop skips nothing else.
        if (step.read == &AndroidLineDataParser::_GetGroupMember && !store_->extra_groups) break;
        if (RunState::ShouldStop(kParse)) return ResultCode::kStopped;
        const uint32_t result = (this->*step.read)();
        if (result != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kParse, LogLevel::kError, "%s", step.failed);
            return result;
        }
        FW_LOG_AS(kParse, LogLevel::kFlow, "%s",
                  FormatString(step.success, static_cast<int>(store_->groups.size())).c_str());
    }
    return ResultCode::kSuccess;
}

// --- table reading ---------------------------------------------------------------

bool AndroidLineDataParser::_HasTable(const char* operation, const char* table) {
    if (msg_db_.CheckTableExistFromDb(table)) return true;
    // LINE's own chat backup carries no contacts, groups or membership, and
    // newer app versions keep the contacts in a store of their own.
    FW_LOG_AS(operation, LogLevel::kFlow, "No table {%s} in the store: read as empty", table);
    // Callers turn this into kSuccess, so an absent table is no failure. Parse is stricter with
    // chat and chat_history, which it checks on its own.
    return false;
}

// Takes the first row and ignores the rest. The query must name its result column chat_id, which
// is why the owner query in _GetAccountId uses an alias. An empty id leaves found false.
uint32_t AndroidLineDataParser::_SearchAccountId(const char* sql, bool& found) {
    found = false;
    SQLite3Statement statement;
    if (!PrepareOrLog(msg_db_, sql, kSearchAccount, statement)) return ResultCode::kPrepareFailed;
    if (statement.Next() == StepOutcome::kRow) {
        statement.TypedText(statement.FindColumn("chat_id"), store_->account_mid);
        found = !store_->account_mid.empty();
    }
    return ResultCode::kSuccess;
}

// Tries the queries in order and stops at the first that gives an id that is not empty.
uint32_t AndroidLineDataParser::_GetAccountId() {
    // The account's own chat (the memo chat), its Keep guide, the owner of its chats.
    const char* const queries[] = {
        "select chat_id from chat where chat_id = owner_mid",
        "select distinct chat_id from chat_history where type = 33",
        "select distinct owner_mid as chat_id from chat where type = 1 and owner_mid is not null",
    };
    for (const char* sql : queries) {
        bool found = false;
        // The returned code is not looked at: a query that cannot be prepared counts as one that
        // found nothing, and the next is tried.
        _SearchAccountId(sql, found);
        if (found) return ResultCode::kSuccess;
    }
    // Without the account every sent message would read as received and the
    // history would be filed under a folder no account looks in.
    FW_LOG_RAW(LogLevel::kError, "Account Search Fail!!!");
    store_->account_mid.clear();
    return ResultCode::kQueryFailed;
}

uint32_t AndroidLineDataParser::_GetChat() {
    int32_t row = 0;
    std::unique_ptr<ChatColumns> columns;
    std::string scratch;
    // Selecting every column lets a store that lacks some of them still be read, which a list of
    // names would not.
    return ForEachRow(msg_db_, "select * from chat", [&](SQLite3Statement& s) {
        if (!columns) columns = std::make_unique<ChatColumns>(s);
        const ChatColumns& c = *columns;
        LineData::Chat chat;
        s.TypedWholeText(c.chat_id, chat.chat_id);
        s.TypedWholeText(c.chat_name, chat.chat_name);
        s.TypedWholeText(c.owner_mid, chat.owner_mid);
        s.TypedWholeText(c.last_from_mid, chat.last_from_mid);
        s.TypedWholeText(c.last_message, chat.last_message);
        s.TypedWholeText(c.read_up, chat.read_up);
        s.TypedWholeText(c.input_text, chat.input_text);
        // This time is kept as text, unlike the counts below, and so is parsed instead of read as
        // a number.
        s.TypedWholeText(c.last_created_time, scratch);
        chat.last_created_time = ParseInt64OrZero(scratch);
        chat.message_count = static_cast<int32_t>(s.TypedInt64(c.message_count));
        chat.read_message_count = static_cast<int32_t>(s.TypedInt64(c.read_message_count));
        // Needs chat_id filled in above, since the account's own chat is told by its id.
        chat.type = _GetChatType(s.TypedInt64(c.type), chat.chat_id, store_->account_mid);
        chat.is_archived = s.TypedInt64(c.is_archived) != 0;
        chat.is_notification = s.TypedInt64(c.is_notification) != 0;
        // Numbers the rows from 1, counting those that AddChat refuses as well.
        chat.local_id = ++row;
        // Remembers the greatest key in use so that _ChatOfMessage can number the chats it makes
        // after it: with keys up to 12 stored, the first made chat gets 13.
        if (store_->AddChat(&chat)) last_chat_key_ = std::max(last_chat_key_, chat.local_id);
    }, kGetChat);
}

uint32_t AndroidLineDataParser::_GetUser() {
    if (!_HasTable(kGetUser, "contacts")) return ResultCode::kSuccess;
    int32_t row = 0;
    std::unique_ptr<ContactColumns> columns;
    // The condition also drops rows whose m_id is NULL, because in SQL a comparison with NULL is
    // not true.
    return ForEachRow(msg_db_, "select * from contacts where m_id != ''", [&](SQLite3Statement& s) {
        if (!columns) columns = std::make_unique<ContactColumns>(s);
        const ContactColumns& c = *columns;
        LineData::User user;
        // Relation 0 or 1 makes a friend; 2 and above does not.
        user.is_friend = s.TypedInt64(c.relation) <= 1 ? 1 : 0;
        user.hidden = static_cast<int32_t>(s.TypedInt64(c.hidden));
        user.contact_type = static_cast<int32_t>(s.TypedInt64(c.contact_type));
        user.updated_time = s.TypedInt64(c.updated_time);
        s.TypedWholeText(c.m_id, user.mid);
        s.TypedWholeText(c.name, user.name);
        s.TypedWholeText(c.custom_name, user.custom_name);
        s.TypedWholeText(c.picture_path, user.picture_url);
        user.local_id = ++row;
        // Users made later from senders, creators and members are numbered after this key, so they
        // do not share one with a contact.
        if (store_->AddUser(&user)) last_user_key_ = std::max(last_user_key_, user.local_id);
    }, kGetUser);
}

// Does nothing for an empty mid or one that has a user already, so callers need not check, and the
// first record of a person stays as it is. The name given serves as both name and custom name.
void AndroidLineDataParser::_AddUserOfMid(const std::string& mid, const std::string& name, int32_t hidden,
                                          int64_t updatedTime) {
    if (mid.empty() || store_->users.count(mid)) return;
    LineData::User user;
    user.local_id = last_user_key_ + 1;
    user.mid = mid;
    user.name = name;
    user.custom_name = name;
    user.hidden = hidden;
    user.updated_time = updatedTime;
    // The key advances only when the store took the user, so a refused one leaves its number free.
    if (store_->AddUser(&user)) last_user_key_ = user.local_id;
}

// Finds the running state of a chat, making it at the chat's first message. The result points into
// chat_states_, which later calls extend, so use it for the current row and do not keep it. An
// empty id or a chat the store refuses gives null.
AndroidLineDataParser::ChatState* AndroidLineDataParser::_ChatOfMessage(const std::string& chatId) {
    if (chatId.empty()) return nullptr;
    const uint32_t known = chat_index_.Find(chatId);
    // A position in chat_index_ is also the position in chat_states_. This holds because both grow
    // together at the end of this method.
    if (known != TextKeyIndex::kNone) return &chat_states_[known];
    ChatState state;
    auto stored = store_->chats.find(chatId);
    if (stored != store_->chats.end()) {
        state.chat = stored->second.get();
    } else {
        // The chat row is missing, yet its messages are the history: the chat
        // is made from its id, whose first letter tells its kind.
        LineData::Chat chat;
        chat.chat_id = chatId;
        // The letter is turned into an Android type first, then mapped like a chat row: "r..."
        // goes by 2 to 1, "c..." by 3 to 2, and any other id by 1 to 0, or to 3 for the account's
        // own.
        chat.type = _GetChatType(StartsWith(chatId, 'r') ? 2 : StartsWith(chatId, 'c') ? 3 : 1, chatId,
                                 store_->account_mid);
        chat.owner_mid = store_->account_mid;
        chat.local_id = last_chat_key_ + 1;
        // Nothing has been indexed yet, so a later message of the same chat tries again.
        if (!store_->AddChat(&chat)) return nullptr;
        last_chat_key_ = chat.local_id;
        state.chat = store_->chats.at(chatId).get();
        // Tells _SetNewestMessages that this chat has no date of its own.
        state.made = true;
        FW_LOG_AS(kGetMessage, LogLevel::kWarning, "Chat {%s} has no chat row: made from its messages",
                  chatId.c_str());
    }
    state.chat_key = state.chat->local_id;
    chat_index_.Insert(chatId);
    chat_states_.push_back(state);
    return &chat_states_.back();
}

// Acts on ids that begin with 'r', and only when extra groups are wanted. It must see the row
// before _ProcessSystemMessage does, which empties the content of some member-left messages and
// with it the list of who left.
void AndroidLineDataParser::_LearnRoom(const LineData::Msg& msg) {
    if (store_->extra_groups && StartsWith(msg.chat_id, 'r')) {
        if (!store_->groups.count(msg.chat_id)) {
            LineData::Group room;
            room.id = msg.chat_id;
            // The time of the first row the walk meets for this room, which need not be its
            // oldest.
            room.created_time = msg.created_time;
            room.is_room = true;
            store_->AddGroup(&room);
        }
        if (msg.type == kTypeMemberJoined || msg.type == kTypeMemberLeft) {
            const bool joined = msg.type == kTypeMemberJoined;
            // Leaving passes no time, because removing a member creates no user that would need
            // one.
            _UpdateRoomMembers(msg.chat_id, msg.content, joined, joined ? msg.created_time : 0);
        }
    }
}

// The sender must not be empty: _AddUserOfMid would add nothing, and the lookup with at() below
// would throw.
int32_t AndroidLineDataParser::_SenderKey(const LineData::Msg& msg) {
    // Every sender gets a user, in rooms too: a message would otherwise
    // name no sender at all.
    const uint32_t known = sender_index_.Find(msg.from_mid);
    if (known != TextKeyIndex::kNone) return sender_keys_[known];
    // Leaves a contact as it is; a stranger gets a nameless user that is not hidden and is dated
    // by this message.
    _AddUserOfMid(msg.from_mid, std::string(), 0, msg.created_time);
    // Index and key list are extended together, as the position found in one is used in the other.
    sender_index_.Insert(msg.from_mid);
    sender_keys_.push_back(store_->users.at(msg.from_mid)->local_id);
    return sender_keys_.back();
}

int32_t AndroidLineDataParser::_SenderKey(const LineData::Msg& msg, ChatState& state) {
    // A one-to-one chat's messages come from the chat's own id, a group's
    // often from the sender of the one before: both are kept with the chat,
    // so most messages need no lookup of their sender.
    if (msg.from_mid == msg.chat_id) {
        // Zero means not looked up yet, which works because the contact rows are numbered from 1.
        if (!state.peer_key) state.peer_key = _SenderKey(msg);
        return state.peer_key;
    }
    if (state.last_sender_key && msg.from_mid == state.last_sender) return state.last_sender_key;
    // With senders A, A, B in one group chat, A is looked up for the first message, remembered for
    // the second, and replaced by B at the third.
    state.last_sender_key = _SenderKey(msg);
    state.last_sender = msg.from_mid;
    return state.last_sender_key;
}

// Gets or makes the chat of a message and notes the message if it is the newest so far. Hidden
// messages are dropped before this call, so a chat does not end on one the app would not show.
AndroidLineDataParser::ChatState* AndroidLineDataParser::_UpdateChatLastMessage(const LineData::Msg& msg) {
    ChatState* state = _ChatOfMessage(msg.chat_id);
    if (!state) {
        FW_LOG_RAW(LogLevel::kError, "Chat Error : chat_id:[%s] can't find \n", msg.chat_id.c_str());
        return nullptr;
    }
    // The newest message: the latest time, of two at one time the greater id.
    if (!state->has_newest || state->newest_time < msg.created_time ||
        (state->newest_time == msg.created_time && state->newest_id < msg.id)) {
        // Traced with three messages of time 500: id 7 is noted, id 9 replaces it, and id 8 coming
        // after changes nothing. The outcome does not depend on the order of the rows.
        state->has_newest = true;
        state->newest_time = msg.created_time;
        state->newest_id = msg.id;
        state->newest_server_id = msg.server_id;
    }
    return state;
}

// Copies what the walk gathered into the chat records. While the visitor is being called for the
// first time, a chat's last message fields do not have these values yet.
void AndroidLineDataParser::_SetNewestMessages() {
    for (ChatState& state : chat_states_) {
        if (!state.has_newest) continue;
        state.chat->last_message_id = state.newest_id;
        state.chat->last_server_id = state.newest_server_id;
        // A chat made from its messages is dated by its newest one.
        if (state.made) state.chat->last_created_time = state.newest_time;
    }
}

void AndroidLineDataParser::_UpdateRoomMembers(const std::string& roomId, const std::string& text, bool adding,
                                               int64_t time) {
    auto room = store_->groups.find(roomId);
    if (room == store_->groups.end()) return;
    const std::vector<std::string> pieces = SplitStringKeepEmpty(text, "\n");
    // Text without a line break is a single piece and names no member.
    if (pieces.size() == 1) return;
    std::vector<std::string>& members = room->second->members;
    // Lines in threes: a line not used, the member's mid, the member's name.
    for (size_t i = 0; i + 1 < pieces.size(); i += 3) {
        const std::string& mid = pieces[i + 1];
        if (mid.empty()) continue;
        // The last name line may be missing. In "x\nm1\nAnn\ny\nm2" the first three lines give m1
        // with the name Ann, and the last two give m2 without a name.
        const bool named = i + 2 < pieces.size();
        auto listed = std::find(members.begin(), members.end(), mid);
        if (listed != members.end()) {
            // Erasing makes the iterator invalid, so the loop goes on to the next member at once.
            if (!adding) members.erase(listed);
            continue;
        }
        // Someone who left and was never listed stays out of the room.
        if (!adding) continue;
        members.push_back(mid);
        if (!named) continue;
        const std::string& name = pieces[i + 2];
        auto user = store_->users.find(mid);
        if (user == store_->users.end()) {
            // Hidden 1 marks a person known from a room's member list, not from a contact or a
            // message sent.
            _AddUserOfMid(mid, name, 1, time);
        } else if (user->second->name.empty()) {
            // Fills in a user that has no name, such as one made from a sender; a name already
            // there is not replaced.
            user->second->name = name;
            user->second->custom_name = name;
        }
    }
}

// Rewrites the messages the app itself put into a chat to the shared form. It needs the record as
// ReadRest left it, because it overwrites the content type and parameters set there.
void AndroidLineDataParser::_ProcessSystemMessage(LineData::Msg& msg, int64_t attachmentType,
                                                  bool serverIdEmpty) const {
    LineData::MsgParameter& params = msg.params;
    switch (msg.type) {
        case kTypeMemberLeft:
            // A member-left row with an attachment type or a server id of its own keeps its
            // content; the type 8 from ReadRest stands.
            if (attachmentType != 0 || !serverIdEmpty) return;
            msg.content_type = 8;
            {
                const size_t lineEnd = msg.content.find('\n');
                // Drops the first line and joins the rest: "x\nm1\nAnn" becomes m1 and Ann with
                // the separator between them. Content of one line is taken whole.
                params.loc_args = lineEnd == std::string::npos ? msg.content : msg.content.substr(lineEnd + 1);
                std::replace(params.loc_args.begin(), params.loc_args.end(), '\n', kRecordSeparator);
            }
            msg.content.clear();
            params.loc_key = "C_ML";
            params.notification_disabled = "true";
            params.skip_badge_count = "true";
            params.system_message_type_name = "ChatEvent";
            return;
        case kTypeEvent:
            params.system_message_type_name = "ChatEvent";
            return;
        case kTypeUnsent:
            msg.content_type = 8;
            // Empty when the account itself took the message back, as ReadCore has blanked its
            // mid.
            params.loc_args = msg.from_mid;
            params.system_message_type_name = "ChatMessageUnsent";
            return;
        case kTypeHidden:
            msg.content_type = -1;
            return;
        case kTypeKeepGuide:
            msg.content_type = 8;
            params.loc_args = msg.chat_id;
            params.system_message_type_name = "KeepChatGuide";
            return;
        default:
            return;
    }
}

uint32_t AndroidLineDataParser::_GetGroup() {
    if (!_HasTable(kGetGroup, "groups")) return ResultCode::kSuccess;
    std::vector<std::string> creators;
    // "*" does not include SQLite's implicit rowid, so it is asked for by name to serve as the
    // group's key.
    const uint32_t result = ForEachRow(msg_db_, "select rowid, * from groups", [&](SQLite3Statement& s) {
        const SQLite3Row r = s.GetRow();
        LineData::Group group;
        group.local_id = static_cast<int32_t>(r.GetInt64("rowid"));
        group.created_time = r.GetInt64("updated_time");
        group.id = r.GetText("id");
        group.name = r.GetText("name");
        group.picture_status = r.GetText("picture_status");
        group.creator = r.GetText("creator");
        // Raised before the group is added, so even the key of a refused row is not given out
        // again by _GetGroupMember.
        last_group_key_ = std::max(last_group_key_, group.local_id);
        if (store_->AddGroup(&group)) creators.push_back(group.creator);
    }, kGetGroup);
    // The creator is shown by its user, so one it names gets a user too.
    for (const std::string& creator : creators) _AddUserOfMid(creator, std::string(), 1, 0);
    // The result of the table walk is returned after the creators are added, so a walk that failed
    // midway still reports its failure.
    return result;
}

uint32_t AndroidLineDataParser::_GetGroupMember() {
    if (!_HasTable(kGetGroupMember, "membership")) return ResultCode::kSuccess;
    return ForEachRow(msg_db_, "select * from membership", [&](SQLite3Statement& s) {
        const SQLite3Row r = s.GetRow();
        const std::string id = r.GetText("id");
        const std::string mid = r.GetText("m_id");
        auto group = store_->groups.find(id);
        if (group != store_->groups.end()) {
            group->second->members.push_back(mid);
        } else {
            // A group known only from its members gets a key of its own after
            // those of the group rows: two of them must not share one.
            LineData::Group known;
            known.id = id;
            // With group rows up to rowid 12, the first group known from its members gets 13 and
            // the next one 14.
            known.local_id = last_group_key_ + 1;
            known.members.push_back(mid);
            if (store_->AddGroup(&known)) last_group_key_ = known.local_id;
        }
        // The account gets no user from its own membership. Others get a hidden one unless they
        // are known already.
        if (mid != store_->account_mid) _AddUserOfMid(mid, std::string(), 1, 0);
    }, kGetGroupMember);
}

// --- the messages, one at a time -------------------------------------------------

uint32_t AndroidLineDataParser::ForEachMessage(
    const std::function<uint32_t(const LineData::Chat&, const LineData::Msg&)>& visit) {
    uint32_t visited = ResultCode::kSuccess;
    std::unique_ptr<HistoryColumns> columns;
    // One record serves the whole walk to spare allocations, so a visitor that wants to keep a
    // message must copy it.
    LineData::Msg msg;
    std::string scratch;
    bool hadParameters = true;
    bool stopped = false;
    int64_t rows = 0, kept = 0;
    std::vector<uint32_t> later;
    store_->records_complete = false;
    // The columns a message needs; a store's other columns (its chunks above
    // all) are not read.
    uint32_t result = ForEachRow(msg_db_, kMessageColumns, [&](SQLite3Statement& s) {
        // The writer looks for a stop with every message it is handed; rows
        // that are not handed on are looked after here.
        if (++rows % kStopCheckRows == 0 && RunState::ShouldStop(kGetMessage)) {
            // Ending the walk early does not say why it ended; this flag lets the code below
            // report a stop and not a success.
            stopped = true;
            return RowWalk::kEnough;
        }
        if (!columns) columns = std::make_unique<HistoryColumns>(s);
        const HistoryColumns& c = *columns;
        ReadCore(s, c, store_->account_mid, msg, scratch);
        // Placed before the test for hidden messages, so those rows help to make rooms known too.
        _LearnRoom(msg);
        if (msg.type == kTypeHidden) {
            // The message is dropped, but its sender still gets a user.
            if (!msg.from_mid.empty()) _SenderKey(msg);
            return RowWalk::kContinue;
        }
        int64_t attachmentType = 0;
        const bool serverIdEmpty = ReadRest(s, c, msg, attachmentType, scratch, hadParameters);
        _ProcessSystemMessage(msg, attachmentType, serverIdEmpty);
        ++kept;
        // Before the sender key, because the chat's state is where the last sender is remembered.
        ChatState* state = _UpdateChatLastMessage(msg);
        if (!msg.from_mid.empty()) msg.sender_key = state ? _SenderKey(msg, *state) : _SenderKey(msg);
        // Without a chat there is nothing to hand the visitor; the sender has been given a user
        // all the same.
        if (!state) return RowWalk::kContinue;
        msg.chat_key = state->chat_key;
        visited = visit(*state->chat, msg);
        // The visitor may need records that do not exist yet. Just the id is kept, as the record
        // is about to be overwritten, and the answer is reset so that the walk goes on.
        if (visited == LineData::kVisitLater) {
            later.push_back(msg.id);
            visited = ResultCode::kSuccess;
        }
        return visited == ResultCode::kSuccess ? RowWalk::kContinue : RowWalk::kEnough;
    }, kGetMessage);
    // The order counts: a stop or the visitor's own code is the true cause of an early end, so
    // both are reported ahead of the walk's result.
    if (stopped) return ResultCode::kStopped;
    if (visited != ResultCode::kSuccess) return visited;
    if (result != ResultCode::kSuccess) return result;
    FW_LOG_AS(kParse, LogLevel::kFlow, "%s",
              FormatString("Get message success, total count: {%d}", static_cast<int>(kept)).c_str());
    _SetNewestMessages();
    result = _ReadAfterMessages();
    if (result != ResultCode::kSuccess) return result;
    // Set after the groups are read and before the second pass, so a visitor called again finds
    // the records complete.
    store_->records_complete = true;
    return _VisitAgain(later, visit);
}

// Reads the messages put off during the walk once more, in the order they were met. Rooms and
// newest messages are not updated here: the first pass has counted these rows, and applying joins
// and leaves again out of order could change the member lists.
uint32_t AndroidLineDataParser::_VisitAgain(
    const std::vector<uint32_t>& ids, const std::function<uint32_t(const LineData::Chat&, const LineData::Msg&)>& visit) {
    if (ids.empty()) return ResultCode::kSuccess;
    SQLite3Statement statement;
    if (!PrepareOrLog(msg_db_, std::string(kMessageColumns) + kMessageById, kGetMessage, statement))
        return ResultCode::kPrepareFailed;
    const HistoryColumns c(statement);
    LineData::Msg msg;
    std::string scratch;
    bool hadParameters = true;
    for (uint32_t id : ids) {
        // SQLite does not accept new bindings on a statement that is still being stepped, so it is
        // reset before the next id is bound.
        statement.Reset();
        statement.BindInt64(1, id);
        const uint32_t result = ForEachRow(msg_db_, statement, [&](SQLite3Statement& row) {
            ReadCore(row, c, store_->account_mid, msg, scratch);
            if (!msg.from_mid.empty()) msg.sender_key = _SenderKey(msg);
            int64_t attachmentType = 0;
            const bool serverIdEmpty = ReadRest(row, c, msg, attachmentType, scratch, hadParameters);
            _ProcessSystemMessage(msg, attachmentType, serverIdEmpty);
            // Not null here: an id was put off only after its chat was found, and the state is
            // still indexed.
            const ChatState* state = _ChatOfMessage(msg.chat_id);
            msg.chat_key = state->chat_key;
            // There is no third pass: the answer is handed on as it is, kVisitLater included.
            return visit(*state->chat, msg);
        }, kGetMessage);
        if (result != ResultCode::kSuccess) return result;
    }
    return ResultCode::kSuccess;
}
