// Everything of the Android store but the messages themselves: participants,
// chats, the numbering of group members, the owner, labels, avatars and the
// media keys of a media row; and the page loop that drives the conversion.
#include <filesystem>
#include <set>
#include <system_error>

#include "common/AndroidBackupLayout.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/android/AnMessageTable.h"
#include "custom_src/whatsapp/ios/IosProfilePictures.h"

namespace {

constexpr const char* kGetAnChatListEx = "GetAnChatListEx";

bool IsRegularFile(const std::string& path) {
    std::filesystem::path file;
    std::error_code ec;
    return !path.empty() && TryMakeFsPath(path, file) && std::filesystem::is_regular_file(file, ec);
}

std::string StorePath() { return AndroidBackupLayout::MessageStore(GetAnToIosContext().sourceFolder); }

// Checks and opens the Android store: 1308 when it is missing.
uint32_t OpenSourceStore(AnSourceStore& source, const char* caller) {
    const std::string path = StorePath();
    if (!IsRegularFile(path)) {
        LogEx(kLogTag, LogLevel::kError, "File(%s) not found.", path.c_str());
        return ResultCode::kNotFound;
    }
    std::string cause;
    if (OpenCheckedSourceStore(path, source.copy, source.db, "OpenDatabase", SourceStoreOpen(), &cause) ==
        ResultCode::kSuccess)
        return ResultCode::kSuccess;
    LogEx(kLogTag, LogLevel::kError, "%s(%s): %s", "OpenDatabase", path.c_str(), cause.c_str());
    return AnToIosFailed(caller, ResultCode::kStoreOpenFailed);
}

// The whole text between the first '>' and the first '<' after a marker.
bool PreferenceValue(const std::string& text, const char* marker, std::string& value) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    const size_t open = text.find('>', at);
    if (open == std::string::npos) return false;
    const size_t close = text.find('<', open + 1);
    if (close == std::string::npos) return false;
    value = text.substr(open + 1, close - open - 1);
    return true;
}

// A chat of the chat query (jid, subject, archived, unseen count, sort time, row id).
AnChatRecord AnChatFromRow(const std::vector<const DbOneFieldData*>& cells) {
    AnChatRecord chat;
    chat.jid = cells[0]->text;
    chat.subject = cells[1]->text;
    chat.archived = cells[2]->intValue;
    chat.unseenCount = cells[3]->intValue;
    chat.sortTimestamp = MillisecondsToSeconds(cells[4]->intValue);
    chat.chatId = cells[5]->intValue;
    return chat;
}

void RememberSeenChat(const AnChatRecord& chat) {
    AnToIosContext& context = GetAnToIosContext();
    if (!context.seenChatJids.insert(chat.jid).second) return;
    AnChatRecord copy;
    copy.subject = chat.subject;
    copy.chatId = chat.chatId;
    copy.sortTimestamp = chat.sortTimestamp;
    copy.unseenCount = chat.unseenCount;
    copy.archived = chat.archived;
    copy.jid = chat.jid;
    context.seenChats.push_back(std::move(copy));
}

}  // namespace

uint32_t GetAnGroupParticipants(SQLite3Wrapper& db, const std::string& sql) {
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, sql, table);
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnGroupParticipants", rc);
    AnToIosContext& context = GetAnToIosContext();
    std::vector<const DbOneFieldData*> cells;
    for (const DbOneLineData& row : table.lines) {
        if (RunState::ShouldStop("GetAnGroupParticipants")) return ResultCode::kStopped;
        if (!FindAnCells(row, {"gjid", "jid", "admin"}, cells)) continue;
        const std::string& gjid = cells[0]->text;
        auto known = context.groupMemberMap.find(gjid);
        if (context.groups.count(gjid) && known != context.groupMemberMap.end() && known->second.count(cells[1]->text))
            continue;
        AnGroupRecord& group = context.groups[gjid];
        group.gjid = gjid;
        const std::string jid = cells[1]->text.empty() ? context.ownUser.jid : cells[1]->text;
        auto user = context.userMap.find(jid);
        if (user == context.userMap.end()) {
            AnUserRecord added;
            added.jid = jid;
            user = context.userMap.emplace(jid, added).first;
        }
        context.groupMemberMap[gjid][jid] = user->second;
        if (cells[2]->intValue > 0) group.adminJid = jid;
        if (gjid.find(kBroadcastJidSuffix) != std::string::npos) continue;
        // One entry per group, however many participant rows it has: its
        // position is the key of its one ZWAGROUPINFO row.
        bool listed = false;
        for (const std::string& listedJid : context.groupList) listed = listed || listedJid == gjid;
        if (!listed) context.groupList.push_back(gjid);
    }
    return ResultCode::kSuccess;
}

uint32_t CountAnGroupMembers() {
    AnToIosContext& context = GetAnToIosContext();
    uint32_t count = 0;
    for (const auto& group : context.groups) {
        if (group.first == kStatusBroadcastJid) continue;
        auto members = context.groupMemberMap.find(group.first);
        if (members != context.groupMemberMap.end()) count += static_cast<uint32_t>(members->second.size());
    }
    return count;
}

void NumberAnGroupMembers() {
    AnToIosContext& context = GetAnToIosContext();
    const uint32_t total = CountAnGroupMembers();
    if (context.groups.empty() || total == 0) return;
    int64_t number = 0;
    for (const auto& group : context.groups) {
        if (group.first == kStatusBroadcastJid) continue;
        auto members = context.groupMemberMap.find(group.first);
        if (members == context.groupMemberMap.end()) continue;
        for (const auto& member : members->second) {
            if (RunState::StopRequested()) return;
            const std::string key = group.first + member.first;
            context.memberCounterMap[key] = ++number;
            if (number == static_cast<int64_t>(total)) {
                context.lastMemberKey = key;
                return;
            }
        }
    }
}

uint32_t GetAnJidMap(SQLite3Wrapper& db, std::map<int64_t, std::string>& out) {
    DbOneTableData table;
    const uint32_t rc = QueryDatabase(db, "SELECT * FROM jid WHERE server LIKE ?", table,
                                      {std::string(kUserJidServer)});
    if (rc != ResultCode::kSuccess) return AnToIosFailed("GetAnJidMap", rc);
    std::vector<const DbOneFieldData*> cells;
    for (const DbOneLineData& row : table.lines)
        if (FindAnCells(row, {"_id", "raw_string"}, cells)) out[cells[0]->intValue] = cells[1]->text;
    return ResultCode::kSuccess;
}

uint32_t GetAnOwnerInfo() {
    const std::string path = AndroidBackupLayout::Preferences(GetAnToIosContext().sourceFolder);
    if (!IsRegularFile(path)) {
        LogEx(kLogTag, LogLevel::kError, "File(%s) not found.", path.c_str());
        return ResultCode::kNotFound;
    }
    std::fstream in = OpenFileStream(path, std::ios::in | std::ios::binary);
    if (!in) {
        LogEx(kLogTag, LogLevel::kError, "File(%s) open failed.", path.c_str());
        return ResultCode::kNotFound;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AnToIosContext& context = GetAnToIosContext();
    std::string countryCode;
    std::string phone;
    PreferenceValue(text, "string name=\"cc\">", countryCode);
    PreferenceValue(text, "string name=\"push_name\">", context.ownUser.pushName);
    PreferenceValue(text, "string name=\"ph\">", phone);
    if (!phone.empty()) {
        context.ownUser.jid = countryCode + phone + kUserJidSuffix;
        context.ownUser.phone = countryCode + phone;
        context.ownUser.countryCode = countryCode;
        context.userMap[context.ownUser.jid] = context.ownUser;
    }
    return ResultCode::kSuccess;
}

uint32_t GetLabelsInfo(SQLite3Wrapper& db, DbOneTableData& labels) {
    const uint32_t rc = QueryDatabase(db, "select * from labels", labels);
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed("GetLabelsInfo", rc);
}

uint32_t GetAnLabeledChats(SQLite3Wrapper& db, std::vector<AnLabelLink>& links, AnChatIdMap& chatJids) {
    static const char* const kName = "GetAnLabeledChats";
    std::map<int32_t, int32_t> chatOfJidRow;
    std::map<std::string, int32_t> jidRowOfText;
    std::map<int32_t, std::string> textOfJidRow;
    std::vector<const DbOneFieldData*> cells;
    // A table the store lacks gives no links; one that is there but cannot be
    // read fails: the chats it names would lose their labels.
    DbOneTableData chats;
    if (const uint32_t rc = UnreadableOnly(QueryDatabase(db, "SELECT _id,jid_row_id FROM chat", chats)))
        return AnToIosFailed(kName, rc);
    for (const DbOneLineData& row : chats.lines)
        if (FindAnCells(row, {"_id", "jid_row_id"}, cells))
            chatOfJidRow[static_cast<int32_t>(cells[1]->intValue)] = static_cast<int32_t>(cells[0]->intValue);
    DbOneTableData jids;
    if (const uint32_t rc = UnreadableOnly(QueryDatabase(db, "SELECT _id,raw_string FROM jid", jids)))
        return AnToIosFailed(kName, rc);
    for (const DbOneLineData& row : jids.lines) {
        if (!FindAnCells(row, {"_id", "raw_string"}, cells)) continue;
        jidRowOfText[cells[1]->text] = static_cast<int32_t>(cells[0]->intValue);
        textOfJidRow[static_cast<int32_t>(cells[0]->intValue)] = cells[1]->text;
    }
    std::set<AnLabelLink> seen;
    auto add = [&](int32_t label, int32_t jidRow) {
        auto chat = chatOfJidRow.find(jidRow);
        if (chat == chatOfJidRow.end()) return;
        // A label given twice to one chat is one link: a repeated pair would
        // break the link table's key and with it the whole labels store.
        if (!seen.insert({label, chat->second}).second) return;
        links.push_back({label, chat->second});
        chatJids[chat->second] = textOfJidRow[jidRow];
    };
    // Older stores keep a chat's labels by JID text, newer ones by jid row; a
    // store may hold either, so both are read.
    if (CheckIsTableExist(db, kAnTableLabeledJids)) {
        DbOneTableData labeled;
        if (const uint32_t rc = UnreadableOnly(QueryDatabase(db, "select label_id,jid from labeled_jids", labeled)))
            return AnToIosFailed(kName, rc);
        for (const DbOneLineData& row : labeled.lines) {
            if (!FindAnCells(row, {"label_id", "jid"}, cells)) continue;
            auto jid = jidRowOfText.find(cells[1]->text);
            if (jid != jidRowOfText.end()) add(static_cast<int32_t>(cells[0]->intValue), jid->second);
        }
    }
    if (CheckIsTableExist(db, kAnTableLabeledJid)) {
        DbOneTableData labeled;
        if (const uint32_t rc =
                UnreadableOnly(QueryDatabase(db, "select label_id,jid_row_id from labeled_jid", labeled)))
            return AnToIosFailed(kName, rc);
        for (const DbOneLineData& row : labeled.lines)
            if (FindAnCells(row, {"label_id", "jid_row_id"}, cells))
                add(static_cast<int32_t>(cells[0]->intValue), static_cast<int32_t>(cells[1]->intValue));
    }
    return ResultCode::kSuccess;
}

uint32_t GetAnLabelData(DbOneTableData& labels, std::vector<AnLabelLink>& links, AnChatIdMap& chatJids) {
    static const char* const kName = "GetAnLabelData";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    AnSourceStore source;
    if (const uint32_t rc = OpenSourceStore(source, kName)) return rc;
    // A store without the table has no labels.
    if (!CheckIsTableExist(source.db, kAnTableLabels)) return ResultCode::kSuccess;
    if (const uint32_t rc = GetLabelsInfo(source.db, labels)) return rc;
    return GetAnLabeledChats(source.db, links, chatJids);
}

uint32_t GetAnAvatars(bool isBusiness) {
    static const char* const kName = "GetAnAvatars";
    AnToIosContext& context = GetAnToIosContext();
    const std::string folder = AndroidBackupLayout::AvatarFolder(context.sourceFolder);
    const int64_t now = CurrentUnixTime();
    int64_t n = 0;
    // Every chat of the conversion, not only those of the last page.
    for (AnChatRecord& chat : context.seenChats) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        if (chat.jid.find('@') == std::string::npos) continue;
        std::string candidate;
        if (!SafeJoinPath(folder, chat.jid + ".j", candidate)) {
            FW_LOG_AS(kName, LogLevel::kWarning, "Skip the avatar of an unsafe JID {%s}", chat.jid.c_str());
            continue;
        }
        if (!IsRegularFile(candidate)) continue;
        const std::string pictureId = std::to_string(now + n);
        // Where and as the class-based conversion puts it; a JID that would
        // lead elsewhere names no picture.
        const std::string picturePath = IosProfilePictures::PicturePath(chat.jid, pictureId);
        if (picturePath.empty()) {
            FW_LOG_AS(kName, LogLevel::kWarning, "Skip the avatar of an unsafe JID {%s}", chat.jid.c_str());
            continue;
        }
        ++n;
        for (const char* form : IosProfilePictures::kForms)
            context.mediaFiles.push_back({std::string(), candidate, picturePath + form});
        chat.picturePath = picturePath;
        chat.pictureId = pictureId;
    }
    return GenerateIosProfilePictureItem(isBusiness);
}

uint32_t GetAnMediaKeyData(const DbOneLineData& mediaRow, AnMessageRecord& record) {
    if (mediaRow.fields.empty()) return 0xFFFFFFFFu;
    const DbOneFieldData* cell = nullptr;
    if (mediaRow.FindColumn("file_path", cell)) record.mediaPath = cell->text;
    // The download path with its real length, then field 13 = 0, as the app's
    // own stores hold it.
    if (mediaRow.FindColumn("direct_path", cell))
        record.mediaInfoRecord = AnMediaForms::DirectPathForm(cell->text);
    if (mediaRow.FindColumn("media_key", cell)) record.mediaKeyRecord = AnMediaForms::KeyForm(cell->blob);
    return 0;
}

uint32_t GetAnChatListEx(bool isBusiness) {
    FW_LOG_AS(kGetAnChatListEx, LogLevel::kFlow, "Enter...");
    AnToIosContext& context = GetAnToIosContext();
    AnSourceStore source;
    if (const uint32_t rc = OpenSourceStore(source, kGetAnChatListEx)) return rc;
    SQLite3Wrapper& db = source.db;
    AnPreparedLookups lookups(db);

    // The older participant table: stores of newer app versions lack it.
    uint32_t rc = UnreadableOnly(GetAnGroupParticipants(db, "SELECT * FROM group_participants WHERE jid != \"\""));
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    rc = GetAnGroupParticipants(
        db, "select j.raw_string as gjid, j2.raw_string as jid, g.rank as admin from group_participant_user as g "
            "left join jid as j on g.group_jid_row_id = j._id join jid as j2 on g.user_jid_row_id = j2._id "
            "where jid != 'status_me'");
    if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    RestoreProgressingAnToIos(100, 5);

    // The 2021 stores hold both tables; the one that holds the history is read,
    // as the class-based reader and the merge decide it, else a store whose
    // rows are all in "message" would convert its empty "messages" and lose
    // everything.
    bool newTable = true;
    rc = AnMessageTable::HistoryInNewTable(db, newTable, kGetAnChatListEx);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    const bool legacy = !newTable;
    // A chat without a sort time (stores restored or cleaned by other tools leave
    // it NULL) is still a chat with its messages: it sorts by its newest message,
    // or by 0 when it has none, as the class-based reader takes it.
    const std::string chatSql =
        std::string("SELECT c._id as chat_id,jid.raw_string AS key_remote_jid, subject, archived, unseen_row_count, "
                    "COALESCE(sort_timestamp, (SELECT max(m.timestamp) FROM ") +
        (legacy ? "messages AS m WHERE m.key_remote_jid = jid.raw_string" : "message AS m WHERE m.chat_row_id = c._id") +
        "), 0) AS sort_timestamp FROM chat as c LEFT JOIN jid on jid_row_id = jid.ROWID "
        "order by length(key_remote_jid), c._id";
    DbOneTableData chatRows;
    rc = QueryDatabase(db, chatSql, chatRows);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    AnChatIdMap chatMap;
    std::set<std::string> chatJids;
    for (const DbOneLineData& row : chatRows.lines) {
        const DbOneFieldData* jid = nullptr;
        const DbOneFieldData* id = nullptr;
        if (!row.FindColumn("key_remote_jid", jid)) continue;
        if (row.FindColumn("chat_id", id)) chatMap[static_cast<int32_t>(id->intValue)] = jid->text;
        chatJids.insert(jid->text);
    }
    NumberAnGroupMembers();

    // The JIDs name every message's sender; a store without a thumbnail table
    // has no thumbnails, one whose table cannot be read fails.
    AnJidIdMap jidMap;
    if (legacy) {
        try {
            rc = UnreadableOnly(GetAnMessagesThumb(db));
        } catch (const std::exception& error) {
            LogEx(kLogTag, LogLevel::kWarning, "Get thumb crash!! Error message: {%s}", error.what());
        }
    } else {
        DbOneTableData jids;
        rc = QueryDatabase(db, "SELECT _id,raw_string FROM jid", jids);
        if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
        std::vector<const DbOneFieldData*> cells;
        for (const DbOneLineData& row : jids.lines)
            if (FindAnCells(row, {"_id", "raw_string"}, cells))
                jidMap[static_cast<int32_t>(cells[0]->intValue)] = cells[1]->text;
        rc = UnreadableOnly(GetAnMessagesThumb(db, jidMap, chatMap));
    }
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    // The member numbering and the thumbnails end early on a stop, without a code.
    if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
    RestoreProgressingAnToIos(100, 28);
    int64_t count = 0;
    rc = GetIntFieldValue(db, std::string("SELECT COUNT(*) FROM ") + (legacy ? kAnTableMessages : kAnTableMessage),
                          count);
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);

    bool metadataPending = true;
    bool firstPage = true;
    const int32_t rowCount = static_cast<int32_t>(chatRows.lines.size());
    const int32_t steps = static_cast<int32_t>((count / kAnToIosPageSize + 1) * rowCount);
    int64_t offset = 0;
    int32_t done = 0;
    // Every page visits every chat row.
    AnLoopProgress progress;
    std::vector<const DbOneFieldData*> cells;
    while (offset < count) {
        context.chats.clear();
        std::vector<AnChatRecord> extraChats;
        std::set<std::string> addedMembers;
        AnChatMessages page;
        rc = legacy ? GetAnMessages(db, page, static_cast<uint64_t>(offset), kAnToIosPageSize)
                    : GetAnMessage(db, page, chatMap, jidMap, static_cast<uint64_t>(offset), kAnToIosPageSize);
        if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
        if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);

        for (int32_t i = 0; i < rowCount; ++i) {
            if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
            if (steps > 0) progress.Report(30.0 + 39.0 * (done + i) / steps);
            const DbOneLineData& row = chatRows.lines[static_cast<size_t>(i)];
            // Most chats have no message on a given page: they are passed over
            // before their record is made.
            const DbOneFieldData* jid = nullptr;
            if (!row.FindColumn("key_remote_jid", jid)) continue;
            auto found = page.find(jid->text);
            if (found == page.end()) continue;
            if (!FindAnCells(row, {"key_remote_jid", "subject", "archived", "unseen_row_count", "sort_timestamp",
                                 "chat_id"},
                           cells))
                continue;
            AnChatRecord chat = AnChatFromRow(cells);
            chat.messages = found->second;
            context.chatSortCounters.emplace(chat.jid, 1);
            context.chats.push_back(std::move(chat));
            const AnChatRecord& added = context.chats.back();
            if (!added.IsBroadcast() || !context.groups.count(added.jid)) continue;
            // The copies of a broadcast in the one-to-one chats of its members
            // that have no chat row of their own.
            auto members = context.groupMemberMap.find(added.jid);
            if (members == context.groupMemberMap.end()) continue;
            for (const auto& member : members->second) {
                auto memberPage = page.find(member.first);
                if (memberPage == page.end() || !context.userMap.count(member.first) ||
                    chatJids.count(member.first) || !addedMembers.insert(member.first).second)
                    continue;
                AnChatRecord extra;
                extra.jid = member.first;
                extra.messages = memberPage->second;
                extraChats.push_back(std::move(extra));
            }
        }
        for (AnChatRecord& extra : extraChats) {
            context.chatSortCounters.emplace(extra.jid, 1);
            context.chats.push_back(std::move(extra));
        }
        for (const AnChatRecord& chat : context.chats) RememberSeenChat(chat);

        rc = GenerateIosDatabase(db, firstPage, legacy, &metadataPending, isBusiness);
        if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
        if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
        firstPage = false;
        offset += kAnToIosPageSize;
        done += rowCount;
    }

    // The chats no page had messages for are chats all the same (the app lists
    // them, as the class-based conversion keeps them); with none at all the
    // store still gets its tables, keys, metadata and the placeholder session.
    context.chats.clear();
    std::set<std::string> withoutMessages;
    for (const DbOneLineData& row : chatRows.lines) {
        if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
        if (!FindAnCells(row, {"key_remote_jid", "subject", "archived", "unseen_row_count", "sort_timestamp",
                             "chat_id"},
                       cells) ||
            context.sessionWrittenJids.count(cells[0]->text) || IsAnPseudoChat(cells[0]->text) ||
            !withoutMessages.insert(cells[0]->text).second)
            continue;
        context.chats.push_back(AnChatFromRow(cells));
        RememberSeenChat(context.chats.back());
    }
    rc = GenerateIosDatabase(db, firstPage, legacy, &metadataPending, isBusiness);
    if (RunState::ShouldStop(kGetAnChatListEx)) return ResultCode::kStopped;
    if (rc != ResultCode::kSuccess) return AnToIosFailed(kGetAnChatListEx, rc);
    context.chats.clear();
    if (context.rowsWithoutTime > 0)
        FW_LOG_AS(kGetAnChatListEx, LogLevel::kFlow, "Left out %lld messages without a time",
                  static_cast<long long>(context.rowsWithoutTime));
    FW_LOG_AS(kGetAnChatListEx, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}
