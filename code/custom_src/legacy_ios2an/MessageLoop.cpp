/*
 * Copies the iOS messages into the Android store in three passes: end-to-end notices,
 * group-creation notices, then the message table page by page with media, thumbnails and files.
 * ConvertIosMessageRow builds each row and WriteMessage inserts it with the rows that depend on
 * it; a row without "key_remote_jid" means there is nothing to write. Prepared statements are kept
 * through all passes, while the broadcast keys and the media cache live through the third. The
 * first failure or a requested stop ends the step with its code.
 */
#include "custom_src/legacy_ios2an/MessageLoop.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/TextEncoding.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"
#include "custom_src/legacy_ios2an/CallHistory.h"
#include "custom_src/legacy_ios2an/ChatSessions.h"
#include "custom_src/legacy_ios2an/MediaPaths.h"
#include "custom_src/legacy_ios2an/MessageKinds.h"
#include "custom_src/legacy_ios2an/MessageMetadata.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/legacy_ios2an/WhatsAppiOSToAndroid.h"
#include "custom_src/whatsapp/ios/IosMetadataReaders.h"

namespace LegacyIos2An {

namespace {

constexpr const char* kName = "ConvertMessageExtend";
// Bounds how many messages the third pass holds in memory at once.
constexpr int64_t kPageSize = 10000;

uint32_t End(uint32_t code) { return EndStep(kName, code); }

// A null `limitAndOffset` is for queries without parameters; otherwise it must point to two
// values, the limit first and the offset second. Rows are added to `rows` without emptying it, so
// a caller that reuses the vector clears it first.
uint32_t ReadMessages(const char* name, SQLite3Wrapper& ios, const char* sql, const int64_t* limitAndOffset,
                      std::vector<SQLite3Row>& rows) {
    SQLite3Statement query = ios.CreateStatement(sql);
    if (!query.IsPrepared()) return PrepareFailed(name, ios, sql);
    if (limitAndOffset &&
        (!SqlOk(query.BindInt64(1, limitAndOffset[0])) || !SqlOk(query.BindInt64(2, limitAndOffset[1])))) {
        FW_LOG_FAIL_AS(name, LogLevel::kError, "Bind args failed!!!");
        return ResultCode::kBindFailed;
    }
    // A page cut short by a damaged store would convert in part: the read fails instead.
    return ForEachRow(
        query, [&rows](SQLite3Statement& row) { rows.push_back(row.GetRow()); },
        [&] { return QueryFailed(name, ios, sql); });
}

// A progress report; a stop asked for at it ends the step there.
uint32_t Progress(double current) {
    RestoreProgressingIosToAn(100, current);
    return RunState::ShouldStop(kName) ? ResultCode::kStopped : ResultCode::kSuccess;
}

bool HasGroupSuffix(const std::string& jid) { return jid.find(kGroupJidSuffix) != std::string::npos; }

// What one message loop keeps from message to message.
struct LoopState {
    // Handed by reference to the quote and link helpers, so that one statement can serve the whole
    // loop.
    SQLite3Statement quoteLookup;
    SQLite3Statement urlChats;
    // Stays unprepared until the first refused message that had already brought a quote copy.
    SQLite3Statement dropCopy;
};

// Writes the row and what hangs on it. A message the unique key refuses (a
// repeat of a message already written) brings nothing: no quote copy, no
// missed-call, participant or product row, which would otherwise name the row
// written before it.
uint32_t WriteMessage(MessageStep& step, LoopState& state, SQLite3Row& row, int64_t iosType, bool withDetails) {
    AndroidWriters& android = step.android;
    int64_t copyRowId = 0;
    uint32_t rc = ResultCode::kSuccess;
    // The quote copy is made before the message is inserted, and its row id is kept so that the
    // copy can be removed if the message turns out to be a repeat.
    if (withDetails) {
        rc = ConvertMsgHasQuote(android, state.quoteLookup, row, copyRowId);
        if (rc != ResultCode::kSuccess) return rc;
    }
    rc = InsertAndroidMessage(android.messages, row, false);
    if (rc != ResultCode::kSuccess) return rc;
    // A refused repeat is no error to the insert; only the count of changed rows shows it. An id
    // of 0 means that no quote copy was made and there is nothing to remove.
    if (android.messages.Changes() != 1) {
        if (copyRowId != 0) {
            if (!android.db.KeepPrepared(state.dropCopy, "DELETE FROM messages_quotes WHERE _id = ?"))
                return ResultCode::kPrepareFailed;
            // The statement may have run for an earlier repeat, and SQLite refuses to bind new
            // values until it is reset.
            state.dropCopy.Reset();
            if (!SqlOk(state.dropCopy.BindInt64(1, copyRowId))) return ResultCode::kBindFailed;
            // A DELETE yields no rows, so anything but an immediate end is a failure.
            if (state.dropCopy.Next() != StepOutcome::kEnd) return ResultCode::kInsertFailed;
        }
        return ResultCode::kSuccess;
    }
    if (!withDetails) return ResultCode::kSuccess;
    // Read before the dependent rows are inserted, since further inserts on the connection move
    // SQLite's last row id.
    const int64_t messageRowId = android.messages.LastRowId();
    // Missed calls are told by the Android type, which MapMessageKind chose, and products by the
    // iOS type.
    if (row.GetText("media_wa_type") == "10") return InsertAndroidMissedCallLogs(android, row, messageRowId);
    if (iosType == 26) return InsertAndroidMessageProduct(android, row, messageRowId, step.jidRowIds);
    return ResultCode::kSuccess;
}

// Passes 1 and 2: notices, which have no media item.
uint32_t ConvertNotices(MessageStep& step, LoopState& state, const std::vector<SQLite3Row>& rows) {
    const SQLite3Row noMedia;
    for (const SQLite3Row& ios : rows) {
        if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
        // A fresh, empty map for each notice: no notice is taken for a copy of a broadcast
        // message, and none leaves a key behind for the third pass.
        BroadcastKeyIds keys;
        SQLite3Row row = ConvertIosMessageRow(step.templates, step.partitions, noMedia, ios, step.members,
                                              step.history, keys, false);
        // Covers both a message that MapMessageKind refused and one whose chat is not in the
        // partitions.
        if (row.GetText("key_remote_jid").empty()) continue;
        const uint32_t rc = WriteMessage(step, state, row, ios.GetInt64("type"), false);
        if (rc != ResultCode::kSuccess) return rc;
    }
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t GetiOSEndToEndMessage(SQLite3Wrapper& ios, std::vector<SQLite3Row>& rows) {
    return ReadMessages("GetiOSEndToEndMessage", ios, kSelectEndToEndEventsSql, nullptr, rows);
}

uint32_t GetiOSCreateGroupMessage(SQLite3Wrapper& ios, std::vector<SQLite3Row>& rows) {
    return ReadMessages("GetiOSCreateGroupMessage", ios, kSelectGroupCreateEventsSql, nullptr, rows);
}

uint32_t GetiOSMessageByLimit(SQLite3Wrapper& ios, int64_t offset, int64_t limit, std::vector<SQLite3Row>& rows) {
    // The query binds the limit first, the reverse of this function's parameter order.
    const int64_t limitAndOffset[] = {limit, offset};
    return ReadMessages("GetiOSMessageByLimit", ios, kSelectMessagePageSql, limitAndOffset, rows);
}

// The first partition that holds the chat decides. If the property is missing there, the answer is
// empty and later partitions are not asked.
std::string FindChatProperty(const ChatPartitions& partitions, int32_t chatKey, const std::string& property) {
    for (const auto& partition : partitions) {
        auto session = partition.find(chatKey);
        if (session == partition.end()) continue;
        auto value = session->second.find(property);
        return value == session->second.end() ? std::string() : value->second;
    }
    return std::string();
}

// Needs "key_from_me" in the row beforehand, as only an incoming message gets a send time. Later
// steps may change that column, but the choice made here stays.
void SetMessageTimestamps(const SQLite3Row& ios, SQLite3Row& row) {
    const int64_t time = AppleTimeToUnixMs(ios.GetDouble("message_date"));
    row.PutInt64("timestamp", time);
    row.PutInt64("received_timestamp", time);
    if (row.GetInt64("key_from_me") == 0) row.PutInt64("send_timestamp", time);
    row.PutInt64("receipt_server_timestamp", time);
    row.PutInt64("receipt_device_timestamp", time);
    row.PutInt64("read_device_timestamp", 0);
}

// The order of the tests matters, because status 0 means different things: with a group event it
// gives 6, without one it gives 4. An event whose status is 1 still gives 4. A status with no
// branch, such as 2, gives 0.
void MapMessageStatus(const SQLite3Row& ios, SQLite3Row& row) {
    const int64_t ge = ios.GetInt64("group_event");
    const int64_t st = ios.GetInt64("status");
    int64_t status = 0;
    if (ge != 0 && st == 0)
        status = 6;
    else if (st == 1 || (ge == 0 && st == 0))
        status = 4;
    else if (st == 3)
        status = 1;
    else if (st == 8)
        status = ios.GetInt64("is_from_me") != 0 ? 13 : 0;
    else if (st == 6)
        status = 5;
    row.PutInt64("status", status);
}

void SetParticipantHash(const std::string& chatJid, double messageDate, const GroupChangeHistory& history,
                        SQLite3Row& row) {
    const auto change = FindGroupMemberChangeAt(chatJid, messageDate, history);
    // A change record keeps the hash from before the change, which is the one in force when a
    // message preceding that change was sent. With no change found the hash is empty.
    row.PutText("participant_hash", change ? change->phashBeforeChange : std::string());
}

// Runs after MapMessageKind, because it overrides "key_from_me" and, for event 8, the blob. For a
// list whose members are unknown it stops after the first two columns, and the message's key is
// not remembered.
void ConvertBroadcastMessage(TemplateSource& templates, const SQLite3Row& ios, const GroupMemberJids& members,
                             SQLite3Row& row, BroadcastKeyIds& broadcastKeys) {
    row.PutInt64("key_from_me", 1);
    row.PutInt64("recipient_count", 0);
    auto list = members.find(static_cast<int32_t>(ios.GetInt64("chatsession")));
    if (list == members.end()) return;
    const int64_t ge = ios.GetInt64("group_event");
    if (ge == 8) {
        // The event's text counts the recipients; a text that is no count
        // reads as 0 and takes the first one.
        const int64_t count = ParseInt64OrZero(ios.GetText("text"));
        std::map<int32_t, std::string> chosen;
        // With three members, the text "2" takes two and "0" takes one, while "3", "7" and "-1"
        // take all three: a count that is negative or not below the size means the whole list. An
        // empty list gives none.
        const bool some = count >= 0 && count < static_cast<int64_t>(list->second.size());
        const int64_t wanted = some ? std::max<int64_t>(count, 1) : static_cast<int64_t>(list->second.size());
        for (const auto& member : list->second) {
            if (static_cast<int64_t>(chosen.size()) >= wanted) break;
            chosen.insert(member);
        }
        row.PutBlob("thumb_image", BuildKeyedTextListBlob(templates, chosen));
        row.PutInt64("key_from_me", 0);
        row.PutInt64("recipient_count", static_cast<int64_t>(chosen.size()));
    } else if (ge == 0) {
        row.PutInt64("needs_push", 0);
        std::string joined;
        for (const auto& member : list->second) {
            if (!joined.empty()) joined += ',';
            joined += member.second;
        }
        row.PutText("remote_resource", joined);
    }
    // ConvertIosMessageRow looks this key up to recognise the copies of the message in the
    // recipients' chats. Only messages converted after this one can find it, and the first entry
    // for a key is kept.
    broadcastKeys.emplace(row.GetText("key_id"), row.GetText("key_remote_jid"));
}

bool IsForwardedMedia(const SQLite3Row& media, bool fromMe) {
    return IosMetadataReaders::IsForwarded(media.GetBlob("media_data"), fromMe);
}

// The order of the steps is part of the contract. Chat, sender, text and timestamps come first
// because MapMessageKind reads or overrides them; the broadcast, quote and forwarding steps come
// after it because they work on its result. An empty row is returned for a message that must not
// be written.
SQLite3Row ConvertIosMessageRow(TemplateSource& templates, const ChatPartitions& partitions, const SQLite3Row& media,
                                const SQLite3Row& ios, const GroupMemberJids& members,
                                const GroupChangeHistory& history, BroadcastKeyIds& broadcastKeys, bool business) {
    SQLite3Row row;
    const int32_t chatKey = static_cast<int32_t>(ios.GetInt64("chat_index"));
    row.PutText("key_remote_jid", FindChatProperty(partitions, chatKey, "jid"));
    row.PutInt64("key_from_me", ios.GetInt64("is_from_me"));
    const std::string keyId = ios.GetText("stanza_id");
    row.PutText("key_id", keyId);
    row.PutText("media_wa_type", "0");
    row.PutInt64("media_size", 0);
    row.PutText("data", ios.GetText("text"));
    // A stanza id already known from a broadcast list marks this message as a recipient's copy,
    // and the list's JID then stands in "remote_resource" instead of "to_jid".
    auto broadcast = broadcastKeys.find(keyId);
    const bool sentToList = broadcast != broadcastKeys.end();
    row.PutText("remote_resource", sentToList ? broadcast->second : ios.GetText("to_jid"));
    row.PutInt64("starred", ios.GetInt64("starred"));
    // For an own message in a group "to_jid" can be the group itself, which is no sender, so the
    // column is emptied.
    if (ios.GetInt64("is_from_me") == 1 && HasGroupSuffix(row.GetText("remote_resource")))
        row.PutText("remote_resource", std::string());
    const std::string subject = FindChatProperty(partitions, chatKey, "subject");
    const int64_t groupMember = ios.GetInt64("group_member");
    if (groupMember >= 1) {
        const int64_t ge = ios.GetInt64("group_event");
        const std::string member = FindGroupMemberJid(static_cast<int32_t>(ios.GetInt64("chatsession")),
                                                      static_cast<int32_t>(groupMember), members);
        // For an event the member replaces whatever sender was set, and the text is dropped unless
        // the type is 0 or 7. For an ordinary message the member only fills an empty sender, so a
        // broadcast JID set above survives.
        if (ge != 0) {
            if (!member.empty()) row.PutText("remote_resource", member);
            const int64_t type = ios.GetInt64("type");
            if (type != 0 && type != 7) row.PutText("data", std::string());
        } else if (row.GetText("remote_resource").empty() && !member.empty()) {
            row.PutText("remote_resource", member);
        }
    }
    const bool toBroadcast = ContainsBroadcast(row.GetText("key_remote_jid"));
    SetMessageTimestamps(ios, row);
    row.PutInt64("recipient_count", 0);
    SetParticipantHash(row.GetText("key_remote_jid"), ios.GetDouble("message_date"), history, row);
    MapMessageStatus(ios, row);
    // The half-filled row is thrown away and a blank one returned, whose missing chat JID tells
    // the caller to skip the message.
    if (!MapMessageKind(ios, media, templates, subject, members, chatKey, row, business)) return SQLite3Row();
    if (toBroadcast) ConvertBroadcastMessage(templates, ios, members, row, broadcastKeys);
    // Set after the broadcast step, which may itself write 0 to this column.
    if (sentToList) row.PutInt64("needs_push", 2);
    ParseQuotedMessageInfo(media, row);
    // Uses the row's final "key_from_me", which the mapping may have changed, rather than the iOS
    // value.
    if (IsForwardedMedia(media, row.GetInt64("key_from_me") != 0)) row.PutInt64("forwarded", 1);
    return row;
}

// Reported progress runs from 32 to 40 for the notices and from 40 to 79 for the pages. The
// connections, templates and lookups in `step` must be ready beforehand.
uint32_t ConvertMessageExtend(MessageStep& step) {
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter %s", kName);
    SQLite3Wrapper& ios = step.ios;
    int64_t total = 0;
    // Without the count no page would be read and the step would end as a
    // success without a single message.
    uint32_t rc = GetIntFieldValue(ios, "SELECT COUNT(*) FROM ZWAMESSAGE", total);
    if (rc != ResultCode::kSuccess) return End(rc);

    LoopState state;
    std::vector<SQLite3Row> rows;
    if ((rc = GetiOSEndToEndMessage(ios, rows)) != ResultCode::kSuccess) return End(rc);
    if ((rc = Progress(32)) != ResultCode::kSuccess) return End(rc);
    if ((rc = ConvertNotices(step, state, rows)) != ResultCode::kSuccess) return End(rc);
    if ((rc = Progress(34)) != ResultCode::kSuccess) return End(rc);
    // ReadMessages only appends, so without this the notices of the first pass would be converted
    // again.
    rows.clear();
    if ((rc = GetiOSCreateGroupMessage(ios, rows)) != ResultCode::kSuccess) return End(rc);
    if ((rc = Progress(36)) != ResultCode::kSuccess) return End(rc);
    if ((rc = ConvertNotices(step, state, rows)) != ResultCode::kSuccess) return End(rc);
    if ((rc = Progress(40)) != ResultCode::kSuccess) return End(rc);

    // Kept across pages, so that a copy on a later page still finds the key of its broadcast
    // message.
    BroadcastKeyIds broadcastKeys;
    MediaItemCache cache;
    int64_t visited = 0;
    // With 25000 messages the offsets are 0, 10000 and 20000, and the last page brings the
    // remaining 5000. With none, no page is read.
    for (int64_t offset = 0; offset < total; offset += kPageSize) {
        rows.clear();
        if ((rc = GetiOSMessageByLimit(ios, offset, kPageSize, rows)) != ResultCode::kSuccess) return End(rc);
        for (const SQLite3Row& message : rows) {
            if (RunState::ShouldStop(kName)) return End(ResultCode::kStopped);
            // Counted before any skip, so the check at the end compares messages read, not
            // messages written.
            ++visited;
            // The first two kinds were written by the earlier passes, and a message without a chat
            // index belongs to no chat.
            if (IsEndToEndNotice(message) || IsGroupCreationEvent(message) || message.GetInt64("chat_index") == 0)
                continue;
            SQLite3Row media;
            const int64_t mediaKey = message.GetInt64("media_index");
            // A message without a media item goes on with an empty media row, which the later
            // steps accept.
            if (mediaKey != 0 && (rc = GetMediaInfoById(ios, mediaKey, cache, media)) != ResultCode::kSuccess)
                return End(rc);
            SQLite3Row row = ConvertIosMessageRow(step.templates, step.partitions, media, message, step.members,
                                                  step.history, broadcastKeys, step.business);
            const std::string chat = row.GetText("key_remote_jid");
            if (chat.empty()) continue;

            const int64_t type = message.GetInt64("type");
            std::vector<char> thumbnail;
            // Loaded only once the row is known to be written, which spares the backup lookup for
            // skipped messages.
            if ((rc = LoadThumbFromBackup(step.backup, media, message, thumbnail)) != ResultCode::kSuccess)
                return End(rc);
            if (!thumbnail.empty() && type != 7) row.PutBlob("raw_data", thumbnail);
            if (type == 7) {
                if ((rc = UpdateUrlMessageChatList(step.android.db, state.urlChats, chat)) != ResultCode::kSuccess)
                    return End(rc);
                // Overrides what MapMessageStatus chose, for incoming links only.
                if (row.GetInt64("key_from_me") == 0) row.PutInt64("status", 0);
                // A link message with a preview picture, caption or title needs the link in its
                // text. If ContainsUrl finds none there, the media item's URL is put on a line of
                // its own before the text.
                if (!thumbnail.empty() || !row.GetText("media_caption").empty() ||
                    !row.GetText("media_name").empty()) {
                    const std::string data = row.GetText("data");
                    if (!ContainsUrl(Utf8ToUtf16SkipInvalid(data)))
                        row.PutText("data", row.GetText("media_url") + "\n" + data);
                }
            }
            if (!row.GetText("media_name").empty()) {
                // The file goes where the row's media path says; only a media
                // message has one (a link or location keeps a title there).
                std::string stored;
                if ((rc = GetMediaBackupPath(step.backup, message, media, stored)) != ResultCode::kSuccess)
                    return End(rc);
                AddMediaRestoreEntry(stored, row.GetText(kMediaPathKey), step.mediaList, step.business);
                // The destination has been taken from kMediaPathKey by now, so a document's name
                // can give way to its caption without losing the path of its file.
                if (row.GetText("media_wa_type") == "9" && !row.GetText("media_caption").empty())
                    row.PutText("media_name", row.GetText("media_caption"));
            }
            if ((rc = WriteMessage(step, state, row, type, true)) != ResultCode::kSuccess) return End(rc);
            // With 200 messages, the fiftieth reports 40 + 39 * 50 / 200 = 49.75. Skipped messages
            // report nothing but still move the share on. A stop asked for here takes effect after
            // the message has been written.
            if ((rc = Progress(40 + 39 * static_cast<double>(visited) / static_cast<double>(total))) !=
                ResultCode::kSuccess)
                return End(rc);
        }
    }
    // A difference means that the pages brought more or fewer rows than were counted at the start.
    // It is only logged, and the step still ends as a success.
    if (visited != total)
        FW_LOG_AS(kName, LogLevel::kWarning,
                  "Some messages were not processed!!! msg_total_rows:{%llu}, msg_current_row:{%llu}",
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(visited));
    return End(ResultCode::kSuccess);
}

}  // namespace LegacyIos2An
