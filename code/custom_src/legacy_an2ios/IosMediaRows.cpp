// The media-related rows of ChatStorage.sqlite (media items, link-preview data
// items, the metadata row) and the media list that tells the host which files
// go where in the iOS backup.

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/JsonHelpers.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"
#include "custom_src/whatsapp/android/AnMediaForms.h"
#include "custom_src/whatsapp/ios/IosMediaList.h"
#include "custom_src/whatsapp/ios/IosMessageRules.h"
#include "custom_src/whatsapp/ios/WhatsappIosMetadata.h"
#include "custom_src/whatsapp/paths/AnMediaBlob.h"

namespace {

// The metadata with the quoted message's fields 5, 6 and 7 after the whole of
// it, each with its real length: written into the blob's last byte they would
// turn its field 13 into another number and the quote into noise.
std::vector<char> MetadataWithQuote(const AnMessageRecord& record) {
    std::vector<char> bytes = record.mediaInfoRecord;
    // The quoted key decides for the whole quote: without it the sender and chat JIDs are left out
    // too.
    if (record.quotedKeyId.empty()) return bytes;
    // Each tag byte is the field number shifted left by three, plus 2 for a length-prefixed value:
    // 5 gives 0x2A, 6 gives 0x32 and 7 gives 0x3A. A new field number needs a new byte.
    AppendAnField(bytes, 0x2A, record.quotedKeyId);
    if (!record.quotedSenderJid.empty()) AppendAnField(bytes, 0x32, record.quotedSenderJid);
    if (!record.quotedChatJid.empty()) AppendAnField(bytes, 0x3A, record.quotedChatJid);
    return bytes;
}

// A thumbnail's iOS path beside its media: 36 characters of the media's file
// name, then ".thumb".
std::string ThumbnailPathBeside(const std::string& mediaPath) {
    const size_t slash = mediaPath.rfind('/');
    // The end is an offset into the whole path, not into the name. For "a/b/", a 36-character stem
    // and ".jpg" the slash is at 3 and the end is 4 + 36 = 40 of 44 characters, so the extension
    // is cut before ".thumb" goes on. A name of 36 characters or fewer is kept whole, extension
    // included.
    const size_t end = (slash == std::string::npos ? 0 : slash + 1) + 36;
    return (end >= mediaPath.size() ? mediaPath : mediaPath.substr(0, end)) + ".thumb";
}

// Fills one ZWAMEDIAITEM row and queues the files it names in context.mediaFiles for
// BuildMediaJson. Some columns are written first in general and then again by media kind, so the
// code relies on the later SetValue replacing the earlier one; moving a block can change the final
// value.
void FillMediaItem(DbOneLineData& row, const AnChatRecord& chat, const AnMessageRecord& record) {
    static const char* const kName = "GenerateIOSMediaItemDatabase";
    AnToIosContext& context = GetAnToIosContext();
    row.SetValue("Z_PK", record.mediaItemPk);
    row.SetValue("Z_ENT", 8);
    row.SetValue("Z_OPT", 1);
    row.SetValue("ZCLOUDSTATUS", 0);
    row.SetValue("ZFILESIZE", record.mediaSize >= 1 ? record.mediaSize : 0);
    row.SetValue("ZMEDIAORIGIN", record.origin);
    row.SetValue("ZMOVIEDURATION", record.mediaDuration >= 1 ? record.mediaDuration : 0);
    // The message key is the one GenerateIOSMessageDatabase puts in the record, so the message
    // rows have to be numbered before this runs.
    row.SetValue("ZMESSAGE", record.messagePk);
    row.SetValue("ZASPECTRATIO", 0.0);
    row.SetValue("ZHACCURACY", 0.0);
    row.SetValue("ZLATITUDE", record.latitude);
    row.SetValue("ZLONGITUDE", record.longitude);

    auto thumbnail = context.thumbnailMap.find(AnThumbnailKey(record));
    if (!record.mediaPath.empty()) {
        std::string name = record.mediaPath;
        if (record.mediaKind == 1 && !AnMediaForms::HasExtensionLikeName(name)) name += "mp3";
        const std::string relative = MakeIOSMediaRelativePath(name, chat.jid);
        // Paths made of store data (the chat JID, the file's name) must stay in
        // the app's domain on the device and below the Android media root.
        const std::string devicePath = kIosMessageFolder + relative;
        // An unsafe device path leaves the row without ZMEDIALOCALPATH, queues no media file and
        // gives the thumbnail no new path; the rest of the row is still filled.
        if (!IsSafeRelativePath(devicePath)) {
            FW_LOG_AS(kName, LogLevel::kWarning, "Skip unsafe media path {%s} of message {%s}", relative.c_str(),
                      record.keyId.c_str());
        } else {
            row.SetValue("ZMEDIALOCALPATH", relative);
            // An unsafe source path costs only the file entry: the row keeps its local path and
            // the thumbnail still gets its new one.
            if (!IsSafeRelativePath(record.mediaPath))
                FW_LOG_AS(kName, LogLevel::kWarning, "Skip unsafe Android media path {%s} of message {%s}",
                          record.mediaPath.c_str(), record.keyId.c_str());
            else
                context.mediaFiles.push_back({record.mediaPath, std::string(), devicePath});
            // This changes the shared map, so a later GenerateIOSMessageDataItemDatabase finds the
            // same path under this key. It must stay ahead of the thumbnail block, which would
            // otherwise store the old path.
            if (thumbnail != context.thumbnailMap.end()) thumbnail->second.iosPath = ThumbnailPathBeside(relative);
        }
    }
    // Not tied to a media path: if that was empty or refused, the entry is used with the iOS path
    // it already has.
    if (thumbnail != context.thumbnailMap.end()) {
        const std::string devicePath = kIosMessageFolder + thumbnail->second.iosPath;
        if (!IsSafeRelativePath(devicePath)) {
            FW_LOG_AS(kName, LogLevel::kWarning, "Skip unsafe thumbnail path {%s} of message {%s}",
                      thumbnail->second.iosPath.c_str(), record.keyId.c_str());
        } else {
            row.SetValue("ZXMPPTHUMBPATH", thumbnail->second.iosPath);
            context.mediaFiles.push_back({thumbnail->second.name, thumbnail->second.localPath, devicePath});
        }
    }
    if (!record.mediaUrl.empty()) row.SetValue("ZMEDIAURL", record.mediaUrl);
    if (record.mediaKind == 3) {
        row.SetValue("ZVCARDNAME", JoinVCardNames(record.vcardText));
        row.SetValue("ZVCARDSTRING", record.vcardText);
    } else if (record.mediaKind == 4) {
        // The blob is preferred and the list is the fallback. The same card text feeds the names,
        // the stored text and the count, which goes into ZMOVIEDURATION: three cards give 3 there
        // instead of a duration.
        const std::string cards = record.vcardBlob.empty() ? record.vcardList : ExtractVCards(record.vcardBlob);
        row.SetValue("ZVCARDNAME", record.mediaName + JoinVCardNames(cards));
        row.SetValue("ZVCARDSTRING", cards);
        row.SetValue("ZMOVIEDURATION", CountVcards(cards));
    } else if (!record.mediaMimeType.empty()) {
        row.SetValue("ZVCARDSTRING", record.mediaMimeType);
    }
    // Comes after the card branches, so a record with a hash ends with the hash in ZVCARDNAME in
    // place of the joined names; kinds 5 and 10 below write the column again.
    if (!record.mediaHash.empty()) row.SetValue("ZVCARDNAME", record.mediaHash);
    // For kinds 7 and 9 the name wins and the caption is used only when the name is empty; with
    // both empty the column stays unset.
    if ((record.mediaKind == 7 || record.mediaKind == 9) && !record.mediaName.empty())
        row.SetValue("ZAUTHORNAME", record.mediaName);
    else if ((record.mediaKind == 7 || record.mediaKind == 9) && !record.mediaCaption.empty())
        row.SetValue("ZAUTHORNAME", record.mediaCaption);
    if (record.mediaKind == 5) row.SetValue("ZVCARDNAME", record.mediaName);
    if (record.mediaKind == 6) row.SetValue("ZMEDIAORIGIN", 1);
    // A live location's caption too, as the class-based conversion keeps it.
    if (IosMessageRules::CaptionInTitle(record.kind, record.mediaKind) && !record.mediaCaption.empty())
        row.SetValue("ZTITLE", record.mediaCaption);
    // Kind 10 reuses the general columns: the duration becomes the direction, 1 when sent by the
    // owner, and the title is replaced even by an empty name. The sender goes in only when the
    // chat JID holds the group suffix.
    if (record.mediaKind == 10) {
        row.SetValue("ZMOVIEDURATION", record.fromMe ? 1 : 0);
        row.SetValue("ZTITLE", record.mediaName);
        row.SetValue("ZVCARDNAME", record.chatJid);
        if (!record.sender.jid.empty() && record.chatJid.find(kGroupJidSuffix) != std::string::npos)
            row.SetValue("ZVCARDSTRING", record.sender.jid);
    }
    if (!record.mediaKeyRecord.empty()) row.SetValue("ZMEDIAKEY", record.mediaKeyRecord);
    const std::vector<char> metadata = MetadataWithQuote(record);
    if (!metadata.empty()) row.SetValue("ZMETADATA", metadata);
}

// The output parameters are touched only by the copy at the end, so a stop or a failure before it
// leaves them as the caller passed them.
uint32_t BuildMediaJson(const char* name, bool business, char** mediaJson, int32_t* mediaJsonLen) {
    FW_LOG_AS(name, LogLevel::kFlow, "Enter...");
    AnToIosContext& context = GetAnToIosContext();
    // One source file is queued for two targets; without a device path for it neither entry is
    // made.
    if (!context.callHistoryDevicePath.empty()) {
        context.mediaFiles.push_back({context.callHistoryDevicePath, std::string(), "calls.log"});
        context.mediaFiles.push_back({context.callHistoryDevicePath, std::string(), "calls.backup.log"});
    }
    // Whatever is to be in the list must be queued in context.mediaFiles before the loop below
    // empties it.
    if (const uint32_t rc = GetAnAvatars(business)) return AnToIosFailed(name, rc);

    if (RunState::ShouldStop(name)) return ResultCode::kStopped;
    // The list of the class-based conversion, of the library's default JSON
    // form; only the WhatsApp list has its device paths normalised.
    std::vector<IosMediaFile> files;
    files.reserve(context.mediaFiles.size());
    for (AnMediaFileEntry& file : context.mediaFiles)
        files.push_back({std::move(file.anDevicePath), std::move(file.localPath), std::move(file.iosPath)});
    // The strings have been moved out, so the swap drops the hollow entries and frees the vector's
    // memory, which clear() would keep. A second call therefore cannot list the same media again.
    std::vector<AnMediaFileEntry>().swap(context.mediaFiles);
    const std::string text =
        BuildIosMediaListText(files, business ? kBusinessSharedDomain : kWhatsappSharedDomain, !business);
    if (RunState::ShouldStop(name)) return ResultCode::kStopped;
    if (!CopyTextToBuffer(text, mediaJson, mediaJsonLen)) return AnToIosFailed(name, ResultCode::kInsertFailed);
    FW_LOG_AS(name, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

}  // namespace

uint32_t GenerateIOSMediaItemDatabase(SQLite3Wrapper& db, int32_t count) {
    static const char* const kName = "GenerateIOSMediaItemDatabase";
    AnToIosContext& context = GetAnToIosContext();
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWAMEDIAITEM"]);
    // The count only sizes the reservation, and a negative one becomes 0; the rows come from the
    // context's chats.
    table.lines.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (const AnChatRecord& chat : context.chats) {
        for (const AnMessageRecord& record : chat.messages) {
            // A stop leaves before WriteToTable, so none of the gathered rows reach the table.
            if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
            if (record.mediaItemPk <= 0) continue;
            table.AddEmptyRows(1);
            FillMediaItem(table.lines.back(), chat, record);
        }
    }
    uint32_t rc = table.WriteToTable(db, true);
    if (rc == ResultCode::kSuccess) rc = UpdateIOSEntityMaxKey(db, "WAMediaItem", "ZWAMEDIAITEM");
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}

uint32_t GenerateIOSMessageDataItemDatabase(SQLite3Wrapper& db) {
    static const char* const kName = "GenerateIOSMessageDataItemDatabase";
    AnToIosContext& context = GetAnToIosContext();
    std::vector<AnMessageRecord> links;
    CollectAnLinkMessages(links);
    DbOneTableData table = ParsedIosTable(GetAnToIosContext().tableSql["ZWAMESSAGEDATAITEM"]);
    // One row per link, made at once, so links[i] and table.lines[i] stay in step.
    table.AddEmptyRows(static_cast<int32_t>(links.size()));
    for (size_t i = 0; i < links.size(); ++i) {
        const AnMessageRecord& record = links[i];
        DbOneLineData& row = table.lines[i];
        row.SetValue("Z_ENT", 10);
        row.SetValue("Z_OPT", 1);
        row.SetValue("ZTYPE", 0);
        row.SetValue("ZMESSAGE", record.messagePk);
        row.SetValue("ZCHATJID", "p1");
        row.SetValue("ZCONTENT1", record.data);
        row.SetValue("ZMATCHEDTEXT", record.data);
        row.SetValue("ZSECTIONID", FormatMediaSectionId(static_cast<uint64_t>(record.timestamp)));
        row.SetValue("ZSUMMARY", record.mediaName);
        auto thumbnail = context.thumbnailMap.find(AnThumbnailKey(record));
        // The map is only read here, so the path is the one FillMediaItem left if the media rows
        // were built first. Without an entry an empty string is written, not an unset column.
        row.SetValue("ZTHUMBNAILPATH", thumbnail == context.thumbnailMap.end() ? std::string()
                                                                               : thumbnail->second.iosPath);
        row.SetValue("ZTITLE", record.mediaCaption);
    }
    uint32_t rc = table.WriteToTable(db, true);
    if (rc == ResultCode::kSuccess) rc = UpdateIOSEntityMaxKey(db, "WAMessageDataItem", "ZWAMESSAGEDATAITEM");
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed(kName, rc);
}

uint32_t GenerateIOSMetadataDatabase(SQLite3Wrapper& db) {
    // The row the app checks before it opens a store: the store type and the
    // version hash of every entity of its data model, which these tables are.
    const uint32_t rc = WhatsappIosMetadata::WriteChatStorageRow(db, "GenerateIOSMetadataDatabase");
    return rc == ResultCode::kSuccess ? rc : AnToIosFailed("GenerateIOSMetadataDatabase", rc);
}

uint32_t GenerateIOSMediaJsonData(char** mediaJson, int32_t* mediaJsonLen) {
    return BuildMediaJson("GenerateIOSMediaJsonData", false, mediaJson, mediaJsonLen);
}

uint32_t GenerateBusinessIOSMediaJsonData(char** mediaJson, int32_t* mediaJsonLen) {
    return BuildMediaJson("GenerateBusinessIOSMediaJsonData", true, mediaJson, mediaJsonLen);
}
