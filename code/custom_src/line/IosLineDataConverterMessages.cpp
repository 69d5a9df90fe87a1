// The message side of the iOS LINE writer: the ZMESSAGE rows, the files the
// messages carry and the attachment map.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "common/FileUtils.h"
#include "common/LineConstants.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/line/IosLineDataConverter.h"
#include "custom_src/line/LineProgress.h"

namespace {

constexpr const char* kConvertMsg = "IosLineDataConverter::_ConvertMsg";
constexpr const char* kAttachments = "IosLineDataConverter::_ConvertMessageAttachments";

constexpr const char* kAndroidChats = kLineAndroidChatsFolder;
constexpr const char* kPrivateStore = kLinePrivateStorePrefix;

std::string IosAccountFolder(const std::string& accountMid) { return kPrivateStore + accountMid; }

}  // namespace

const std::vector<const char*>& IosLineDataConverter::MessageColumns() {
    static const std::vector<const char*> columns = {
        "ZCHAT",     "ZCONTENTMETADATA", "ZCONTENTTYPE", "ZID",         "ZLATITUDE",
        "ZLONGITUDE", "ZMESSAGETYPE",    "ZREADCOUNT",   "ZSENDER",     "ZSENDSTATUS",
        "ZTEXT",     "ZTIMESTAMP",       "Z_ENT",        "Z_OPT",       "Z_PK",
    };
    return columns;
}

int32_t IosLineDataConverter::_ConvertContentType(int32_t contentType) {
    switch (contentType) {
        case 1: return 1;    // image
        case 2: return 2;    // video
        case 3: return 3;    // audio
        case 4: return 7;    // sticker
        case 5: return 13;   // contact
        case 6: return 14;   // file
        case 7: return 100;  // location
        case 8: return 18;   // system event
        case 9: return 6;    // call
        case 10: return 4;   // HTML
        case 11: return 5;   // flex
        case 14: return 16;  // post notification
        case 15: return 17;  // rich message
        default: return 0;   // text
    }
}

int32_t IosLineDataConverter::_SenderKey(const std::string& mid) {
    auto known = sender_keys_.find(mid);
    if (known != sender_keys_.end()) return known->second;
    int32_t key = 0;
    if (std::shared_ptr<LineData::User> known = store_->GetUser(mid)) {
        key = known->local_id;
    } else {
        // A sender must name a user row: a dangling key loses the sender.
        for (const auto& stored : store_->users) last_user_key_ = std::max(last_user_key_, stored.second->local_id);
        LineData::User user;
        user.mid = mid;
        user.local_id = key = ++last_user_key_;
        store_->AddUser(&user);
    }
    sender_keys_.emplace(mid, key);
    return key;
}

std::string IosLineDataConverter::_GetMsgText(const LineData::Msg& msg) const {
    if (msg.type != 3 && msg.type != 9) return msg.content;
    const std::vector<std::string> pieces = SplitStringKeepEmpty(msg.content, "\n");
    std::string text;
    // Lines in threes: a line not used, a member's mid, the member's name.
    for (size_t i = 0; pieces.size() > 1 && i + 1 < pieces.size(); i += 3) {
        if (std::shared_ptr<LineData::User> user = store_->GetUser(pieces[i + 1])) {
            text += user->name + ",";
        } else if (i + 2 < pieces.size()) {
            text += pieces[i + 2] + ",";
        }
    }
    if (!text.empty()) text.pop_back();
    return text + (msg.type == 9 ? " to the group" : " left the group");
}

uint32_t IosLineDataConverter::_ConvertMsg() {
    uint32_t result = attachment_entries_.Open(outputs_.Stage(attachment_map_path_));
    if (result != ResultCode::kSuccess) return result;
    TableWriter writer(msg_db_, "ZMESSAGE", kConvertMsg);
    result = writer.Begin();
    if (result != ResultCode::kSuccess) return result;
    LineEntityEntry& entity = entities_["ZMESSAGE"];
    uint32_t largest = 0;
    int64_t processed = 0;
    // The rows take 41 to 80; ZMESSAGE's indexes, built once the rows are in,
    // about a sixth of the time: they share 80 to 88.
    LineProgressRange progress(progress_, 41, 80, store_->message_count);
    TableCells row(kMessageColumnCount);
    result = store_->ForEachMessage([&](const LineData::Chat& chat, const LineData::Msg& msg) -> uint32_t {
        if (RunState::ShouldStop(kConvertMsg)) return ResultCode::kStopped;
        // A system message's text and metadata name users by their names,
        // which the reader may still be learning: it is written once they are whole.
        if (msg.content_type == 8 && !store_->records_complete) return LineData::kVisitLater;
        row.Clear();
        row.SetInt(kZPk, msg.id);
        row.SetInt(kZEnt, entity.Z_ENT);
        row.SetInt(kZOpt, 1);
        row.SetInt(kZContentType, _ConvertContentType(msg.content_type));
        row.SetInt(kZReadCount, msg.read_count);
        const bool failed = msg.status == 2;
        row.SetInt(kZSendStatus, failed ? 4 : 1);
        row.SetInt(kZTimestamp, failed ? msg.created_time + kLineFailedTimeOffset : msg.created_time);
        // The reader's copy of the chat's key saves a look into the chat.
        row.SetInt(kZChat, msg.chat_key ? msg.chat_key : chat.local_id);
        // NULL: sent by the account.
        if (!msg.from_mid.empty()) row.SetInt(kZSender, msg.sender_key ? msg.sender_key : _SenderKey(msg.from_mid));
        row.SetInt(kZLatitude, 0);
        row.SetInt(kZLongitude, 0);
        row.SetTextRef(kZId, msg.server_id);
        if (msg.type == 3 || msg.type == 9)
            row.SetText(kZText, _GetMsgText(msg));
        else
            row.SetTextRef(kZText, msg.content);
        try {
            _ConvertContentMetadata(row, msg);
        } catch (const Plist::Error& e) {
            FW_LOG_FAIL_AS(kConvertMsg, LogLevel::kWarning, "Write plist crashed, error message: {%s}", e.what());
        }
        if (msg.content_type == 1 || msg.content_type == 2 || msg.content_type == 3 || msg.content_type == 6)
            _ConvertMessageAttachments(msg, chat);
        if ((msg.content_type == 10 || msg.content_type == 11) && !msg.params.alt_text.empty())
            row.SetTextRef(kZText, msg.params.alt_text);
        const uint32_t inserted = writer.Insert(MessageColumns(), row, [&] {
            return " message {" + std::to_string(msg.id) + "} of chat {" + chat.chat_id + "}";
        });
        if (inserted != ResultCode::kSuccess) return inserted;
        largest = std::max(largest, msg.id);
        progress.Step(++processed);
        return ResultCode::kSuccess;
    });
    if (result != ResultCode::kSuccess) return result;
    result = writer.Commit();
    if (result != ResultCode::kSuccess) return result;
    entity.Z_MAX = static_cast<int32_t>(largest);
    size_t built = 0, indexes = 0;
    for (const LineSchemaTable& table : message_indexes_) indexes += table.statements.size();
    for (const LineSchemaTable& table : message_indexes_) {
        for (const std::string& statement : table.statements) {
            result = ExecuteLineSchema(msg_db_, {{table.table, {statement}}}, kConvertMsg);
            if (result != ResultCode::kSuccess) return result;
            ProgressReport::Update(progress_, 100, 80 + 8.0 * static_cast<double>(++built) / indexes);
        }
    }
    return ResultCode::kSuccess;
}

uint8_t& IosLineDataConverter::ChatFolderState(const LineData::Chat& chat) {
    const size_t key = static_cast<size_t>(chat.local_id);
    if (key >= chat_folders_.size()) chat_folders_.resize(key + 1, 0);
    return chat_folders_[key];
}

bool IosLineDataConverter::_IsFolderName(const LineData::Chat& chat) {
    // The account and the chats come back with every message: each is
    // checked once, a chat under its key.
    if (chat.local_id <= 0) return IsSinglePathComponent(chat.chat_id);
    uint8_t& state = ChatFolderState(chat);
    if (!(state & kFolderNameChecked))
        state |= kFolderNameChecked | (IsSinglePathComponent(chat.chat_id) ? kFolderName : 0) |
                 (LineAttachmentMapWriter::IsPlain(chat.chat_id) ? kPlainName : 0);
    return state & kFolderName;
}

bool IosLineDataConverter::_IsPlainChatId(const LineData::Chat& chat) {
    if (chat.local_id <= 0) return LineAttachmentMapWriter::IsPlain(chat.chat_id);
    return ChatFolderState(chat) & kPlainName;
}

void IosLineDataConverter::_ConvertMessageAttachments(const LineData::Msg& msg, const LineData::Chat& chat) {
    // Every name taken from the store becomes one path component: a chat id,
    // server id or file name holding a separator or ".." would name a place
    // outside its chat's folder, where the host would copy a file.
    const bool isFile = msg.content_type == 6;
    const std::string& chat_id = chat.chat_id;
    if (account_folder_name_ == kFolderNameUnchecked) {
        account_folder_name_ = IsSinglePathComponent(store_->account_mid) ? 1 : 0;
        account_plain_ = LineAttachmentMapWriter::IsPlain(store_->account_mid);
    }
    const std::string* names[] = {&store_->account_mid, &chat_id, &msg.server_id};
    for (const std::string* name : names) {
        const bool single = name == &msg.server_id ? IsSinglePathComponent(*name)
                            : name == &chat_id     ? _IsFolderName(chat)
                                                   : account_folder_name_ == 1;
        if (!single) {
            FW_LOG_FAIL_AS(kAttachments, LogLevel::kWarning,
                           "Message {%u} of chat {%s}: {%s} is no single path component, its files are not listed",
                           msg.id, chat_id.c_str(), name->c_str());
            return;
        }
    }
    const std::string storedName = isFile ? msg.server_id + "_" + msg.params.file_name : std::string();
    if (isFile && !IsSinglePathComponent(storedName)) {
        FW_LOG_FAIL_AS(kAttachments, LogLevel::kWarning,
                       "Message {%u} of chat {%s}: file name {%s} is no single path component, not listed", msg.id,
                       chat_id.c_str(), msg.params.file_name.c_str());
        return;
    }
    // The entries' texts are put together in place: a picture gives two. Made
    // of the names above and texts of our own, they need no escape in the map
    // when those names need none: that is known of the account and the chat
    // from their first file.
    const bool plain = account_plain_ && _IsPlainChatId(chat) &&
                       LineAttachmentMapWriter::IsPlain(isFile ? storedName : msg.server_id);
    const std::string id = std::to_string(msg.id);
    IosAttachmentEntry& entry = attachment_entry_;
    auto android = [&](const char* prefix, const char* suffix) {
        JoinInto(entry.android_path, {kAndroidChats, chat_id, "/messages/", prefix, id, suffix});
    };
    auto ios = [&](const char* folder, const char* prefix, const std::string& name, const char* suffix) {
        JoinInto(entry.ios_relative_path, {kPrivateStore, store_->account_mid, folder, chat_id, "/", prefix, name, suffix});
    };
    entry.local_path.clear();
    // A chat's files lie in two folders, its attachments' and its
    // thumbnails', each listed with its chat's first file in it: the chat
    // remembers which are, so that its later files need not look.
    uint8_t ignored = 0;
    uint8_t& listed = chat.local_id > 0 ? ChatFolderState(chat) : ignored;
    auto add = [&](uint8_t folder) {
        if (listed & folder) {
            attachment_entries_.AddInListedFolder(entry, plain);
            return;
        }
        attachment_entries_.Add(entry, plain);
        listed |= folder;
    };
    auto addThumbnail = [&] {
        android("", ".thumb");
        ios("/Message Thumbnails/", "", msg.server_id, ".thumb");
        entry.ios_domain.assign(kLineAppGroupDomain);
        add(kThumbnailsListed);
    };
    entry.ios_domain.assign(kLineAppDomain);
    switch (msg.content_type) {
        case 1:
            android("", "");
            ios("/Message Attachments/", msg.status == 2 ? "S_" : "", msg.server_id, ".jpg");
            add(kAttachmentsListed);
            addThumbnail();
            break;
        case 2:
            addThumbnail();
            break;
        case 3:
            android("voice_", ".aac");
            ios("/Message Attachments/", "", msg.server_id, ".mp4");
            add(kAttachmentsListed);
            break;
        case 6:
            android("", "");
            ios("/Message Attachments/", "", storedName, "");
            add(kAttachmentsListed);
            break;
        default:
            break;
    }
}

namespace {

// The empty files of the produced stores' logs: their names in the output
// folder, the suffix of the device file each stands for, and the line of a
// failure to make one.
struct EmptyLog {
    const char* name;
    const char* suffix;
    const char* failure;
};
constexpr EmptyLog kEmptyLogs[] = {
    {"wal-empty", "-wal", "Touch empty wal file {%s} failed! Error message: {%s}"},
    {"shm-empty", "-shm", "Touch empty shm file {%s} failed! Error message: {%s}"},
};

}  // namespace

void IosLineDataConverter::_MakeEmptyLogs() {
    // The stores' write-ahead log and shared memory on the device are replaced
    // by empty files: the stores are complete in themselves. Made afresh each
    // time: a file left there, or a link planted there, would hand the host
    // other bytes to write over the phone's log.
    for (size_t i = 0; i < std::size(kEmptyLogs); ++i) {
        const std::string path = JoinPath(out_folder_, kEmptyLogs[i].name);
        // A folder of that name stays, and the file is not listed.
        if (!_PlaceFree("IosLineDataConverter::_GenLineDatabaseIosFileInfo", path, false)) continue;
        empty_logs_ready_[i] = WriteOutputFile(outputs_.Stage(path), nullptr, 0);
        if (empty_logs_ready_[i]) continue;
        const std::string reason = std::strerror(errno);
        // Left out of the map, and of the files that take their names.
        outputs_.Unstage(path);
        FW_LOG_FAIL_AS("IosLineDataConverter::_GenLineDatabaseIosFileInfo", LogLevel::kWarning, "%s",
                       FormatString(kEmptyLogs[i].failure, path.c_str(), reason.c_str()).c_str());
    }
}

void IosLineDataConverter::_GenLineDatabaseIosFileInfo() {
    if (!IsSinglePathComponent(store_->account_mid)) {
        FW_LOG_FAIL_AS("IosLineDataConverter::_GenLineDatabaseIosFileInfo", LogLevel::kWarning,
                       "Account {%s} is no single path component: the stores are not listed",
                       store_->account_mid.c_str());
        return;
    }
    const std::string folder = IosAccountFolder(store_->account_mid) + "/Messages/";
    std::vector<std::pair<std::string, std::string>> stores = {{kLineIosDbName, msg_db_path_}};
    if (store_->extra_groups) stores.emplace_back(kLineIosGroupDbName, group_db_path_);
    for (const auto& store : stores) {
        attachment_entries_.Add({std::string(), folder + store.first, kLineAppGroupDomain, store.second});
        for (size_t i = 0; i < std::size(kEmptyLogs); ++i) {
            if (!empty_logs_ready_[i]) continue;
            attachment_entries_.Add({std::string(), folder + store.first + kEmptyLogs[i].suffix, kLineAppGroupDomain,
                                     JoinPath(out_folder_, kEmptyLogs[i].name)});
        }
    }
}

uint32_t IosLineDataConverter::_ConvertAttachmentPath() {
    // The map was opened by the message step, which always runs before.
    _GenLineDatabaseIosFileInfo();
    return attachment_entries_.Finish();
}
