// What the tests of the legacy iOS-to-Android converter share: a conversion of
// an iOS backup through the entries (with its progress and output text), the
// thumbnail templates, the checks every msgstore.db it writes must pass, and a
// view of its messages by key id.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IosBackupFixture.h"
#include "IosStoreFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/Constants.h"
#include "common/ProgressReport.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_ios2an/WhatsAppiOSToAndroid.h"
#include "lib_ferrywell.h"

namespace legacytest {

using namespace testsupport;
using Rows = std::vector<std::vector<std::string>>;

// One conversion of the backup folder `backup` into `out` through an entry,
// with the run state a request has (running, then idle); its reports go to
// `progress` (with the stop it asks for), its output text to `output`.
inline uint32_t RunLegacyEntry(bool business, const std::string& backup, const std::string& out,
                               const std::string& resourceFolder, ProgressRecord& progress, std::string& output) {
    RecordingProgress recording(progress);
    ProgressCallback callback = &RecordProgress;
    char* data = nullptr;
    int32_t length = 0;
    RunState::Set(RunState::kRunning);
    const uint32_t code =
        business ? WhatsAppBusinessiOSToAndroid(backup, out, resourceFolder, nullptr, &data, &length, &callback)
                 : WhatsAppiOSToAndroid(backup, out, resourceFolder, nullptr, &data, &length, &callback);
    RunState::Set(RunState::kIdle);
    output.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
    std::free(data);
    return code;
}

// One conversion of `backup` into `out` through an entry.
struct Legacy {
    TempDir backup;
    TempDir out;
    TempDir resources;
    ProgressRecord progress;
    std::string output;

    // The output folder holds a file of the host's own, which every outcome keeps.
    Legacy() {
        WriteTemplates(resources.path());
        WriteFile(out / "host-notes.txt", "the host's own file");
    }

    uint32_t Run(bool business = false, int stopAt = -1) { return RunWith(business, resources.str(), stopAt); }

    uint32_t RunWith(bool business, const std::string& resourceFolder, int stopAt = -1) {
        progress.stopAt = stopAt;
        return RunLegacyEntry(business, backup.str(), out.str(), resourceFolder, progress, output);
    }

    fs::path Msgstore() const { return out / "msgstore.db"; }

    Json::Value MediaRestore() const {
        Json::Value document;
        EXPECT_TRUE(Json::Reader().parse(output, document)) << output;
        EXPECT_TRUE(document.isObject() && document.isMember("media_restore")) << output;
        return document["media_restore"];
    }
};

// Every table of the statement list, the placeholder row, and every link
// between the rows a conversion writes.
inline void ExpectSoundLegacyStore(const fs::path& msgstore) {
    ASSERT_TRUE(fs::exists(msgstore));
    const fs::path wal = msgstore.string() + "-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "a write-ahead log with content is left";
    Db db(msgstore, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA encoding"), "UTF-8");
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY 1"),
              (Rows{{"call_log"}, {"call_log_participant_v2"}, {"chat"}, {"chat_list"}, {"deleted_chat_job"},
                    {"group_participants"}, {"group_participants_history"}, {"jid"}, {"jid_map"}, {"labeled_jids"},
                    {"labels"}, {"media_hash_thumbnail"}, {"message_ephemeral"}, {"message_forwarded"},
                    {"message_future"}, {"message_mentions"}, {"message_product"}, {"message_revoked"},
                    {"message_streaming_sidecar"}, {"message_system"}, {"message_system_group"},
                    {"message_system_number_change"}, {"messages"}, {"messages_quotes"},
                    {"missed_call_log_participant"}, {"missed_call_logs"}, {"props"}, {"receipt_device"},
                    {"receipt_user"}}));
    EXPECT_EQ(db.Rows("SELECT key_remote_jid, key_id FROM messages WHERE _id = 1"), (Rows{{"-1", "-1"}}));
    // Every message's chat has its jid, chat_list and chat rows.
    EXPECT_EQ(db.Rows("SELECT m.key_id, m.key_remote_jid FROM messages m WHERE m._id > 1 AND (NOT EXISTS (SELECT 1 "
                      "FROM jid j WHERE j.raw_string = m.key_remote_jid) OR NOT EXISTS (SELECT 1 FROM chat_list l "
                      "WHERE l.key_remote_jid = m.key_remote_jid) OR NOT EXISTS (SELECT 1 FROM chat c JOIN jid j ON "
                      "j._id = c.jid_row_id WHERE j.raw_string = m.key_remote_jid))"),
              Rows{});
    EXPECT_EQ(db.Int("SELECT count(*) FROM messages m WHERE ifnull(m.quoted_row_id, 0) != 0 AND NOT EXISTS (SELECT 1 "
                     "FROM messages_quotes q WHERE q._id = m.quoted_row_id)"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM missed_call_logs c WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m._id "
                     "= c.message_row_id AND m.media_wa_type = '10')"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM missed_call_log_participant p WHERE NOT EXISTS (SELECT 1 FROM "
                     "missed_call_logs c WHERE c._id = p.call_logs_row_id)"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM message_product p WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m._id "
                     "= p.message_row_id AND m.media_wa_type = '23')"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id JOIN chat_list l ON "
                     "l.key_remote_jid = j.raw_string WHERE c.created_timestamp IS NOT l.creation"),
              0);
    EXPECT_EQ(db.Int("SELECT count(*) FROM labeled_jids x WHERE NOT EXISTS (SELECT 1 FROM labels l WHERE l._id = "
                     "x.label_id)"),
              0);
}

// What a conversion that does not succeed leaves: the output folder exactly as
// it was before (`before`: its TreeState then), no store, no log, no staging.
inline void ExpectOutputAsBefore(const fs::path& out, const std::map<std::string, std::string>& before) {
    EXPECT_EQ(TreeState(out), before);
    EXPECT_FALSE(fs::exists(out / "msgstore.db"));
}

// The media list's entries point at existing files inside the backup and at
// a media folder under the edition's root.
inline void ExpectMediaListSound(const Json::Value& media, const fs::path& backup, bool business) {
    if (media.isNull()) return;
    ASSERT_TRUE(media.isArray());
    const std::string root = business ? kAndroidBusinessRoot : kAndroidWhatsappRoot;
    const std::string prefix = root + "Media/WhatsApp " + (business ? "Business " : "");
    const std::vector<std::string> folders = {"Images/", "Video/", "Voice Notes/", "Animated Gifs/", "Stickers/",
                                              "Documents/"};
    const std::string base = fs::weakly_canonical(backup).string() + "/";
    for (const Json::Value& entry : media) {
        const std::string destination = entry["destination_path"].asString();
        const std::string local = entry["local_path"].asString();
        ASSERT_EQ(destination.rfind(prefix, 0), 0u) << destination;
        bool known = false;
        for (const std::string& folder : folders) known = known || destination.compare(prefix.size(), folder.size(), folder) == 0;
        EXPECT_TRUE(known) << destination;
        EXPECT_EQ(destination.find("/../"), std::string::npos) << destination;
        EXPECT_TRUE(fs::is_regular_file(local)) << local;
        EXPECT_EQ(fs::weakly_canonical(local).string().rfind(base, 0), 0u) << local;
    }
}

// A written message by chat and key id ("<chat>/<key id>"): chat, direction,
// time (ms), text, Android type.
struct LegacyMessage {
    std::string chat, fromMe, timestamp, data, waType;
};
inline std::map<std::string, std::vector<LegacyMessage>> LegacyMessages(const fs::path& msgstore) {
    Db db(msgstore, true);
    std::map<std::string, std::vector<LegacyMessage>> out;
    for (const auto& r : db.Rows("SELECT key_id, key_remote_jid, key_from_me, timestamp, ifnull(data, ''), "
                                 "ifnull(media_wa_type, '') FROM messages WHERE _id > 1"))
        out[r[1] + "/" + r[0]].push_back({r[1], r[2], r[3], r[4], r[5]});
    return out;
}

// What the class-based conversion wrote, by chat and key id: chat, direction,
// time, text, type.
struct ClassMessage {
    std::string chat, fromMe, timestamp, text, type;
};
inline std::map<std::string, ClassMessage> ClassMessages(const fs::path& msgstore) {
    Db db(msgstore, true);
    std::map<std::string, ClassMessage> out;
    for (const auto& r : db.Rows("SELECT m.key_id, j.raw_string, m.from_me, m.timestamp, ifnull(m.text_data, ''), "
                                 "m.message_type FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON "
                                 "j._id = c.jid_row_id"))
        out[r[1] + "/" + r[0]] = {r[1], r[2], r[3], r[4], r[5]};
    return out;
}

// The class-based iOS-to-Android conversion of the same backup (RestoreWhatsApp type 1).
using testsupport::RunClassBased;

}  // namespace legacytest
