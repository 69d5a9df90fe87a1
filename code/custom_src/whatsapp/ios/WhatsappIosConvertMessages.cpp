// WhatsappIosConvertAlgorithm, per-batch part: ZWAMESSAGE, ZWAMESSAGEDATAITEM,
// ZWAMEDIAITEM and the rules their columns follow.
#include <algorithm>
#include <ctime>
#include <cstddef>
#include <iterator>
#include <set>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Transaction.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/ios/IosRowColumns.h"
#include "custom_src/whatsapp/ios/WhatsappIosConvertAlgorithm.h"

namespace {

using namespace IosRowColumns;

enum DataItemColumn : size_t {
    kItemEnt,
    kItemOpt,
    kItemType,
    kItemMessage,
    kItemChatJid,
    kItemContent1,
    kItemMatchedText,
    kItemSectionId,
    kItemSummary,
    kItemThumbnailPath,
    kItemTitle,
    kItemColumnCount
};

const std::vector<const char*>& DataItemColumns() {
    static const std::vector<const char*> columns = {"Z_ENT",        "Z_OPT",        "ZTYPE",     "ZMESSAGE",
                                                     "ZCHATJID",     "ZCONTENT1",    "ZMATCHEDTEXT",
                                                     "ZSECTIONID",   "ZSUMMARY",     "ZTHUMBNAILPATH",
                                                     "ZTITLE"};
    return columns;
}

constexpr const char kConvertMsg[] = "WhatsappIosConvertAlgorithm::ConvertMsg";
constexpr const char kConvertDataItem[] = "WhatsappIosConvertAlgorithm::ConvertMessageDataItem";
constexpr const char kConvertMediaItem[] = "WhatsappIosConvertAlgorithm::ConvertMediaItem";

bool HasMediaText(const WhatsappDataStorage::WhatsappMsgMedia& media) {
    return !media.url.empty() || !media.caption.empty() || !media.name.empty();
}

// Whether a message's media item would hold anything beyond its link to the
// message: media of a kind, a link preview, a thumbnail, a file or any other
// value. The app keeps items for media, locations, replies and link previews
// only, none for a plain text (kind 0, or kind 1 without media: the newer
// Android schema's texts read as that).
bool TextHasItemValues(const WhatsappDataStorage::WhatsappMsg& msg, const WhatsappDataManager& dm) {
    const WhatsappDataStorage::WhatsappMsgMedia& media = msg.media;
    if (HasMediaText(media) || media.mediaKind != 16 || media.fileSize > 0 || media.origin != 0 ||
        media.duration > 0 || media.latitude != 0 || media.longitude != 0 || !media.mimeType.empty() ||
        !media.hash.empty() || !media.data.empty() || !media.localPath.empty() || !media.mediaKey.empty() ||
        !media.metadata.empty() || !media.rawData.empty())
        return true;
    return !dm.thumbnailMap.empty() &&
           dm.thumbnailMap.count(WhatsappDataManager::ThumbnailKey(msg.chatJid, msg.fromMe, msg.keyId)) != 0;
}

// The caption a media message's item carries in ZTITLE, where the app and the
// readers of its store look for it: an image's, a video's or a GIF's (the
// newer Android schema keeps it as the message's text, the older one beside
// the media). Null when the message has none.
const std::string* ItemCaption(const WhatsappDataStorage::WhatsappMsg& msg) {
    const WhatsappDataStorage::WhatsappMsgMedia& media = msg.media;
    // A live location's caption is its item's alone, the message keeps its text.
    if (msg.kind != 1 || media.mediaKind == 6 || media.caption.empty()) return nullptr;
    return IosMessageRules::CaptionInTitle(msg.kind, media.mediaKind) ? &media.caption : nullptr;
}

bool IsEventKind(int32_t kind) {
    if (kind >= 2 && kind <= 16) return true;
    switch (kind) {
    case 21: case 22: case 24: case 25: case 28: case 29: case 31: case 32: case 33: case 36:
        return true;
    default:
        return false;
    }
}

// A protobuf length: one byte below 128, continuation bytes above.
void AppendLength(std::vector<char>& bytes, size_t length) {
    while (length >= 0x80) {
        bytes.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    bytes.push_back(static_cast<char>(length));
}

void AppendField(std::vector<char>& bytes, char tag, const std::string& value) {
    bytes.push_back(tag);
    AppendLength(bytes, value.size());
    bytes.insert(bytes.end(), value.begin(), value.end());
}

}  // namespace

int32_t WhatsappIosConvertAlgorithm::_GetMessageType(int32_t kind, const MsgMedia& media) {
    switch (kind) {
    case 0:
        return HasMediaText(media) ? 7 : 0;
    case 1: {
        static const int32_t byMediaKind[] = {1, 3, 2, 4, 4, 5, 5, 8, 11, 15, 14, 26, 0, 38, 39};
        if (media.mediaKind >= 0 && media.mediaKind <= 14) return byMediaKind[media.mediaKind];
        return 0;
    }
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 14: case 21: case 22:
    case 24: case 25: case 26: case 31: case 32: case 33: case 36:
        return 6;
    case 2: case 13: case 15: case 16: case 18: case 19: case 20: case 28: case 29: case 30: case 34: case 35:
        return 10;
    case 17:
        return 12;
    default:
        return 0;
    }
}

int32_t WhatsappIosConvertAlgorithm::_GetGroupEventType(const Msg& message, const MsgMedia& media) {
    return IosMessageRules::GroupEventType(message.kind, HasMediaText(media), message.chatJid, message.targetJid,
                                           media.caption, media.name);
}

int64_t WhatsappIosConvertAlgorithm::_ConvertMessageStatus(int64_t status, bool fromMe, bool isGroup) {
    return IosMessageRules::ConvertMessageStatus(status, fromMe, isGroup);
}

std::string WhatsappIosConvertAlgorithm::_FormatLocalTime(int64_t unixSeconds, const char* format) {
    return IosMessageRules::FormatLocalTime(unixSeconds, format);
}

std::string WhatsappIosConvertAlgorithm::_GetSectionId(int64_t unixSeconds) {
    return IosMessageRules::SectionId(unixSeconds);
}

std::string WhatsappIosConvertAlgorithm::_ExtractVCards(const std::vector<char>& bytes) {
    return IosMessageRules::ExtractVCards(bytes);
}

int32_t WhatsappIosConvertAlgorithm::_GetVCardCount(const std::string& text) { return IosMessageRules::VCardCount(text); }

std::string WhatsappIosConvertAlgorithm::_GetVCardNames(const std::string& text) {
    return IosMessageRules::VCardNames(text);
}

void WhatsappIosConvertAlgorithm::_FillMediaMetadata(const Msg& message, MsgMedia& media) {
    if (message.quotedKeyId.empty()) return;
    // The quote's fields (5 key id, 6 sender, 7 chat) follow whatever the
    // metadata holds already, a media file's direct path and its field 13
    // included: a protocol-buffer message takes its fields in any order, while
    // a byte of the blob written over would leave it unreadable.
    std::vector<char>& bytes = media.metadata;
    AppendField(bytes, 0x2A, message.quotedKeyId);
    if (!message.quotedSenderJid.empty()) AppendField(bytes, 0x32, message.quotedSenderJid);
    if (!message.quotedChatJid.empty()) AppendField(bytes, 0x3A, message.quotedChatJid);
}

int64_t WhatsappIosConvertAlgorithm::_FindMemberPk(int32_t chatPk, const std::string& jid) const {
    if (jid.empty()) return 0;
    auto found = member_pks_.find({chatPk, jid});
    return found == member_pks_.end() ? 0 : found->second;
}

uint32_t WhatsappIosConvertAlgorithm::ConvertMsg() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAMESSAGE", kConvertMsg);
    if (uint32_t rc = writer.Begin()) return rc;

    const std::vector<const char*>& columns = MessageColumns();
    TableCells row(kMsgColumnCount);
    int64_t inBatch = 0;

    for (auto& chatEntry : dm.chats) {
        Chat& chat = *chatEntry.second;
        if (chat.messages.empty()) continue;
        if (!_IsWrittenChat(chat)) {
            // A pseudo-chat (status feed, broadcast list, server account) gets no
            // chat session, so its messages would point at nothing.
            FW_LOG_AS(kConvertMsg, LogLevel::kWarning, "Skip %zu messages of the chat {%s}, which is not written",
                      chat.messages.size(), chat.jid.c_str());
            chat.messages.clear();
            continue;
        }
        for (auto& messageEntry : chat.messages) {
            const std::shared_ptr<Msg>& message = messageEntry.second;
            if (!message) continue;
            Msg& msg = *message;
            MsgMedia& media = msg.media;
            const int64_t key = static_cast<int64_t>(dm.convertedCount) + inBatch + 1;
            msg.sourceId = static_cast<int32_t>(key);

            row.Clear();
            SetNewMessageCells(row, key);
            row.SetInt(kMsgFlags, media.mediaKind == 4 ? 16 : 0);
            const int32_t groupEvent = _GetGroupEventType(msg, media);
            row.SetInt(kMsgGroupEventType, groupEvent);
            row.SetInt(kMsgType, _GetMessageType(msg.kind, media));
            row.SetInt(kMsgSort, static_cast<int64_t>(messageEntry.first));
            if (msg.starred != 0) row.SetInt(kMsgStarred, 1);
            row.SetInt(kMsgChatSession, chat.number);
            row.SetDouble(kMsgDate, _ToCoreDataTime(msg.orderTime));
            row.SetTextRef(kMsgStanzaId, msg.keyId);

            // The media item this message will own (written by ConvertMediaItem).
            const bool wantsMediaItem = !msg.quotedKeyId.empty() || HasMediaText(media) ||
                                        ((msg.kind == 0 || msg.kind == 1) && TextHasItemValues(msg, dm));
            if (wantsMediaItem && msg.kind != 13) {
                ++dm.mediaItemCount;
                media.aux = key;
                pending_media_items.emplace_back(dm.mediaItemCount, message);
                row.SetInt(kMsgMediaItem, dm.mediaItemCount);
                if (!media.filePath.empty()) row.SetText(kMsgMediaSectionId, _FormatLocalTime(msg.timestamp, "%Y-%m"));
            }

            ++chat.messageCounter;
            chat.lastMessage = key;
            {
                ChatOrder& order = message_order_[&chat];
                const SortKey sortKey{msg.orderTime, msg.sortId, key};
                if (!order.keys.empty()) {
                    const SortKey& before = order.keys.back();
                    if (ComesBefore(sortKey, before)) order.outOfOrder = true;
                }
                order.keys.push_back(sortKey);
                order.lastSort = static_cast<int64_t>(messageEntry.first);
            }

            if (chat.isBroadcast && msg.isBroadcast) broadcast_message_pks[msg.keyId] = key;

            // The sender inside this group chat, when it has a member row here.
            auto senderOf = [&](const std::string& jid, bool logMiss) {
                if (logMiss && !dm.FindUser(jid, true)) return;
                const int64_t member = _FindMemberPk(chat.number, jid);
                if (member > 0) row.SetInt(kMsgGroupMember, member);
            };

            if (IsEventKind(msg.kind)) {
                row.SetInt(kMsgIsFromMe, 0);
                row.SetInt(kMsgStatus, 0);
                row.SetTextRef(kMsgFromJid, chat.jid);
                switch (msg.kind) {
                case 3:
                    row.SetInt(kMsgText, msg.recipientCount);
                    break;
                case 4:
                    senderOf(msg.senderJid, true);
                    break;
                case 5:
                    senderOf(msg.senderJid, true);
                    row.SetText(kMsgText, std::string());
                    break;
                case 6:
                    // The subject the group was created with, where the source
                    // names one; the chat's subject of today is not that text.
                    senderOf(msg.senderJid, false);
                    if (!msg.text.empty()) row.SetTextRef(kMsgText, msg.text);
                    break;
                case 8: case 11: case 22: case 25: case 31: case 32: case 33: case 36:
                    senderOf(msg.senderJid, false);
                    break;
                case 9:
                    if (media.fileSize == 4) {
                        senderOf(msg.targetJid, false);
                    } else if (msg.targetJid.find(';') != std::string::npos) {
                        msg.targetJid = ReplaceAll(msg.targetJid, ';', ',');
                        row.SetText(kMsgText, msg.senderJid + ";" + msg.targetJid);
                    } else {
                        // The member who added someone is no text of the
                        // event: the app writes none for it, and a JID there
                        // reads as a new group name.
                        senderOf(msg.targetJid, false);
                    }
                    break;
                case 10:
                    if (!msg.senderJid.empty()) row.SetTextRef(kMsgText, msg.senderJid);
                    senderOf(msg.targetJid, true);
                    break;
                case 12:
                    senderOf(msg.senderJid, false);
                    row.SetTextRef(kMsgText, msg.text);
                    break;
                case 13:
                    row.SetTextRef(kMsgText, groupEvent == 5 ? media.name : media.caption);
                    break;
                case 14: {
                    senderOf(msg.senderJid, false);
                    std::vector<std::string> pieces;
                    for (std::string& piece : SplitString(msg.eventJids, ";"))
                        if (!piece.empty()) pieces.push_back(std::move(piece));
                    if (pieces.size() >= 2) row.SetText(kMsgText, pieces[1]);
                    break;
                }
                case 21:
                    senderOf(msg.senderJid, false);
                    if (!msg.text.empty()) row.SetTextRef(kMsgText, msg.text);
                    break;
                case 29:
                    row.SetTextRef(kMsgText, media.url);
                    break;
                case 15: case 16:
                    // A missed call in a group: the caller is the group's member.
                    senderOf(msg.senderJid, false);
                    break;
                default:
                    break;
                }
            } else {
                row.SetDouble(kMsgSentDate, _ToCoreDataTime(msg.orderTime));
                row.SetInt(kMsgIsFromMe, msg.fromMe != 0 ? 1 : 0);
                if (media.mediaKind == 13 || media.mediaKind == 14)
                    row.SetInt(kMsgStatus, msg.isViewOnce ? 5 : 8);
                else
                    row.SetInt(kMsgStatus, _ConvertMessageStatus(msg.status, msg.fromMe != 0, chat.isGroup));
                if (msg.fromMe != 0) {
                    row.SetTextRef(kMsgToJid, chat.jid);
                } else {
                    senderOf(msg.senderJid, false);
                    row.SetTextRef(kMsgFromJid, chat.jid);
                }
                if (!chat.isGroup && !chat.isBroadcast) {
                    auto parent = broadcast_message_pks.find(msg.keyId);
                    if (parent != broadcast_message_pks.end()) row.SetInt(kMsgParentMessage, parent->second);
                }
                // A caption is the media item's, not a text beside the picture.
                const std::string* caption = ItemCaption(msg);
                if (!caption || *caption != msg.text) row.SetTextRef(kMsgText, msg.text);
            }

            if (msg.kind == 0 && HasMediaText(media)) pending_data_items.push_back(message);

            // The chat's last message in the source carries the mark of its session.
            --chat.messageCount;
            if (chat.messageCount < 1) row.SetInt(kMsgLastSession, chat.number);

            if (uint32_t rc = writer.Insert(columns, row)) return rc;
            ++inBatch;
        }
        chat.messages.clear();
    }

    if (uint32_t rc = writer.Commit()) return rc;
    dm.convertedCount += static_cast<int32_t>(inBatch);
    _RecordMax("WAMessage", dm.convertedCount, false);
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosConvertAlgorithm::FinishMessageOrder() {
    static const char* const kName = "WhatsappIosConvertAlgorithm::FinishMessageOrder";
    WhatsappDataManager& dm = *data_manager;
    // Most chats arrive in the order of their times already (source rows are
    // read in row order): their numbers stand. A chat with a message older
    // than one written before it is numbered anew, 1, 2, ... in time order.
    SQLite3Statement update;
    std::unique_ptr<SQLite3Transaction> transaction;
    for (auto& entry : message_order_) {
        ChatOrder& order = entry.second;
        if (order.keys.empty()) continue;
        Chat& chat = *entry.first;
        if (order.outOfOrder) {
            SortMessageKeys(order.keys);
            if (!transaction) {
                transaction = std::make_unique<SQLite3Transaction>(dm.targetDb);
                if (!SqlOk(transaction->BeginResult()) ||
                    !PrepareOrLog(dm.targetDb, "UPDATE ZWAMESSAGE SET ZSORT = ? WHERE Z_PK = ?", kName, update)) {
                    FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! cannot reorder messages",
                                   dm.targetDb.GetErrorMessage().c_str());
                    return ResultCode::kInsertFailed;
                }
            }
            int64_t sort = 0;
            for (const SortKey& key : order.keys) {
                update.Reset();
                if (!SqlOk(update.BindInt64(1, ++sort)) || !SqlOk(update.BindInt64(2, key.pk)) ||
                    update.Next() != StepOutcome::kEnd) {
                    FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! cannot reorder message %lld",
                                   dm.targetDb.GetErrorMessage().c_str(), static_cast<long long>(key.pk));
                    return ResultCode::kInsertFailed;
                }
            }
            order.lastSort = sort;
        }
        // The app numbers its next message of the chat from the counter: one
        // past the largest sort key, as in its own stores.
        chat.messageCounter = order.lastSort + 1;
        chat.lastMessage = order.keys.back().pk;
        newest_message_date_[&chat] = _ToCoreDataTime(order.keys.back().time);
        std::vector<SortKey>().swap(order.keys);
    }
    update.Finalize();
    if (transaction && !SqlOk(transaction->Commit())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! COMMIT failed",
                       dm.targetDb.GetErrorMessage().c_str());
        return ResultCode::kInsertFailed;
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosConvertAlgorithm::ConvertMessageDataItem() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAMESSAGEDATAITEM", kConvertDataItem);
    if (uint32_t rc = writer.Begin()) return rc;
    const std::vector<const char*>& columns = DataItemColumns();
    TableCells row(kItemColumnCount);
    for (const std::shared_ptr<Msg>& message : pending_data_items) {
        const Msg& msg = *message;
        row.Clear();
        row.SetInt(kItemEnt, 10);
        row.SetInt(kItemOpt, 1);
        row.SetInt(kItemType, 0);
        row.SetInt(kItemMessage, msg.sourceId);
        row.SetText(kItemChatJid, "p1");
        row.SetTextRef(kItemContent1, msg.text);
        row.SetTextRef(kItemMatchedText, msg.text);
        row.SetText(kItemSectionId, _GetSectionId(msg.receivedTime));
        row.SetTextRef(kItemSummary, msg.media.name);
        auto thumbnail = dm.thumbnailMap.find(WhatsappDataManager::ThumbnailKey(msg.chatJid, msg.fromMe, msg.keyId));
        if (thumbnail != dm.thumbnailMap.end()) {
            row.SetTextRef(kItemThumbnailPath, thumbnail->second.ios_path);
            row.SetTextRef(kItemTitle, msg.media.caption);
        }
        if (uint32_t rc = writer.Insert(columns, row)) return rc;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    _RecordMax("WAMessageDataItem",
               static_cast<int64_t>(dm.entityMap["WAMessageDataItem"].Z_MAX) + writer.RowsInserted(), false);
    pending_data_items.clear();
    return ResultCode::kSuccess;
}

uint32_t WhatsappIosConvertAlgorithm::ConvertMediaItem() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.targetDb, "ZWAMEDIAITEM", kConvertMediaItem);
    if (uint32_t rc = writer.Begin()) return rc;
    const std::vector<const char*>& columns = MediaColumns();
    TableCells row(kMediaColumnCount);
    // The files of this batch's items join the list right away and leave it
    // again unless their rows become final. (A list of the batch's own, moved
    // over at the end, costs one large free per batch, and each large free
    // makes the heap sweep every small block freed before it.)
    struct Unlist {
        std::vector<IosMediaFile>& files;
        const size_t keep;
        bool final = false;
        ~Unlist() {
            if (!final) files.erase(files.begin() + static_cast<std::ptrdiff_t>(keep), files.end());
        }
    } unlist{media_files, media_files.size()};
    std::vector<IosMediaFile>& files = media_files;

    for (auto& entry : pending_media_items) {
        Msg& msg = *entry.second;
        MsgMedia& media = msg.media;
        row.Clear();
        SetNewMediaCells(row, entry.first);
        row.SetInt(kMediaFileSize, media.fileSize > 0 ? media.fileSize : 0);
        row.SetInt(kMediaOrigin, media.origin);
        row.SetInt(kMediaMovieDuration, media.duration > 0 ? media.duration : 0);
        row.SetInt(kMediaMessage, media.aux);
        row.SetDouble(kMediaLatitude, media.latitude);
        row.SetDouble(kMediaLongitude, media.longitude);

        auto asKind8 = [&]() {
            if (!media.mimeType.empty()) row.SetTextRef(kMediaVCardString, media.mimeType);
            if (!media.hash.empty()) row.SetTextRef(kMediaVCardName, media.hash);
        };
        auto asKind7 = [&]() {
            if (!media.name.empty())
                row.SetTextRef(kMediaAuthorName, media.name);
            else if (!media.caption.empty())
                row.SetTextRef(kMediaAuthorName, media.caption);
        };
        switch (media.mediaKind) {
        case 3:
            row.SetText(kMediaVCardName, _GetVCardNames(media.data));
            row.SetTextRef(kMediaVCardString, media.data);
            break;
        case 4: {
            const std::string cards = _ExtractVCards(media.rawData);
            row.SetText(kMediaVCardName, media.name + _GetVCardNames(cards));
            row.SetText(kMediaVCardString, cards);
            row.SetInt(kMediaMovieDuration, _GetVCardCount(cards));
            break;
        }
        case 5:
            row.SetTextRef(kMediaVCardName, media.name);
            break;
        case 6:
            if (!media.caption.empty()) row.SetTextRef(kMediaTitle, media.caption);
            row.SetInt(kMediaOrigin, 1);
            break;
        case 7:
            // A document: its name, and its MIME type and hash as other files keep them.
            asKind7();
            asKind8();
            break;
        case 9:
            asKind7();
            asKind8();
            break;
        case 10:
            row.SetInt(kMediaMovieDuration, msg.fromMe);
            row.SetTextRef(kMediaTitle, media.name);
            row.SetTextRef(kMediaVCardName, msg.chatJid);
            if (!msg.partyJid.empty() && msg.chatJid.find(kGroupJidSuffix) != std::string::npos)
                row.SetTextRef(kMediaVCardString, msg.partyJid);
            break;
        default:
            asKind8();
            break;
        }

        _FillMediaMetadata(msg, media);
        if (!media.metadata.empty()) row.SetBlob(kMediaMetadata, media.metadata);
        if (IosMessageRules::CaptionInTitle(msg.kind, media.mediaKind) && !media.caption.empty())
            row.SetTextRef(kMediaTitle, media.caption);

        // Paths built from store data (the chat JID, the file's name) must stay
        // inside the app's domain on the device and under the Android media root.
        if (!media.localPath.empty()) {
            const std::string devicePath = kIosMessageFolder + media.localPath;
            if (!IsSafeRelativePath(devicePath)) {
                FW_LOG_AS(kConvertMediaItem, LogLevel::kWarning, "Skip unsafe media path {%s} of message {%s}",
                          media.localPath.c_str(), msg.keyId.c_str());
            } else {
                row.SetTextRef(kMediaLocalPath, media.localPath);
                if (!media.filePath.empty() && !IsSafeRelativePath(media.filePath))
                    FW_LOG_AS(kConvertMediaItem, LogLevel::kWarning,
                              "Skip unsafe Android media path {%s} of message {%s}", media.filePath.c_str(),
                              msg.keyId.c_str());
                else
                    files.push_back({media.filePath, std::string(), devicePath});
            }
        }
        auto thumbnail = dm.thumbnailMap.find(WhatsappDataManager::ThumbnailKey(msg.chatJid, msg.fromMe, msg.keyId));
        if (thumbnail != dm.thumbnailMap.end()) {
            const std::string devicePath = kIosMessageFolder + thumbnail->second.ios_path;
            if (!IsSafeRelativePath(devicePath)) {
                FW_LOG_AS(kConvertMediaItem, LogLevel::kWarning, "Skip unsafe thumbnail path {%s} of message {%s}",
                          thumbnail->second.ios_path.c_str(), msg.keyId.c_str());
            } else {
                row.SetTextRef(kMediaXmppThumbPath, thumbnail->second.ios_path);
                files.push_back({thumbnail->second.an_device_path, thumbnail->second.local_path, devicePath});
            }
        }
        if (!media.url.empty()) row.SetTextRef(kMediaUrl, media.url);
        if (!media.mediaKey.empty()) row.SetBlob(kMediaKey, media.mediaKey);

        if (writer.Insert(columns, row) != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kConvertMediaItem, LogLevel::kError, "Sqlite error message:{%s} !!! Insert failed![%d]",
                           dm.targetDb.GetErrorMessage().c_str(), entry.first);
            return ResultCode::kInsertFailed;
        }
    }
    if (uint32_t rc = writer.Commit()) return rc;
    unlist.final = true;
    _RecordMax("WAMediaItem", static_cast<int64_t>(dm.entityMap["WAMediaItem"].Z_MAX) + writer.RowsInserted(),
               false);
    pending_media_items.clear();
    return ResultCode::kSuccess;
}
