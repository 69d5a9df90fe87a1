// The end of an iOS-to-Android conversion on the writer side: labels, the
// media list for the host, and what a failed or stopped step leaves behind.
#include <json/json.h>

#include "AndroidWriterFixture.h"
#include "IosBackupFixture.h"
#include "common/BackupLookup.h"
#include "common/ByteUtils.h"
#include "common/Sha1.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/android/AnMediaRestore.h"

using namespace anwriter;

namespace {

constexpr const char* kOne = "111@s.whatsapp.net";

MiddleData::DataManager::Label Label(const std::string& name, int32_t color, int32_t sort) {
    MiddleData::DataManager::Label label;
    label.label_name = name;
    label.color_id = color;
    label.sort_id = sort;
    return label;
}

// Besides parsing, this holds outputLength to the byte size of the text. It uses EXPECT rather
// than ASSERT because a function that returns a value cannot use the fatal form, so after a parse
// error the caller's own checks still run.
Json::Value ParseOutput(const WhatsappDataManager& dm) {
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_EQ(dm.outputLength, static_cast<int32_t>(dm.outputText.size()));
    EXPECT_TRUE(reader->parse(dm.outputText.data(), dm.outputText.data() + dm.outputText.size(), &value, &errors))
        << errors;
    return value;
}

}  // namespace

TEST(AndroidWriterEnd, LabelsPointAtJidRowsAndMediaFilesAreListed) {
    REQUIRE_MANIFEST_SCHEMA();
    Conversion c(true);
    c.AddChat(kOne, 1);
    // The map key is the label's id. The sort values 2 and 1 differ from the ids on purpose, so
    // the label rows show which of the two reaches sort_id.
    c.dm.labels[7] = Label("Customers", 3, 2);
    c.dm.labels[8] = Label("VIP", 4, 1);
    c.dm.labeledJids[kOne] = {8, 7};
    c.dm.labeledJids["555@s.whatsapp.net"] = {7};  // labelled, but neither a chat nor a user

    // Three images: one whose backup copy exists, one listed without a copy,
    // and one whose path the manifest cannot know.
    const std::string domain = kBusinessSharedDomain;
    const std::vector<std::string> paths = {"Media/111@s.whatsapp.net/a/b/kept.jpg",
                                            "Media/111@s.whatsapp.net/a/b/gone.jpg", "loose.jpg"};
    std::vector<ManifestRow> rows;
    // An iOS backup names a file by the SHA-1 of its domain, a hyphen and its relative path.
    // Building the id the same way ties the manifest row to the stored copy.
    for (const auto& path : paths)
        rows.push_back({GetSha1HexString(domain + "-Message/" + path), domain, "Message/" + path});
    WriteManifest(c.backup.path(), rows);
    // Only rows[0] gets bytes on disk, which is why the restore list below has one entry for three
    // images.
    const fs::path kept = PutStoredFile(c.backup.path(), rows[0].fileId, true, "jpeg bytes");
    // A read-only open cannot create a database, so this has to come after WriteManifest.
    c.dm.manifestDb = SQLite3Wrapper((c.backup / "Manifest.db").string());
    ASSERT_EQ(c.dm.manifestDb.OpenReadOnly(), SQLITE_OK);
    c.dm.backupLayout = BackupLayout::Nested;
    for (size_t i = 0; i < paths.size(); ++i) {
        Msg& msg = c.Add(kOne, static_cast<int32_t>(i + 1), 1);
        msg.media.mediaKind = 0;
        msg.media.localPath = paths[i];
        msg.media.fileSize = 10;
    }

    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    ASSERT_EQ(c.Finish(), ResultCode::kSuccess);
    EXPECT_EQ(StoreFaults(c.store), std::vector<std::string>());

    Db db(c.store, true);
    // The sort_id column comes out as the label's own id, 7 and 8, not as the sort values set
    // above.
    EXPECT_EQ(db.Rows("SELECT _id, label_name, color_id, sort_id FROM labels ORDER BY _id"),
              (std::vector<std::vector<std::string>>{{"7", "Customers", "3", "7"}, {"8", "VIP", "4", "8"}}));
    EXPECT_EQ(db.Rows("SELECT jid, label_id FROM labeled_jids ORDER BY _id"),
              (std::vector<std::vector<std::string>>{{"111@s.whatsapp.net", "7"},
                                                     {"111@s.whatsapp.net", "8"},
                                                     {"555@s.whatsapp.net", "7"}}));
    // The inner join drops a row whose jid_row_id points nowhere. Seeing 555 here therefore proves
    // that an address known only through its label got a jid row too.
    EXPECT_EQ(db.Rows("SELECT j.raw_string, l.label_id FROM labeled_jid l JOIN jid j ON j._id = l.jid_row_id "
                      "ORDER BY l._id"),
              (std::vector<std::vector<std::string>>{{"111@s.whatsapp.net", "7"},
                                                     {"111@s.whatsapp.net", "8"},
                                                     {"555@s.whatsapp.net", "7"}}));

    const Json::Value output = ParseOutput(c.dm);
    ASSERT_TRUE(output["media_restore"].isArray());
    ASSERT_EQ(output["media_restore"].size(), 1u);
    EXPECT_EQ(fs::path(output["media_restore"][0]["local_path"].asString()), kept);
    // The file name on the phone is the SHA-1 of the path in the iOS store plus the old extension,
    // so "kept" no longer appears in it.
    EXPECT_EQ(output["media_restore"][0]["destination_path"].asString(),
              "/sdcard/WhatsApp Business/Media/WhatsApp Images/202311/" + GetSha1HexString(paths[0]) + ".jpg");
    // The host copies to destination_path while the store records file_path below the root. The
    // two must name the same file, or the message would point at a place where nothing was put.
    EXPECT_EQ(output["media_restore"][0]["destination_path"].asString(),
              std::string(kAndroidBusinessRoot) + db.Text("SELECT file_path FROM message_media WHERE message_row_id = 1"));
}

TEST(AndroidWriterEnd, AWhatsappConversionWritesNoLabelsAndANullList) {
    Conversion c(false);
    c.AddChat(kOne, 1);
    c.dm.labels[7] = Label("Customers", 3, 2);
    c.dm.labeledJids[kOne] = {7};
    c.Add(kOne, 1, 0).text = "hi";
    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    ASSERT_EQ(c.Finish(), ResultCode::kSuccess);
    Db db(c.store, true);
    // Counts cannot be negative, so a sum of 0 means both tables are empty although the data
    // manager holds a label and a labelled chat.
    EXPECT_EQ(db.Int("SELECT count(*) FROM labels") + db.Int("SELECT count(*) FROM labeled_jids"), 0);
    const Json::Value output = ParseOutput(c.dm);
    // Reading a missing key of a const Json::Value also gives null, so the null check alone would
    // pass on a document without the key.
    EXPECT_TRUE(output.isMember("media_restore"));
    EXPECT_TRUE(output["media_restore"].isNull());
}

TEST(AndroidWriterEnd, TheMediaRestoreDocumentOfEveryWriter) {
    // The class-based writer, the legacy converter and the Android merge hand
    // out this one document: the pairs in order, or null for none.
    const Json::StreamWriterBuilder plain;
    EXPECT_EQ(Json::writeString(plain, AnMediaRestore::Document({})), "{\n\t\"media_restore\" : null\n}");
    // Each pair is the local path, then the destination. The keys come out in alphabetical order,
    // so destination_path is printed first, and an empty local path stays as an empty string.
    EXPECT_EQ(Json::writeString(plain, AnMediaRestore::Document({{"/in/a.jpg", "/sdcard/WhatsApp/Media/a.jpg"},
                                                                  {"", "Media/b.jpg"}})),
              "{\n\t\"media_restore\" : \n\t[\n\t\t{\n\t\t\t\"destination_path\" : \"/sdcard/WhatsApp/Media/a.jpg\",\n"
              "\t\t\t\"local_path\" : \"/in/a.jpg\"\n\t\t},\n\t\t{\n\t\t\t\"destination_path\" : \"Media/b.jpg\",\n"
              "\t\t\t\"local_path\" : \"\"\n\t\t}\n\t]\n}");
}

TEST(AndroidWriterEnd, AFailedStepRollsBackAndIsReported) {
    Conversion c(true);
    c.AddChat(kOne, 1);
    Msg& image = c.Add(kOne, 1, 1);
    image.media.mediaKind = 0;
    image.media.localPath = "Media/111@s.whatsapp.net/a/b/p.jpg";
    image.media.mediaKey = Bytes("SECRETKEYSECRETKEY");
    {
        Db db(c.store);
        // The trigger is stored in the database itself, so one planted through this second
        // connection also stops the writer's inserts.
        db.Exec("CREATE TRIGGER refuse_media BEFORE INSERT ON message_media BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    size_t logStart = LogSize();
    EXPECT_EQ(c.Batch(), ResultCode::kInsertFailed);
    std::string log = LogSince(logStart);
    EXPECT_NE(log.find("Convert media failed."), std::string::npos);
    // The failed row is told by its table and key, not by its values: neither
    // the media key nor the file's path is in the line.
    EXPECT_NE(log.find("table:{message_media} key:{message_row_id="), std::string::npos) << log;
    // The key is looked for both as hex and as plain text, since either form in the log would
    // reveal it.
    EXPECT_EQ(log.find(BytesToHex(Bytes("SECRETKEYSECRETKEY"))), std::string::npos);
    EXPECT_EQ(log.find("SECRETKEY"), std::string::npos);
    EXPECT_EQ(log.find("p.jpg"), std::string::npos) << log;
    {
        Db db(c.store);
        EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 1);  // committed by its own step
        EXPECT_EQ(db.Int("SELECT count(*) FROM message_media"), 0);
        // With the trigger still in place the second run would be refused like the first.
        db.Exec("DROP TRIGGER refuse_media");
    }
    // Nothing was left open: the step runs again in a transaction of its own.
    EXPECT_EQ(c.writer.ConvertMediaItem(), ResultCode::kSuccess);

    // A labels step the store refuses half-way is reported, its rows are
    // rolled back, and the media list is still made.
    c.dm.labels[1] = Label("First", 1, 1);
    c.dm.labels[2] = Label("Refused", 2, 2);
    c.dm.labeledJids[kOne] = {1};
    Db(c.store).Exec("CREATE TRIGGER refuse_label BEFORE INSERT ON labels WHEN NEW.label_name = 'Refused' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    logStart = LogSize();
    EXPECT_EQ(c.Finish(), ResultCode::kInsertFailed);
    log = LogSince(logStart);
    EXPECT_NE(log.find("Convert labels failed."), std::string::npos);
    EXPECT_TRUE(ParseOutput(c.dm).isMember("media_restore"));
    Db db(c.store, true);
    // The trigger lets "First" through, so a count of 1 would mean the step had kept half of its
    // work.
    EXPECT_EQ(db.Int("SELECT count(*) FROM labels"), 0);
    // The chat row stays because the rollback of the labels step does not reach it.
    EXPECT_EQ(db.Int("SELECT count(*) FROM chat"), 1);
    EXPECT_EQ(StoreFaults(c.store), std::vector<std::string>());
    // SQLite refuses BEGIN inside an open transaction, so success on the writer's own connection
    // shows that the failed step closed its own.
    EXPECT_EQ(c.dm.targetDb.BeginTransaction(), SQLITE_OK);
    EXPECT_EQ(c.dm.targetDb.Rollback(), SQLITE_OK);
}

TEST(AndroidWriterEnd, AFailedMessageRowLeavesNoRowOfItsBatch) {
    Conversion c;
    c.AddChat(kOne, 1);
    c.Add(kOne, 1, 0).text = "before";
    c.Add(kOne, 2, 0).keyId = "BOOM";
    {
        Db db(c.store);
        db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.key_id = 'BOOM' BEGIN "
                "SELECT RAISE(ABORT, 'refused'); END");
    }
    const size_t logStart = LogSize();
    EXPECT_EQ(c.Batch(), ResultCode::kInsertFailed);
    EXPECT_NE(LogSince(logStart).find("msg_remote_jid:{111@s.whatsapp.net},msg_key_id:{BOOM}"), std::string::npos);
    Db db(c.store, true);
    // The message "before" passes the trigger, yet it is gone as well: the message rows of a batch
    // are committed together or not at all.
    EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 0);
}

TEST(AndroidWriterEnd, AStopBeforeTheEndWritesNothingMore) {
    Conversion c;
    c.AddChat(kOne, 1);
    c.Add(kOne, 1, 0).text = "hi";
    ASSERT_EQ(c.Batch(), ResultCode::kSuccess);
    // The run state is shared beyond this conversion, so it must go back to idle before the test
    // ends or later tests would stop too. The checks in between are non-fatal, so a failed one
    // cannot skip the reset.
    RunState::Set(RunState::kStopRequested);
    EXPECT_EQ(c.Finish(), ResultCode::kStopped);
    EXPECT_EQ(c.Batch(), ResultCode::kStopped);
    RunState::Set(RunState::kIdle);
    Db db(c.store, true);
    EXPECT_EQ(db.Int("SELECT count(*) FROM message"), 1);
    // Batch has written the message, but jid and chat rows only come with Finish, which stopped
    // before making them.
    EXPECT_EQ(db.Int("SELECT count(*) FROM jid") + db.Int("SELECT count(*) FROM chat"), 0);
    // A stop also leaves the media list unmade, unlike a failed labels step, after which the list
    // is still produced.
    EXPECT_TRUE(c.dm.outputText.empty());
}
