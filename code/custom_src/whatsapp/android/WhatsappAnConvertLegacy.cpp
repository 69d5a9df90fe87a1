// The legacy pass over a batch: each message's row of the legacy "messages"
// table is assembled, and on the way each media message gets its Android media
// path and name and its file is added to the list for the host.
//
// The assembled row is not stored: the store keeps its history in the newer
// tables only ("message" and its detail tables), so the phone never sees each
// message twice. What later steps need of the pass is on the message record
// (file_path, media_name) and in the media list.
#include <algorithm>
#include <cctype>
#include <utility>

#include "common/BackupLookup.h"
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/TextEncoding.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/android/AnTextRules.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

namespace {

// A number outside the 32-bit range becomes 0 instead of being cut to its low bits: "3000000000"
// gives 0, not a negative count.
int32_t ParseInt32OrZero(const std::string& text) {
    const int64_t value = ParseInt64OrZero(text);
    return (value < INT32_MIN || value > INT32_MAX) ? 0 : static_cast<int32_t>(value);
}

}  // namespace

// Handles one message of the pass: the first call sets the media path on the message, the second
// reads it to list the file, so they cannot change places. The address of chatJid is kept in
// media_restore_places_, so the caller's string must stay alive and in place until the list has
// been sorted and built.
void WhatsappAnConvertAlgorithm::_ListMessageMedia(const std::string& chatJid, uint32_t index, const Chat& chat,
                                                   Msg& msg) {
    // Hidden chats are left out by the caller: the message writer leaves them
    // out, so their files are not wanted.
    _ApplyLegacyRowEffects(chat, msg);
    _AddMessageMediaRestore(msg);
    // Keeps the two lists at the same length. If a pair was just added, the resize appends its
    // chat and index; if the message listed no file, it does nothing.
    media_restore_places_.resize(media_restore.size(), {&chatJid, index});
}

// Sorts the entries from position from to the end by chat JID and then by index within the chat;
// earlier entries stay put. Pairs and places are rearranged together, since position i of one
// describes position i of the other.
void WhatsappAnConvertAlgorithm::OrderMediaRestoreSince(size_t from) {
    // There is nothing to sort when no entry was added. Lists of different lengths cannot be
    // matched up, so the order is then left as it is.
    if (from >= media_restore.size() || media_restore_places_.size() != media_restore.size()) return;
    // Each batch's pass lists chat by chat, so only entries of different
    // batches stand out of that order: a chat's entries keep their order.
    std::vector<size_t> order(media_restore.size() - from);
    // The sort works on positions, not on the pairs: with from = 2 and five entries in the list,
    // order starts as 2, 3, 4.
    for (size_t i = 0; i < order.size(); ++i) order[i] = from + i;
    // The sort is stable, so entries with equal JID and index keep the order in which they were
    // listed.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const auto& x = media_restore_places_[a];
        const auto& y = media_restore_places_[b];
        // The JID texts are compared, not the pointers, whose order would say nothing about the
        // chats.
        const int jids = x.first->compare(*y.first);
        return jids != 0 ? jids < 0 : x.second < y.second;
    });
    // The sorted entries are gathered in separate vectors first. Moving them directly within the
    // list would overwrite entries that have not been taken yet.
    std::vector<MediaRestorePair> pairs;
    std::vector<std::pair<const std::string*, uint32_t>> places;
    pairs.reserve(order.size());
    places.reserve(order.size());
    for (size_t i : order) {
        pairs.push_back(std::move(media_restore[i]));
        places.push_back(media_restore_places_[i]);
    }
    std::move(pairs.begin(), pairs.end(), media_restore.begin() + static_cast<std::ptrdiff_t>(from));
    std::copy(places.begin(), places.end(), media_restore_places_.begin() + static_cast<std::ptrdiff_t>(from));
}

// Does what building the row would do besides filling it: it sets the media path and looks up the
// same templates, but builds no row and no blobs. A change to the conditions in
// _FillLegacyRowByKind or the helpers it calls has to be repeated here, or the two fall out of
// step.
void WhatsappAnConvertAlgorithm::_ApplyLegacyRowEffects(const Chat& chat, Msg& msg) {
    // The same branches as the row's assembly takes, down to each template lookup.
    const auto multcard = [this] { _Template("multcard", 49); };
    switch (msg.kind) {
    case 1:
        // The path is set even when there is no local file. It is then empty, and the template for
        // a file not downloaded is looked up, as in _FillMediaRow.
        if (_LegacyRowSetsMediaPath(msg)) {
            _SetLegacyMediaPath(msg);
            if (!msg.media.localPath.empty())
                _Template("media_new", 999);
            else
                _Template("undownload", 910);
        } else if ((msg.media.mediaKind == 3 || msg.media.mediaKind == 4) && msg.media.duration > 0) {
            multcard();
        }
        break;
    case 7:
    case 24:
        multcard();
        break;
    // Follows _FillAddedParticipantsRow: the template is needed only if names follow the
    // semicolon. "a;b,c" looks it up, "a;" and "a" do not.
    case 9: {
        const size_t semicolon = msg.text.find(';');
        if (semicolon != std::string::npos && semicolon + 1 != msg.text.size() &&
            !SplitString(msg.text.substr(semicolon + 1), ",").empty())
            multcard();
        break;
    }
    case 10:
    case 22:
        if (!msg.memberJid.empty()) multcard();
        break;
    default:
        break;
    }
    // Stands for the template lookup in _FillBroadcastRow, which happens only for kind 3 and only
    // when the list is found.
    if (chat.isBroadcast && msg.kind == 3 && data_manager->FindGroup(msg.chatJid, false)) _Template("broadcast", 49);
}

// True for exactly those media kinds that _FillLegacyRowByMediaKind passes to _FillMediaRow. Kinds
// 3 to 6, the contacts and locations, have no file path to set. A kind added in one place must be
// added in the other.
bool WhatsappAnConvertAlgorithm::_LegacyRowSetsMediaPath(const Msg& msg) {
    if (msg.kind != 1) return false;
    switch (msg.media.mediaKind) {
    case 0:
    case 1:
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        return true;
    default:
        return false;
    }
}

// Assembles the row in layers: general values first, then those of the message kind, of a
// broadcast chat and of a link preview. Later layers set some columns again, so the order decides
// which value remains. The message is not const because _FillMediaRow stores the path and name on
// it.
SQLite3Row WhatsappAnConvertAlgorithm::_BuildLegacyRow(const Chat& chat, Msg& msg) {
    const auto& media = msg.media;
    SQLite3Row row;
    row.SetText("key_remote_jid", msg.chatJid);
    row.SetInt64("key_from_me", msg.fromMe);
    row.SetText("key_id", msg.keyId);
    row.SetInt64("status", msg.status);
    row.SetInt64("needs_push", 0);
    row.SetInt64("timestamp", msg.receivedTime);
    row.SetInt64("received_timestamp", msg.receivedTime);
    row.SetInt64("receipt_server_timestamp", msg.receivedTime);
    row.SetInt64("receipt_device_timestamp", msg.receivedTime);
    row.SetInt64("starred", msg.starred);
    row.SetInt64("forwarded", msg.metadataFlag ? 1 : 0);
    row.SetText("media_url", media.url);
    row.SetInt64("media_duration", media.duration);
    row.SetInt64("origin", media.origin);
    row.SetDouble("latitude", media.latitude);
    row.SetDouble("longitude", media.longitude);
    row.SetText("mentioned_jids", media.metadataText);
    row.SetText("data", msg.text);
    // Not all kinds fill these columns, so they start as NULL and are present in the row whatever
    // the kind.
    for (const char* column : {"recipient_count", "media_wa_type", "media_size", "media_name", "media_hash",
                               "raw_data", "media_mime_type", "thumb_image"})
        row.SetNull(column);
    if (media.name.empty())
        row.SetNull("media_caption");
    else
        row.SetText("media_caption", media.caption);
    row.SetInt64("send_timestamp", msg.fromMe == 0 ? msg.receivedTime : 0);
    // The sender is named only for messages received in a group, with memberJid taken before
    // toJid. If both are empty the column is NULL.
    if (chat.isGroup && msg.fromMe == 0 && !(msg.memberJid.empty() && msg.toJid.empty()))
        row.SetText("remote_resource", msg.memberJid.empty() ? msg.toJid : msg.memberJid);
    else
        row.SetNull("remote_resource");
    row.SetInt64("quoted_row_id", (chat.isBroadcast || msg.quotedKeyId.empty()) ? 0 : msg.quotedRowId);

    // The broadcast step has to follow the kind step, since both set key_from_me and
    // remote_resource and the broadcast values are to remain.
    _FillLegacyRowByKind(row, msg, chat.subject);
    if (chat.isBroadcast) _FillBroadcastRow(row, msg);
    _FillPreviewFields(row, msg);
    return row;
}

// Fills the columns that depend on the message kind. For kind 1 media_size is the file's size; for
// most other kinds it carries a number chosen by the kind.
void WhatsappAnConvertAlgorithm::_FillLegacyRowByKind(SQLite3Row& row, Msg& msg, const std::string& subject) {
    const int32_t kind = msg.kind;
    row.SetInt64("media_wa_type", 0);
    row.SetInt64("media_size", 0);
    // Only kinds 0 and 1 keep the message's own direction; the others are marked as sent, whatever
    // fromMe says.
    row.SetInt64("key_from_me", (kind == 0 || kind == 1) ? msg.fromMe : 1);
    auto size = [&row](int64_t value) { row.SetInt64("media_size", value); };
    // Packs texts into thumb_image by way of the "multcard" template. Without the template the
    // column stays NULL and the rest of the row is still filled.
    auto list = [&](const std::vector<std::string>& texts) {
        if (const auto* templ = _Template("multcard", 49)) row.SetBlob("thumb_image", _BuildStringListBlob(*templ, texts));
    };
    switch (kind) {
    case 0:
        if (!msg.media.url.empty()) {
            row.SetText("media_mime_type", msg.media.mimeType);
            row.SetText("media_name", msg.summary);
            row.SetInt64("media_duration", 0);
        }
        row.SetText("data", msg.text);
        break;
    case 1:
        row.SetText("media_caption", msg.media.caption);
        size(msg.media.fileSize);
        _FillLegacyRowByMediaKind(row, msg);
        break;
    case 2:
        size(19);
        row.SetText("remote_resource", std::string());
        break;
    case 3: size(9); break;
    case 4: size(4); break;
    case 5:
        row.SetText("remote_resource", msg.memberJid);
        size(7);
        break;
    case 6:
        // A message of kind 6 without text falls back to the chat's current subject.
        row.SetText("data", msg.text.empty() ? subject : msg.text);
        size(11);
        break;
    case 7:
        list({msg.toJid});
        size(15);
        break;
    case 8: size(6); break;
    case 9:
        // The semicolon decides the case: "a;b,c" is handled as a list of added participants and
        // gets 12, while a text without one gets 4.
        if (msg.text.find(';') != std::string::npos) {
            _FillAddedParticipantsRow(row, msg);
            size(12);
        } else {
            size(4);
        }
        break;
    case 10:
        _FillSingleParticipantRow(row, msg);
        size(14);
        break;
    case 11:
        if (msg.memberJid.empty()) row.SetText("remote_resource", msg.toJid);
        size(5);
        break;
    case 12:
        size(1);
        row.SetText("data", msg.text);
        break;
    case 13:
        row.SetText("media_caption", msg.chatJid);
        row.SetText("media_name", msg.text);
        size(28);
        break;
    case 14:
        row.SetBlob("thumb_image", _BuildJavaStringBlob(msg.text));
        size(10);
        break;
    case 15:
    case 16:
        // Missed calls: their "missed_call_logs" rows point at the newer
        // "message" row, written with it (ConvertMsgEx).
        row.SetInt64("media_wa_type", 10);
        break;
    case 17: row.SetInt64("media_wa_type", 11); break;
    case 18:
    case 19:
    case 20:
        if (!msg.text.empty()) row.SetText("media_name", msg.text);
        size(kind == 18 ? 46 : kind == 19 ? 47 : 50);
        break;
    case 21: size(27); break;
    case 22:
        if (!msg.memberJid.empty()) list({msg.memberJid});
        size(20);
        break;
    case 23: size(8); break;
    case 24:
        list({msg.toJid});
        size(16);
        break;
    case 25: size(29); break;
    case 26: size(56); break;
    case 28: size(67); break;
    case 29: size(69); break;
    case 30: size(18); break;
    case 31: size(32); break;
    case 32: size(31); break;
    case 33: size(30); break;
    case 34:
    case 35:
        size(70);
        row.SetText("media_caption", kind == 34 ? "video" : "audio");
        break;
    case 36: size(21); break;
    default: break;  // 27 and kinds not recognised
    }
}

// Sets media_wa_type and the columns that go with the media kind. Kinds with a file go through
// _FillMediaRow first, because it may fill in media.name, which is read afterwards.
void WhatsappAnConvertAlgorithm::_FillLegacyRowByMediaKind(SQLite3Row& row, Msg& msg) {
    auto& media = msg.media;
    auto waType = [&row](int64_t type) { row.SetInt64("media_wa_type", type); };
    switch (media.mediaKind) {
    case 0:
    case 1:
    case 2:
        // After this call an empty name has been replaced by the Android path if there is a local
        // file, so media_name below receives that path.
        _FillMediaRow(row, msg);
        row.SetText("media_name", media.name);
        row.SetText("media_mime_type", media.mimeType);
        // Kinds 0, 1 and 2 become types 1, 2 and 3.
        waType(media.mediaKind + 1);
        break;
    case 3:
        waType(4);
        _FillContactRow(row, msg);
        break;
    case 4:
        _FillContactRow(row, msg);
        waType(14);
        break;
    case 5:
        row.SetText("media_mime_type", media.mimeType);
        row.SetText("media_name", media.hash);
        row.SetInt64("media_duration", 0);
        waType(5);
        break;
    case 6:
        _FillLiveLocationRow(row, msg);
        waType(16);
        break;
    case 7:
        _FillMediaRow(row, msg);
        row.SetText("media_caption", media.name);
        row.SetText("media_mime_type", media.mimeType);
        waType(9);
        // The name is empty here only when the message has neither a name nor a local file;
        // media_name then stays NULL.
        if (!media.name.empty()) row.SetText("media_name", media.name);
        break;
    case 8:
    case 9:
    case 10:
    case 11:
        _FillMediaRow(row, msg);
        row.SetText("media_mime_type", media.mimeType);
        // Kind 8 becomes type 13, 9 becomes 20, 10 becomes 15 and 11 becomes 23.
        waType(media.mediaKind == 8 ? 13 : media.mediaKind == 9 ? 20 : media.mediaKind == 10 ? 15 : 23);
        break;
    default:
        break;
    }
}

// Overrides columns for a broadcast chat. When the list is not found, the row is still marked as
// sent with zero recipients, and the other columns stay as the kind step left them.
void WhatsappAnConvertAlgorithm::_FillBroadcastRow(SQLite3Row& row, const Msg& msg) {
    row.SetInt64("key_from_me", 1);
    row.SetInt64("recipient_count", 0);
    auto list = data_manager->FindGroup(msg.chatJid, false);
    if (!list) return;
    const auto& participants = list->members;
    if (msg.kind == 0 || msg.kind == 1) {
        std::string joined;
        for (const auto& participant : participants) {
            if (!joined.empty()) joined += ",";
            joined += participant.first;
        }
        row.SetText("remote_resource", joined);
        row.SetInt64("needs_push", 0);
    }
    if (msg.kind == 3) {
        // The text holds how many of the list's members the message reached.
        const int32_t n = ParseInt32OrZero(msg.text);
        std::map<std::string, int32_t> taken;
        // With five members, "3" takes the first three in key order and "0" takes one. A negative
        // number, or one of five and more, takes all five. Which members were reached is not known
        // here, only how many.
        if (n >= 0 && static_cast<size_t>(n) < participants.size()) {
            const size_t want = n == 0 ? 1 : static_cast<size_t>(n);
            for (const auto& participant : participants) {
                if (taken.size() == want) break;
                taken.insert(participant);
            }
        } else {
            taken = participants;
        }
        if (const auto* templ = _Template("broadcast", 49))
            row.SetBlob("thumb_image", _BuildBroadcastBlob(*templ, taken));
        // Undoes the value set at the top of the method: a kind 3 row counts as not sent by the
        // owner and carries the number of members taken.
        row.SetInt64("key_from_me", 0);
        row.SetInt64("recipient_count", static_cast<int64_t>(taken.size()));
    }
}

// Adjusts a text message that carries a link. If the text itself shows no URL, the link is put on
// a line of its own in front, so that it is not lost from the row.
void WhatsappAnConvertAlgorithm::_FillPreviewFields(SQLite3Row& row, const Msg& msg) {
    // The link-preview thumbnail of the backup would only fill raw_data of the
    // row, which is not stored; it is not read.
    if (msg.kind != 0 || msg.media.url.empty()) return;
    if (msg.fromMe == 0) row.SetInt64("status", 0);
    // With neither caption nor name there is no preview to speak of, and the text stays as it is.
    if (msg.media.caption.empty() && msg.media.name.empty()) return;
    std::u16string text = Utf8ToUtf16SkipInvalid(msg.text);
    // Only the first 4096 UTF-16 units are searched. A URL that appears later counts as absent,
    // and the link is then put in front as well.
    if (text.size() > 4096) text.resize(4096);
    if (!_ContainsUrl(text)) row.SetText("data", msg.media.url + "\n" + msg.text);
}

bool WhatsappAnConvertAlgorithm::_ContainsUrl(const std::u16string& text) { return AnTextRules::ContainsUrl(text); }

// Stores the Android path on the message, where _AddMessageMediaRestore finds it, and uses it as
// the name only if there is none. It may run twice on one message, since the path does not depend
// on either field it writes.
std::string WhatsappAnConvertAlgorithm::_SetLegacyMediaPath(Msg& msg) {
    std::string path = _GetAnMediaPath(msg);
    msg.media.filePath = path;
    if (msg.media.name.empty()) msg.media.name = path;
    return path;
}

// Common part of the kinds that have a file. A message with a local path gets a thumbnail blob
// that includes the new path; one without gets the blob for a file not downloaded. If the template
// is missing, thumb_image stays NULL.
void WhatsappAnConvertAlgorithm::_FillMediaRow(SQLite3Row& row, Msg& msg) {
    auto& media = msg.media;
    const std::string path = _SetLegacyMediaPath(msg);
    row.SetText("media_hash", media.hash);
    if (!media.localPath.empty()) {
        if (const auto* templ = _Template("media_new", 999))
            row.SetBlob("thumb_image", _BuildMediaThumbBlob(*templ, path, msg));
    } else if (const auto* templ = _Template("undownload", 910)) {
        row.SetBlob("thumb_image", _BuildUndownloadedThumbBlob(*templ, msg));
    }
}

// For contacts, duration tells the two forms apart: zero or less puts the card text, held in
// mimeType, into data, while a positive value packs the contacts into raw_data.
void WhatsappAnConvertAlgorithm::_FillContactRow(SQLite3Row& row, const Msg& msg) {
    row.SetText("media_name", _GetFirstContactName(msg.media.hash));
    if (msg.media.duration <= 0)
        row.SetText("data", msg.media.mimeType);
    else if (const auto* templ = _Template("multcard", 49))
        row.SetBlob("raw_data", _BuildContactListBlob(*templ, msg));
}

// Splits a text such as "a;b,c": "a" goes to remote_resource, and "b" and "c" go into the blob.
// With nothing after the semicolon, neither column is touched.
void WhatsappAnConvertAlgorithm::_FillAddedParticipantsRow(SQLite3Row& row, const Msg& msg) {
    const size_t semicolon = msg.text.find(';');
    if (semicolon == std::string::npos || semicolon + 1 == msg.text.size()) return;
    row.SetText("remote_resource", msg.text.substr(0, semicolon));
    const std::vector<std::string> added = SplitString(msg.text.substr(semicolon + 1), ",");
    if (added.empty()) return;
    if (const auto* templ = _Template("multcard", 49)) row.SetBlob("thumb_image", _BuildStringListBlob(*templ, added));
}

// The member goes only into the blob. The remote_resource column takes the message text, or toJid
// when the text is empty.
void WhatsappAnConvertAlgorithm::_FillSingleParticipantRow(SQLite3Row& row, const Msg& msg) {
    if (!msg.memberJid.empty())
        if (const auto* templ = _Template("multcard", 49))
            row.SetBlob("thumb_image", _BuildStringListBlob(*templ, {msg.memberJid}));
    row.SetText("remote_resource", msg.text.empty() ? msg.toJid : msg.text);
}

// Reads the row as well as the message: timestamp and remote_resource must have been set by
// _BuildLegacyRow before this runs.
void WhatsappAnConvertAlgorithm::_FillLiveLocationRow(SQLite3Row& row, const Msg& msg) {
    const auto& media = msg.media;
    // urlDate holds the end of sharing in Apple time. The difference is in milliseconds and is
    // stored in seconds: an end 900000 ms after the timestamp gives a duration of 900.
    if (media.urlDate > 0)
        row.SetInt64("media_duration",
                     (AppleTimeToUnixMs(static_cast<double>(media.urlDate)) - row.GetInt64("timestamp")) / 1000);
    // For a live location the name field holds a number as text, which replaces the file size
    // written earlier.
    if (!media.name.empty()) row.SetInt64("media_size", ParseInt64OrZero(media.name));
    if (row.GetText("remote_resource").find(kGroupJidSuffix) != std::string::npos)
        row.SetText("remote_resource", std::string());
}

// Relies on filePath having been set by _SetLegacyMediaPath; an empty one means the message has no
// file to copy.
void WhatsappAnConvertAlgorithm::_AddMessageMediaRestore(const Msg& msg) {
    if (msg.media.filePath.empty()) return;
    _AddMediaRestorePair(_GetBackupMediaFile(msg), msg.media.filePath);
}

// Finds the backup file behind a message's local path through the manifest. An empty result means
// there is nothing to copy and is not treated as an error, so one missing file does not end the
// conversion.
std::string WhatsappAnConvertAlgorithm::_GetBackupMediaFile(const Msg& msg) {
    const auto& media = msg.media;
    std::string local;
    if (media.localPath.empty() || msg.dateText.empty() || media.localPath.find('/') == std::string::npos)
        return local;
    SQLite3Wrapper& manifest = data_manager->manifestDb;
    // Once a lookup has failed, manifest_failed_ turns off all later ones, which also keeps the
    // error from being logged for each remaining file.
    if (!manifest.IsOpen() || manifest_failed_) return local;
    if (GetFileIdByRelativePath(manifest, manifest_lookup_, media.localPath, data_manager->sourceFolder,
                                backup_path_prefix, data_manager->backupLayout, &local) != ResultCode::kSuccess) {
        // A failed lookup may have left a partial path behind, which must not be taken for a file.
        // The stop is tested before the flag is set, so that a stop is not recorded as a broken
        // manifest.
        local.clear();
        // A lookup a stop broke off: the conversion ends with the stop.
        if (RunState::StopRequested()) return local;
        // A manifest that cannot answer once cannot answer for the next file either.
        manifest_failed_ = true;
        FW_LOG_FAIL_AS("WhatsappAnConvertAlgorithm::_GetBackupMediaFile", LogLevel::kError,
                       "Manifest lookups failed, no further media files are looked up.");
        local.clear();
    }
    return local;
}

// Adds a pair of source file and device path, or nothing if either is unusable. _ListMessageMedia
// notices an addition by the list's new length.
void WhatsappAnConvertAlgorithm::_AddMediaRestorePair(const std::string& localPath, const std::string& mediaPath) {
    // A path ending in a separator names a folder, not a file to copy.
    if (localPath.empty() || localPath.back() == '\\' || localPath.back() == '/') return;
    // The device path is built from store values: it must stay under the media root.
    if (!IsSafeRelativePath(mediaPath)) {
        FW_LOG_AS("WhatsappAnConvertAlgorithm::_AddMediaRestorePair", LogLevel::kWarning,
                  "Media path leaves the media root, not copied: %s", mediaPath.c_str());
        return;
    }
    std::filesystem::path file;
    std::error_code ec;
    // The error code overload makes a missing or unreadable file return false instead of throwing,
    // and the pair is then left out silently.
    if (!TryMakeFsPath(localPath, file) || !std::filesystem::is_regular_file(file, ec)) return;
    // The check above covers the relative part only, and media_root is joined as it stands: no
    // separator is added, so it must bring its own if one is needed.
    media_restore.push_back({localPath, media_root + mediaPath});
}
