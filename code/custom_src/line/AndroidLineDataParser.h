// The Android LINE reader: fills a LineData::Store from naver_line.
//
// Chats and contacts are read into the store by Parse. The messages are read
// once, one at a time, when the writer walks them (the store's message
// source): each is built afresh from its row, so that a history of millions
// of messages is never held at once, and what it tells about the rest (the
// rooms and their members, the senders, its chat's newest message, a chat
// known only from its messages) is learnt on the way. The groups and their
// members are read once the messages are walked, so that every record gets
// the key it would get had the messages been read first. A message whose row
// needs the records whole (the writer answers kVisitLater) is read again by
// its id once they are.
//
// The source store is only read: opened read-only (immutable when nothing
// lies beside it), or through a private copy when a journal lies beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/PrivateSourceCopy.h"
#include "common/SQLite3Wrapper.h"
#include "common/TextKeyIndex.h"
#include "custom_src/line/LineDataParser.h"

class AndroidLineDataParser : public LineDataParser, private LineData::MessageSource {
public:
    AndroidLineDataParser(LineData::Store* store, ProgressHandle progress, const std::string& in_folder);
    ~AndroidLineDataParser() override;

    // 0, 1308 when naver_line is missing, 1300 when it is no readable SQLite store.
    uint32_t Init() override;
    // 0, 1304 or 1307 when a table cannot be read (chat and chat_history must
    // exist; a missing contacts, groups or membership reads as empty), 1307
    // when no account is found, 1315 on a stop. The messages, groups and
    // members are read by the walk (the same codes).
    uint32_t Parse() override;

    // The code tables of the Android store.
    static int32_t _GetChatType(int64_t androidType, const std::string& chatId, const std::string& accountMid);
    static int32_t _GetMessageStatus(int64_t androidStatus);
    static int32_t _GetContentType(int64_t attachmentType);
    // The key/value pairs of a tab-separated parameter text; a key keeps its first value.
    static std::map<std::string, std::string> _SplitParameter(const std::string& text);
    // `params` from a parameter text (everything it held is replaced).
    static void _ParseParameter(const std::string& text, LineData::MsgParameter& params);
    // The name with the characters a file name cannot hold ( | \ : * ? " < > ) as "_".
    static std::string _ToFileName(const std::string& name);

private:
    // What the message pass keeps of a chat.
    // What every message of the chat reads and writes comes first, in one
    // cache line; the chat itself learns its newest message when the walk is done.
    struct alignas(64) ChatState {
        LineData::Chat* chat = nullptr;
        int64_t newest_time = 0;   // of the newest kept message
        uint32_t newest_id = 0;
        int32_t peer_key = 0;      // user key of the chat's own id as sender, 0 until it sends
        int32_t chat_key = 0;      // the chat's local_id
        bool made = false;         // made from its messages: no chat row
        bool has_newest = false;
        std::string newest_server_id;
        int32_t last_sender_key = 0;  // of the last other sender, 0 before one
        std::string last_sender;
    };

    uint32_t ForEachMessage(const std::function<uint32_t(const LineData::Chat&, const LineData::Msg&)>& visit) override;
    // The messages the writer put off, read again by id and handed on.
    uint32_t _VisitAgain(const std::vector<uint32_t>& ids,
                         const std::function<uint32_t(const LineData::Chat&, const LineData::Msg&)>& visit);

    uint32_t _GetAccountId();
    uint32_t _SearchAccountId(const char* sql, bool& found);
    uint32_t _GetChat();
    uint32_t _GetUser();
    // What a row tells about its room and the room's members, whether or not
    // its message is kept.
    void _LearnRoom(const LineData::Msg& msg);
    // The key of the user of a message's sender (not empty), given on its
    // first mention; with its chat's state, which remembers the last ones.
    int32_t _SenderKey(const LineData::Msg& msg);
    int32_t _SenderKey(const LineData::Msg& msg, ChatState& state);
    uint32_t _GetGroup();
    uint32_t _GetGroupMember();
    // The groups and their members, read once the messages are walked.
    uint32_t _ReadAfterMessages();
    // Each chat's newest message into the chat, once the messages are walked.
    void _SetNewestMessages();
    // False, with a line, when the store has no such table: it reads as empty.
    bool _HasTable(const char* operation, const char* table);
    void _UpdateRoomMembers(const std::string& roomId, const std::string& text, bool adding, int64_t time);
    void _ProcessSystemMessage(LineData::Msg& msg, int64_t attachmentType, bool serverIdEmpty) const;
    // The message's chat, whose newest message it may be; null when it has none.
    ChatState* _UpdateChatLastMessage(const LineData::Msg& msg);
    // The state of a message's chat; a chat without a row of its own is made,
    // typed by its id. Null for an empty id.
    ChatState* _ChatOfMessage(const std::string& chatId);
    // A user known only by its mid (a sender, a member, a creator).
    void _AddUserOfMid(const std::string& mid, const std::string& name, int32_t hidden, int64_t updatedTime);

    SQLite3Wrapper msg_db_;
    PrivateSourceCopy source_copy_;
    TextKeyIndex chat_index_;              // the chats met, numbered in chat_states_
    std::vector<ChatState> chat_states_;
    TextKeyIndex sender_index_;            // the senders given a user, numbered in sender_keys_
    std::vector<int32_t> sender_keys_;     // their users' keys
    int32_t last_chat_key_ = 0;             // largest chat local_id given
    int32_t last_user_key_ = 0;             // largest user local_id given
    int32_t last_group_key_ = 0;            // largest groups rowid read
};
