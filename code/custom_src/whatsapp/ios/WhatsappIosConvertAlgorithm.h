// The writer of an iOS WhatsApp store: turns the data manager's chats, groups,
// members and message batches into the rows of a new ChatStorage.sqlite, with
// its Core Data bookkeeping (Z_METADATA, Z_PRIMARYKEY), the Business labels
// store, and the list of media files the host must copy onto the device.
//
// Per batch: ConvertGroupMember (first batch only), ConvertMsg,
// ConvertMessageDataItem, ConvertMediaItem. After the last batch: ConvertChat,
// ConvertGroup, ConvertMetadata, ConvertLabelsInfo, GenerateIOSMediaJson,
// ConvertPrimaryKey. Each step returns 0 or a result code and, on failure,
// leaves none of its rows behind.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ByteUtils.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/ios/IosMediaList.h"
#include "custom_src/whatsapp/ios/MessageOrder.h"

// A label linked to a labelled chat's proxy row in the Business labels store.
struct LabelProxyPair {
    int32_t label_id = 0;
    int32_t proxy_key = 0;
};

class WhatsappIosConvertAlgorithm {
public:
    using Msg = WhatsappDataStorage::WhatsappMsg;
    using MsgMedia = WhatsappDataStorage::WhatsappMsgMedia;
    using Chat = MiddleData::DataManager::Chat;

    // Chats, groups and members.
    uint32_t ConvertChat();
    uint32_t ConvertGroup();
    uint32_t ConvertGroupInfo();
    uint32_t ConvertGroupMember();
    uint32_t ConvertGroupHistoryMember();
    // Messages and their items.
    uint32_t ConvertMsg();
    uint32_t ConvertMessageDataItem();
    uint32_t ConvertMediaItem();
    // Store metadata and primary keys.
    uint32_t ConvertMetadata();
    uint32_t ConvertPrimaryKey();
    // Business labels store.
    uint32_t ConvertLabelsInfo();
    // Profile-picture rows and the media list into the data manager's output text.
    void GenerateIOSMediaJson();

    // Rules of the rows, public for their tests (the ones the legacy converter
    // shares are those of IosMessageRules).
    static int32_t _GetMessageType(int32_t kind, const MsgMedia& media);
    static int32_t _GetGroupEventType(const Msg& message, const MsgMedia& media);
    static int64_t _ConvertMessageStatus(int64_t status, bool fromMe, bool isGroup);
    // The time in the machine's local time zone through a strftime format;
    // empty when the platform cannot convert it.
    static std::string _FormatLocalTime(int64_t unixSeconds, const char* format);
    // "YYYY-MM" of the local time; empty when it cannot be converted.
    static std::string _GetSectionId(int64_t unixSeconds);
    static std::string _ExtractVCards(const std::vector<char>& bytes);
    static std::string _GetVCardNames(const std::string& text);
    static int32_t _GetVCardCount(const std::string& text);
    // Adds the quoted message's fields to the media record's metadata bytes.
    static void _FillMediaMetadata(const Msg& message, MsgMedia& media);

    bool group_members_written = false;
    int64_t apple_epoch_offset = 978307200;  // seconds from 1970-01-01 to 2001-01-01
    WhatsappDataManager* data_manager = nullptr;
    std::map<std::string, int64_t> broadcast_message_pks;           // key_id -> ZWAMESSAGE key
    // (media item key, message) in the order the keys were handed out, which is
    // ascending: a list serves, without a tree node per message of the batch.
    std::vector<std::pair<int32_t, std::shared_ptr<Msg>>> pending_media_items;
    std::vector<IosMediaFile> media_files;
    std::vector<std::shared_ptr<Msg>> pending_data_items;

    // Puts each chat's messages in the order of their times (then sort key,
    // then source row), across every batch: ZSORT, and the chat's last message,
    // counter and last-message date follow. Runs once, after the last batch.
    uint32_t FinishMessageOrder();

private:
    // The order of one written message within its chat.
    using SortKey = MessageSortKey;
    struct ChatOrder {
        std::vector<SortKey> keys;  // in the order written
        int64_t lastSort = 0;       // the largest ZSORT written
        bool outOfOrder = false;    // a message came before one written earlier
    };
    std::unordered_map<Chat*, ChatOrder> message_order_;
    // The newest message's Core Data date of each chat, once FinishMessageOrder ran.
    std::unordered_map<const Chat*, double> newest_message_date_;

    // A chat that gets a ZWACHATSESSION row; only its messages are written, so no
    // message points at a chat session that does not exist.
    static bool _IsWrittenChat(const Chat& chat) { return chat.convert && chat.number > 0; }
    std::shared_ptr<Chat> _FindWrittenChat(const std::string& jid, bool logMiss);
    // A Core Data date from Unix milliseconds, keeping them: the app's own dates
    // carry the fraction of their second.
    static double _ToCoreDataTime(int64_t unixMs) { return UnixMsToAppleTime(unixMs); }
    int32_t _FindGroupInfoPk(const std::string& jid);
    // The ZWAGROUPMEMBER key of a member of the group chat, 0 when it has none.
    int64_t _FindMemberPk(int32_t chatPk, const std::string& jid) const;
    void _PrepareProfilePictures();
    uint32_t _GenerateIosProfilePictureItem();
    std::string _GetBackupDomain() const;
    void _RecordMax(const char* entity, int64_t value, bool raiseOnly);
    // Labels store steps.
    uint32_t _GenerateIOSLabelsDataBase();
    void _InitLabelsPrimaryKey();
    uint32_t ConvertWASMBLable();
    uint32_t ConvertZWASMBLabeledEntityProxy(std::vector<LabelProxyPair>& links);
    uint32_t Convert1PROXIES(const std::vector<LabelProxyPair>& links);
    uint32_t ConvertLabelMetadata();
    uint32_t ConvertLabelsPrimaryKey();

    // Member keys by (group chat key, member JID): a message's sender is looked
    // up in its own group, not wherever the same person was last written.
    std::map<std::pair<int32_t, std::string>, int64_t> member_pks_;
};
