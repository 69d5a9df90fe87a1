// The iOS LINE writer: writes Line.sqlite (chats, users, groups, chat
// members, messages with their content metadata, the Core Data bookkeeping),
// UnifiedGroup.sqlite (every group and room with its members) and the
// attachment map from a filled LineData::Store.
//
// Keys: a chat's Z_PK is its local_id, a user's its local_id (the same in
// both stores), a ZGROUP row's its local_id, a message's its id; the group
// store numbers its groups and rooms 1, 2, ... in id order.
//
// Each table step is one transaction of its own: it commits all its rows or,
// on a failure, none, and its code ends the conversion.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"
#include "custom_src/line/LineAttachmentMapWriter.h"
#include "custom_src/line/LineDataConverter.h"
#include "custom_src/line/LineSchema.h"
#include "plist/KeyedArchive.h"
#include "plist/Plist.h"

struct LineEntityEntry {
    int32_t Z_ENT = 0;
    int32_t Z_SUPER = 0;
    int32_t Z_MAX = 0;
    std::string name;  // the Core Data entity name, Z_NAME of Z_PRIMARYKEY
};

class IosLineDataConverter : public LineDataConverter {
public:
    IosLineDataConverter(LineData::Store* store, const std::string& out_folder, ProgressHandle progress);
    ~IosLineDataConverter() override;

    // Creates both stores under working names (an earlier one at their place
    // gives way, on success, when it is a regular file; anything else there
    // gives 1300 and nothing is written). 0, 1300, 1301 or 1317.
    uint32_t Init() override;
    uint32_t Convert() override;

    // The positions of a ZMESSAGE row, in the byte order of the column names.
    enum MessageColumn : size_t {
        kZChat,
        kZContentMetadata,
        kZContentType,
        kZId,
        kZLatitude,
        kZLongitude,
        kZMessageType,
        kZReadCount,
        kZSender,
        kZSendStatus,
        kZText,
        kZTimestamp,
        kZEnt,
        kZOpt,
        kZPk,
        kMessageColumnCount
    };
    static const std::vector<const char*>& MessageColumns();

    // Unix milliseconds as a Core Data date (seconds since 2001-01-01).
    static double _ConvertTime(int64_t unixMs);
    // Chat type of the store records to ZCHAT.ZTYPE: 1 room, 2 group, 100 the
    // account's own chat, 0 every other.
    static int32_t _ConvertChatType(int32_t type);
    // content_type to ZCONTENTTYPE.
    static int32_t _ConvertContentType(int32_t contentType);

    // The content metadata of one message: fills ZCONTENTMETADATA and the
    // columns its kind keeps elsewhere (ZLATITUDE, ZLONGITUDE, ZTEXT,
    // ZCONTENTTYPE, ZSENDER). Throws Plist::Error when an archive cannot be written.
    void _ConvertContentMetadata(TableCells& row, const LineData::Msg& msg) const;

private:
    // The rows of one table step through the one table writer, committed
    // together or not at all.
    static uint32_t _WriteRows(TableWriter& writer, const std::vector<SQLite3Row>& rows);
    // The same for a table of many rows, written as they are filled: one row
    // of cells that name their columns, filled afresh for each row.
    class CellRows {
    public:
        // BEGIN on `writer`; its code is kept for Finish.
        CellRows(TableWriter& writer, std::vector<std::string> columns);
        // The row to fill next, every cell unset.
        TableCells& Next();
        // Inserts the row filled; false once this or an earlier step failed.
        bool Put();
        // COMMIT, or the code of the first failure (the rows are rolled back).
        uint32_t Finish();

    private:
        TableWriter& writer_;
        TableCells row_;
        uint32_t result_;
    };

    uint32_t _CreateDatabase();
    void _InitPrimaryKey();
    uint32_t _InitGroupDb();
    void _InitGroupPrimaryKey();
    // The two empty files that stand for the stores' "-wal" and "-shm" on the
    // device, made under working names; one that cannot be made is not listed.
    void _MakeEmptyLogs();

    uint32_t _ConvertChat();
    uint32_t _ConvertUser();
    uint32_t _ConvertGroup();
    uint32_t _ConvertMembers();
    uint32_t _ConMetaData();
    uint32_t _GenPrimaryKey();

    // The group store.
    uint32_t _ConvertExtraGroup();
    uint32_t _ConvetUnifiedGroupUser();
    uint32_t _ConvetUnifiedGroup();
    uint32_t _ConvertGroupMember();
    uint32_t _ConvertMetaData();
    uint32_t _GenGroupPrimaryKey();
    uint32_t _CreateGroupTrigger();
    void _BuildRoomName(const std::vector<std::string>& members, std::string& name) const;
    // The members of a group that have a user, the account and repeats left out.
    std::vector<int32_t> _MemberKeys(const LineData::Group& group) const;

    // Messages and attachments.
    uint32_t _ConvertMsg();
    std::string _GetMsgText(const LineData::Msg& msg) const;
    void _ConvertMessageAttachments(const LineData::Msg& msg, const LineData::Chat& chat);
    // Whether the chat's id is a single path component, remembered by its key.
    bool _IsFolderName(const LineData::Chat& chat);
    // Whether the chat's id goes into the attachment map as it is; asked after _IsFolderName.
    bool _IsPlainChatId(const LineData::Chat& chat);
    // What is known of a chat's folders (the chat's key is above 0).
    uint8_t& ChatFolderState(const LineData::Chat& chat);
    void _GenLineDatabaseIosFileInfo();
    uint32_t _ConvertAttachmentPath();
    // The user key of a sender; a sender the store does not know gets a user.
    int32_t _SenderKey(const std::string& mid);

    // Content metadata, by content type.
    void _ConvertTextMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertImageMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertVideoMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertAudioMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertStickerMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertContactMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertFileMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertLocationMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertChatEventMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertCallMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertHtmlMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertFlexMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertPostMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _ConvertRichMetadata(TableCells& row, const LineData::Msg& msg) const;
    void _AddMentionMetadata(const LineData::Msg& msg, Plist::Dictionary& dict) const;
    void _AddReplyMetadata(const LineData::Msg& msg, Plist::Dictionary& dict) const;
    void _AddSystemMessageMetadata(TableCells& row, Plist::Dictionary& dict, const std::string& target,
                                   const std::string& typeName) const;
    Plist::Dictionary _GetLocArgs(const std::string& mid) const;

    std::string msg_db_path_;
    std::string group_db_path_;
    std::string attachment_map_path_;
    SQLite3Wrapper msg_db_;
    SQLite3Wrapper group_db_;
    std::map<std::string, LineEntityEntry> entities_;        // by table name
    std::map<std::string, LineEntityEntry> group_entities_;  // by entity name
    LineAttachmentMapWriter attachment_entries_;
    IosAttachmentEntry attachment_entry_;                    // the entry being put together
    // The account's id checked as a folder name: 1 yes, 0 no.
    static constexpr int8_t kFolderNameUnchecked = -1;
    int8_t account_folder_name_ = kFolderNameUnchecked;
    bool account_plain_ = false;  // whether its id goes into the map as it is, once checked
    // By chat key, what is known of the chat's folders: whether its id was
    // checked as a folder name and is one (and goes into the map as it is),
    // which of its folders the map lists.
    static constexpr uint8_t kFolderNameChecked = 1, kFolderName = 2, kAttachmentsListed = 4, kThumbnailsListed = 8,
                             kPlainName = 16;
    std::vector<uint8_t> chat_folders_;
    std::map<std::string, int32_t> chat_keys_;
    std::map<std::string, int32_t> user_keys_;
    std::map<std::string, int32_t> group_keys_;
    std::unordered_map<std::string, int32_t> sender_keys_;  // the senders met so far
    int32_t last_user_key_ = 0;
    LineSchemaList message_indexes_;  // made after the message rows
    mutable DictionaryArchive archive_;  // a message's content metadata, its buffers kept for the next
    bool empty_logs_ready_[2] = {false, false};  // "wal-empty", "shm-empty"
};
