// The call history of an iOS backup into "call_log" and
// "call_log_participant_v2", from keyed archives the tests write with the
// binary property-list writer.
#include "AndroidWriterFixture.h"
#include "CallArchiveFixture.h"
#include "IosBackupFixture.h"

using namespace anwriter;

namespace {

constexpr const char* kAlice = "111@s.whatsapp.net";
constexpr const char* kBob = "222@s.whatsapp.net";
constexpr const char* kCarol = "333@s.whatsapp.net";
constexpr const char* kStranger = "999@s.whatsapp.net";  // no jid row

using Archive = testsupport::CallArchive;

// A conversion that knows Alice, Bob and Carol and has written their jid rows.
struct CallConversion : Conversion {
    explicit CallConversion(bool business = false) : Conversion(business) {
        AddChat(kAlice, 1);
        AddChat(kBob, 2);
        AddChat(kCarol, 3);
        EXPECT_EQ(writer.ConvertGroup(), ResultCode::kSuccess);
    }
    fs::path ArchivePath(const char* fileId) { return StoredPath(backup.path(), fileId, true); }
};

}  // namespace

TEST(AndroidWriterCalls, CallsAreWrittenOldestFirstAndAFailureIsReported) {
    CallConversion c;
    Archive archive;
    // In archive order; the walk goes from the last record to the first.
    Archive::Call one;
    one.participants = {{kAlice, 1}};
    one.incoming = true;
    one.duration = 12.9;
    one.time = 0;
    one.medium = 1;
    one.outcome = 5;
    one.txBytes = 1000;
    archive.Add(one);
    Archive::Call group;
    group.participants = {{kBob, 2}, {kStranger, 3}, {kCarol, 4}};
    group.duration = 60;
    group.time = 700000000;
    group.outcome = 6;
    archive.Add(group);
    Archive::Call unknownFirst;
    unknownFirst.participants = {{kStranger, 0}, {kAlice, 0}};
    archive.Add(unknownFirst);
    Archive::Call undated;
    undated.participants = {{kAlice, 0}};
    undated.withDate = false;
    archive.Add(undated);
    Archive::Call refused;
    refused.participants = {{kCarol, 0}};
    refused.duration = 99;
    archive.Add(refused);
    archive.Write(c.ArchivePath(kWhatsappCallsBackupLogFileId));
    {
        Db db(c.store);
        db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON call_log WHEN NEW.duration = 99 BEGIN "
                "SELECT RAISE(ABORT, 'refused'); END");
    }

    const size_t logStart = LogSize();
    // The refused call is met first; the calls after it are still written, and
    // the failure is what the caller hears.
    EXPECT_EQ(c.writer.ConvertCallsLog(), ResultCode::kInsertFailed);
    const std::string log = LogSince(logStart);
    EXPECT_NE(log.find("Enter WhatsappAnConvertAlgorithm::ConvertCallsLog"), std::string::npos);
    EXPECT_NE(log.find("End WhatsappAnConvertAlgorithm::ConvertCallsLog, return 1306"), std::string::npos);
    EXPECT_NE(log.find("Call records that could not be read, left out: 1"), std::string::npos);

    EXPECT_EQ(StoreFaults(c.store), std::vector<std::string>());
    Db db(c.store, true);
    EXPECT_EQ(db.Rows("SELECT c._id, j.raw_string, from_me, transaction_id, timestamp, video_call, duration, "
                      "call_result, bytes_transferred FROM call_log c JOIN jid j ON j._id = c.jid_row_id ORDER BY c._id"),
              (std::vector<std::vector<std::string>>{
                  {"1", kBob, "1", "-1", std::to_string((700000000LL + 978307200LL) * 1000), "0", "60", "6", "0"},
                  {"2", kAlice, "0", "-1", "978307200000", "1", "12", "5", "1000"}}));
    EXPECT_EQ(db.Rows("SELECT p.call_log_row_id, j.raw_string, p.call_result FROM call_log_participant_v2 p JOIN jid j "
                      "ON j._id = p.jid_row_id ORDER BY p._id"),
              (std::vector<std::vector<std::string>>{{"1", kBob, "2"}, {"1", kCarol, "4"}}));
    const auto ids = db.Rows("SELECT call_id FROM call_log");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0][0], ids[1][0]);
    for (const auto& id : ids) {
        EXPECT_EQ(id[0].rfind("call:", 0), 0u);
        EXPECT_EQ(id[0].size(), 5u + 36);
    }
    // The refused row left no transaction open.
    EXPECT_EQ(c.dm.targetDb.BeginTransaction(), SQLITE_OK);
    EXPECT_EQ(c.dm.targetDb.Rollback(), SQLITE_OK);
}

TEST(AndroidWriterCalls, EachEditionReadsOnlyItsOwnArchive) {
    // The WhatsApp archive in a Business conversion's backup is another account's.
    CallConversion business(true);
    Archive archive;
    Archive::Call call;
    call.participants = {{kAlice, 0}};
    archive.Add(call);
    archive.Write(business.ArchivePath(kWhatsappCallsBackupLogFileId));
    EXPECT_EQ(business.writer.ConvertCallsLog(), ResultCode::kSuccess);
    EXPECT_EQ(Db(business.store, true).Int("SELECT count(*) FROM call_log"), 0);
    archive.Write(business.ArchivePath(kBusinessCallsLogFileId));
    EXPECT_EQ(business.writer.ConvertCallsLog(), ResultCode::kSuccess);
    EXPECT_EQ(Db(business.store, true).Int("SELECT count(*) FROM call_log"), 1);

    // An archive that is no property list, or one without its call list, writes nothing.
    CallConversion plain;
    WriteFile(plain.ArchivePath(kWhatsappCallsBackupLogFileId), "not a property list");
    EXPECT_EQ(plain.writer.ConvertCallsLog(), ResultCode::kSuccess);
    Plist::Dictionary empty;
    empty["$objects"] = Plist::Array{std::string("$null")};
    Plist::writePlistBinary(plain.ArchivePath(kWhatsappCallsBackupLogFileId), boost::any(empty));
    EXPECT_EQ(plain.writer.ConvertCallsLog(), ResultCode::kSuccess);
    EXPECT_EQ(Db(plain.store, true).Int("SELECT count(*) FROM call_log"), 0);
}
