// The memory image of one LINE history, shared by both conversion directions:
// a reader fills a LineData::Store, a writer walks it. Field names follow the
// Android store's columns wherever a field has one.
//
// Texts are UTF-8 bytes as read from the stores. Every map is ordered by its
// key (texts byte by byte, message ids as unsigned numbers), and the writers
// walk the maps in that order, so the key order is the order rows are written.
// Records live in the store as shared pointers; every adder copies the record
// it is given once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LineData {

// The parameters of a message: every pair of the Android parameter text in
// `values`, and the keys the converters use as fields of their own (empty when
// the key is absent).
struct MsgParameter {
    std::map<std::string, std::string> values;
    std::string duration;                 // "DURATION"
    std::string type;                     // "TYPE"
    std::string result;                   // "RESULT"
    std::string version;                  // "VERSION"
    std::string cause;                    // "CAUSE"
    std::string skip_badge_count;         // "SKIP_BADGE_COUNT"
    std::string notification_disabled;    // "NOTIFICATION_DISABLED"
    std::string file_size;                // "FILE_SIZE"
    std::string file_name;                // "FILE_NAME", with characters a file name cannot hold replaced
    std::string file_expire_timestamp;    // "FILE_EXPIRE_TIMESTAMP"
    std::string stkid;                    // "STKID"
    std::string stktxt;                   // "STKTXT"
    std::string stkopt;                   // "STKOPT"
    std::string stkpkgid;                 // "STKPKGID"
    std::string stkver;                   // "STKVER"
    std::string mid;                      // "mid"
    std::string display_name;             // "displayName"
    std::string vcard;                    // "vCard"
    std::string loc_args;                 // "LOC_ARGS"
    std::string loc_key;                  // "LOC_KEY"
    std::string system_message_type_name; // no key: "ChatEvent", "ChatMessageUnsent", "KeepChatGuide"
    std::string media_content_info;       // "MEDIA_CONTENT_INFO"
    std::string gc_media_type;            // "GC_MEDIA_TYPE"
    std::string gc_evt_type;              // "GC_EVT_TYPE"
    std::string gc_chat_mid;              // "GC_CHAT_MID"
    std::string gc_proto;                 // "GC_PROTO"
    std::string gc_ignore_on_failback;    // "GC_IGNORE_ON_FAILBACK"
    std::string html_content;             // "HTML_CONTENT"
    std::string use_full_width;           // "USE_FULL_WIDTH"
    std::string background_color;         // "BACKGROUND_COLOR"
    std::string use_round_corner;         // "USE_ROUND_CORNER"
    std::string use_horizontal_scroll;    // "USE_HORIZONTAL_SCROLL"
    std::string width_dip;                // "WIDTH_DIP"
    std::string alt_text;                 // "ALT_TEXT"
    std::string flex_json;                // "FLEX_JSON"
    std::string download_url;             // "DOWNLOAD_URL"
    std::string agent_link;               // "AGENT_LINK"
    std::string agent_name;               // "AGENT_NAME"
    std::string agent_icon;               // "AGENT_ICON"
    std::string preview_url;              // "PREVIEW_URL"
    std::string mention;                  // "MENTION"
    std::string bot_track;                // "BOT_TRACK"
    std::string markup_json;              // "MARKUP_JSON"

    // Every field empty again, as a new record has them; the texts keep
    // their memory for the next message's parameters.
    void Clear() {
        values.clear();
        for (std::string* field :
             {&duration, &type, &result, &version, &cause, &skip_badge_count, &notification_disabled, &file_size,
              &file_name, &file_expire_timestamp, &stkid, &stktxt, &stkopt, &stkpkgid, &stkver, &mid, &display_name,
              &vcard, &loc_args, &loc_key, &system_message_type_name, &media_content_info, &gc_media_type,
              &gc_evt_type, &gc_chat_mid, &gc_proto, &gc_ignore_on_failback, &html_content, &use_full_width,
              &background_color, &use_round_corner, &use_horizontal_scroll, &width_dip, &alt_text, &flex_json,
              &download_url, &agent_link, &agent_name, &agent_icon, &preview_url, &mention, &bot_track, &markup_json})
            field->clear();
    }
};

struct Msg {
    int32_t read_count = 0;
    int32_t image_height = 0;  // attachement_image_height
    int32_t image_width = 0;   // attachement_image_width
    int32_t type = 0;          // the Android message type, unmapped
    uint32_t id = 0;           // key in the chat's messages; iOS Z_PK
    // Shared by both directions: 0 text, 1 image, 2 video, 3 audio, 4 sticker,
    // 5 contact, 6 file, 7 location, 8 system event, 9 call, 10 HTML, 11 flex,
    // 14 post notification, 15 rich message; -1 a message that is not kept.
    int32_t content_type = 0;
    int32_t status = 0;        // 2 failed to send, else 0 (the iOS reader also gives 1)
    int32_t sender_key = 0;    // local_id of from_mid's user when the reader knows it, else 0
    int32_t chat_key = 0;      // local_id of its chat when the reader gives it, else 0
    std::string server_id;
    std::string chat_id;
    std::string from_mid;      // empty for a message the account sent
    std::string content;
    std::string parameter;     // the Android parameter text (tab-separated pairs)
    int64_t created_time = 0;  // Unix milliseconds
    std::string location_address;
    std::string location_name;
    // A location's coordinates in degrees, at full precision (the Android store
    // keeps microdegrees; cutting them to whole degrees moved a place by up to
    // 111 km). For an iOS image or video the iOS store's ZLATITUDE/ZLONGITUDE,
    // which hold the picture's width and height.
    double latitude = 0;
    double longitude = 0;
    MsgParameter params;
    std::vector<char> content_metadata;  // the iOS ZCONTENTMETADATA as read
};

struct Chat {
    bool is_archived = false;
    bool is_notification = false;
    int32_t message_count = 0;
    int32_t read_message_count = 0;
    int32_t local_id = 0;            // running number from 1 in read order; iOS Z_PK
    int64_t last_created_time = 0;   // Unix milliseconds
    // 0 one-to-one (and unknown), 1 room, 2 group, 3 the account's own chat.
    int32_t type = 0;
    std::string chat_id;
    std::string chat_name;
    std::string owner_mid;
    std::string last_from_mid;
    std::string last_message;
    std::string read_up;
    std::string input_text;
    std::string last_message_display_time;
    uint32_t last_message_id = 0;    // id of the newest message, 0 while none
    std::string last_server_id;      // its server id, where a reader that streams its messages gives it
    std::map<uint32_t, std::shared_ptr<Msg>> messages;
};

struct User {
    int32_t is_friend = 0;
    int32_t hidden = 0;
    int32_t removed = 0;
    int32_t relation = 0;
    int32_t favorite_order = 0;
    int32_t contact_type = 0;
    int32_t capabilities = 0;
    int32_t local_id = 0;           // iOS Z_PK
    int64_t updated_time = 0;       // Unix milliseconds
    std::string mid;
    std::string name;
    std::string picture_url;
    std::string status_message;
    std::string custom_name;
};

// A group, or a room (a chat whose id begins with "r") held as a group.
struct Group {
    int32_t is_accepted = 0;
    int32_t prevent_link_invitation = 0;
    bool is_room = false;
    int32_t local_id = 0;           // iOS Z_PK of ZGROUP
    int64_t created_time = 0;       // Unix milliseconds
    std::string id;
    std::string name;
    std::string creator;            // the creator's mid; empty when unknown
    std::string picture_status;
    std::vector<std::string> members;  // member mids in the order learned
};

// What a visit of the message walk answers for a message it can write only
// once the store's records are complete (Store::records_complete): the
// message is handed to it again then.
constexpr uint32_t kVisitLater = 0xFFFFFFFFu;

// A reader that does not keep its messages in the chats' maps hands them to
// the writer through this instead: the history's messages one at a time, each
// built afresh, so a history of millions of messages is never held at once.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // Calls `visit` with every kept message and its stored chat (a message of
    // no stored chat is not handed on); a message `visit` answers kVisitLater
    // is handed on again once the records are complete. Stops at and returns
    // the first other non-zero result of `visit`, or returns the source's own
    // failure code.
    virtual uint32_t ForEachMessage(const std::function<uint32_t(const Chat&, const Msg&)>& visit) = 0;
};

class Store {
public:
    // Messages kept by the reader: the total of the writers' message progress.
    int64_t message_count = 0;
    // While set, the Android reader builds rooms from messages and reads
    // `membership`, and the iOS writer writes the group store.
    bool extra_groups = true;
    std::string account_mid;
    std::map<std::string, std::shared_ptr<Chat>> chats;
    std::map<std::string, std::shared_ptr<User>> users;
    std::map<std::string, std::shared_ptr<Group>> groups;
    // Set by a reader that streams its messages (not owned; it outlives the
    // writer). Null: the messages are those in the chats' maps.
    MessageSource* message_source = nullptr;
    // False while such a reader is still learning chats, users and groups
    // from the messages it hands on: they are whole once it is true again.
    bool records_complete = true;

    std::string GetAccountId() const { return account_mid; }

    std::shared_ptr<User> GetUser(const std::string& mid) const { return Find(users, mid); }
    std::shared_ptr<Chat> GetChat(const std::string& chatId) const { return Find(chats, chatId); }
    std::shared_ptr<Group> GetGroup(const std::string& id) const { return Find(groups, id); }

    // False for a null record, an empty key or a key already stored (the stored
    // record stays as it is); otherwise a shared copy is stored.
    bool AddChat(const Chat* chat) { return chat && Add(chats, chat->chat_id, *chat); }
    bool AddUser(const User* user) { return user && Add(users, user->mid, *user); }
    bool AddGroup(const Group* group) { return group && Add(groups, group->id, *group); }
    // Stores a copy under its chat (by chat_id) and id; false when the chat is
    // not stored or already holds that id. Changes neither message_count nor
    // the chat's last_message_id.
    bool AddMsg(const Msg* msg) {
        if (!msg || msg->chat_id.empty()) return false;
        auto chat = chats.find(msg->chat_id);
        if (chat == chats.end()) return false;
        return chat->second->messages.emplace(msg->id, std::make_shared<Msg>(*msg)).second;
    }

    // Every message with its chat: from the message source when one is set
    // (in the source's order, as MessageSource::ForEachMessage says), else the chats in key order and each chat's messages in id order. Stops
    // at and returns the first non-zero result.
    uint32_t ForEachMessage(const std::function<uint32_t(const Chat&, const Msg&)>& visit) const {
        if (message_source) return message_source->ForEachMessage(visit);
        for (const auto& chat : chats) {
            for (const auto& msg : chat.second->messages) {
                uint32_t result = visit(*chat.second, *msg.second);
                if (result != 0) return result;
            }
        }
        return 0;
    }

private:
    template <typename Record>
    static std::shared_ptr<Record> Find(const std::map<std::string, std::shared_ptr<Record>>& map,
                                        const std::string& key) {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }
    template <typename Record>
    static bool Add(std::map<std::string, std::shared_ptr<Record>>& map, const std::string& key,
                    const Record& record) {
        if (key.empty() || map.count(key)) return false;
        map.emplace(key, std::make_shared<Record>(record));
        return true;
    }
};

}  // namespace LineData
