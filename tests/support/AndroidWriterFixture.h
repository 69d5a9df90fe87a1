// One iOS-to-Android write side for the writer tests: a data manager filled the
// way the iOS reader fills it, the store manager with its writer, and a new
// msgstore.db created from the Android statement lists; plus the check that
// every column naming another row points at a row of the store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace anwriter {

using namespace testsupport;
using Msg = WhatsappDataStorage::WhatsappMsg;
using Chat = MiddleData::DataManager::Chat;
using Group = MiddleData::DataManager::Group;

struct Conversion {
    TempDir out;
    TempDir backup;
    WhatsappDataManager dm;
    WhatsappAnDbManager manager;
    WhatsappAnConvertAlgorithm& writer;
    fs::path store;

    explicit Conversion(bool business = false)
        : dm(backup.str(), out.str(), business), manager(nullptr, &dm), writer(manager.converter) {
        writer.data_manager = &dm;
        writer.media_root = business ? kAndroidBusinessRoot : kAndroidWhatsappRoot;
        store = out / "msgstore.db";
        dm.targetDb = SQLite3Wrapper(store.string());
        EXPECT_EQ(dm.targetDb.Open(), SQLITE_OK);
        EXPECT_EQ(dm.targetDb.ExecList(WhatsappAndroidSchema::StatementsFor(business)), SQLITE_OK);
    }

    // A user as the iOS reader registers one: the next id, the kind by server.
    void User(const std::string& jid) {
        MiddleData::DataManager::User user;
        std::string name, server;
        if (!SplitJid(jid, name, server)) return;
        user.user = name;
        user.server = server;
        user.jid = jid;
        user.type = server == kGroupJidServer ? 1 : server == "broadcast" ? 3 : server == "lid" ? 18 : 0;
        user.aux1 = static_cast<int64_t>(dm.users.size()) + 1;
        dm.AddUser(&user);
    }

    Chat& AddChat(const std::string& jid, int32_t number, bool group = false, bool broadcast = false,
                  int32_t hidden = 0, const std::string& subject = "") {
        Chat chat;
        chat.jid = jid;
        chat.number = number;
        chat.isGroup = group;
        chat.isBroadcast = broadcast;
        chat.hidden = hidden;
        chat.subject = subject;
        dm.AddChat(&chat);
        User(jid);
        return *dm.chats.at(jid);
    }

    Group& AddGroup(const std::string& jid, const std::map<std::string, int32_t>& members) {
        Group group;
        group.id = jid;
        group.members = members;
        dm.AddGroup(&group);
        for (const auto& member : members)
            if (member.second < 4) User(member.first);
        return *dm.groups.at(jid);
    }

    // A message of the chat with its own id, key id and a date in milliseconds.
    Msg& Add(const std::string& chatJid, int32_t id, int32_t kind, int32_t fromMe = 0) {
        Msg msg;
        msg.chatJid = chatJid;
        msg.sourceId = id;
        msg.kind = kind;
        msg.fromMe = fromMe;
        msg.keyId = "KEY" + std::to_string(id);
        msg.receivedTime = 1700000000000LL + id * 1000LL;
        msg.dateText = "202311";
        EXPECT_TRUE(dm.AddMessage(&msg)) << id;
        auto& chat = *dm.chats.at(chatJid);
        return *chat.messages.at(static_cast<uint32_t>(chat.messageSeq));
    }

    uint32_t Batch() { return manager.ConvertProtected(); }
    uint32_t Finish() { return manager.Convert(); }
};

// A column that names a row of another table, and the table it names.
struct Reference {
    const char* table;
    const char* column;
    const char* target;
};

// Every reference column the writers fill. A value must name a row of its
// target table, or be 0 or NULL ("none").
inline const std::vector<Reference>& References() {
    static const std::vector<Reference> kReferences = {
        {"message", "chat_row_id", "chat"},
        {"message", "sender_jid_row_id", "jid"},
        {"chat", "jid_row_id", "jid"},
        {"chat", "display_message_row_id", "message"},
        {"chat", "last_message_row_id", "message"},
        {"chat", "last_read_message_row_id", "message"},
        {"chat", "last_read_receipt_sent_message_row_id", "message"},
        {"chat", "last_important_message_row_id", "message"},
        {"chat", "last_read_ephemeral_message_row_id", "message"},
        {"chat", "change_number_notified_message_row_id", "message"},
        {"message_media", "message_row_id", "message"},
        {"message_media", "chat_row_id", "chat"},
        {"message_text", "message_row_id", "message"},
        {"message_location", "message_row_id", "message"},
        {"message_location", "chat_row_id", "chat"},
        {"message_vcard", "message_row_id", "message"},
        {"message_system", "message_row_id", "message"},
        {"message_system_chat_participant", "message_row_id", "message"},
        {"message_system_chat_participant", "user_jid_row_id", "jid"},
        {"message_ephemeral_setting", "message_row_id", "message"},
        {"group_participant_user", "group_jid_row_id", "jid"},
        {"group_participant_user", "user_jid_row_id", "jid"},
        {"group_participant_device", "group_participant_row_id", "group_participant_user"},
        {"group_participant_device", "device_jid_row_id", "jid"},
        {"call_log", "jid_row_id", "jid"},
        {"call_log", "group_jid_row_id", "jid"},
        {"call_log", "call_creator_device_jid_row_id", "jid"},
        {"call_log_participant_v2", "call_log_row_id", "call_log"},
        {"call_log_participant_v2", "jid_row_id", "jid"},
        {"missed_call_logs", "message_row_id", "message"},
        {"missed_call_log_participant", "call_logs_row_id", "missed_call_logs"},
        {"message_quoted", "message_row_id", "message"},
        {"message_quoted", "chat_row_id", "chat"},
        {"message_quoted", "parent_message_chat_row_id", "chat"},
        {"message_quoted", "sender_jid_row_id", "jid"},
        {"labeled_jid", "jid_row_id", "jid"},
    };
    return kReferences;
}

// "table.column=value" for every reference that names no row, plus
// "integrity: ..." when the store is not sound.
inline std::vector<std::string> StoreFaults(const fs::path& store) {
    Db db(store, true);
    std::vector<std::string> faults;
    const std::string integrity = db.Text("PRAGMA integrity_check");
    if (integrity != "ok") faults.push_back("integrity: " + integrity);
    for (const auto& ref : References()) {
        if (db.Int(std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + ref.table + "'") ==
            0)
            continue;
        const std::string sql = std::string("SELECT ") + ref.column + " FROM " + ref.table + " WHERE " + ref.column +
                                " IS NOT NULL AND " + ref.column + " != 0 AND " + ref.column + " NOT IN (SELECT _id FROM " +
                                ref.target + ")";
        for (const auto& row : db.Rows(sql))
            faults.push_back(std::string(ref.table) + "." + ref.column + "=" + row[0]);
    }
    return faults;
}

inline std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

}  // namespace anwriter
