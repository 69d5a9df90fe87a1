// The content metadata of each kind of message, read back by python's
// plistlib: the keys the app reads, the columns a kind keeps elsewhere, and
// the parameters that are empty, odd or do not parse.
#include <gtest/gtest.h>

#include <string>

#include "LineAndroidFixture.h"
#include "TestSupport.h"

namespace {

using namespace linetest;
using testsupport::Db;
using testsupport::TempDir;

// Converts one small Android LINE store to iOS and checks the metadata each message ends up with.
// The helper builds a message row whose server id and time follow from its id, so message 3 has
// server id 7003. An empty parameter text leaves the parameter unset. The test writes its rows,
// runs one conversion and reads the result in two ways: the metadata archives as JSON through
// python, and plain columns over SQL. Both are looked up by the id given to the helper, so
// renumbering a row means changing its expectations too.
Row Kind(int64_t id, int64_t attachment, const std::string& parameter, std::optional<std::string> from = kAnn) {
    Row r;
    r.id = id;
    r.server_id = std::to_string(7000 + id);
    r.chat_id = kAnn;
    r.from_mid = from;
    r.created_time = kBaseTime + id;
    r.attachement_type = attachment;
    if (!parameter.empty()) r.parameter = parameter;
    return r;
}

}  // namespace

TEST(ContentMetadata, EachKindCarriesWhatTheAppReads) {
    if (!fs::exists(GdriveSchema())) GTEST_SKIP() << "the real LINE schema fixture is absent";
    if (!plisttest::HaveProgram("python3", {"-c", "import plistlib"})) GTEST_SKIP() << "python3 with plistlib not found";
    TempDir dir;
    fs::create_directories(dir / "in");
    {
        // The enclosing block ends this object's life before the conversion opens the same folder.
        AndroidStore s(dir / "in" / "naver_line", true);
        s.Chat(kAccount, "", 1);
        s.Chat(kAnn, "Ann", 1);
        s.Contact(kAnn, "Ann");
        // The second mentionee has a start that is no number and no member id. The related server
        // id 7003 is that of message 3.
        Row mention = Kind(1, 0, "MENTION\t{\"MENTIONEES\":[{\"S\":\"0\",\"E\":\"4\",\"M\":\"" + std::string(kAnn) +
                                     "\"},{\"S\":\"x\",\"E\":\"9\"}]}\tmessage_relation_server_message_id\t7003");
        mention.content = "@Ann hello";
        s.Message(mention);
        Row broken = Kind(2, 0, "MENTION\tnot json");
        broken.content = "odd";
        s.Message(broken);
        s.Message(Kind(3, 1, "MEDIA_CONTENT_INFO\t{\"animated\":\"True\"}\tDOWNLOAD_URL\thttps://x/y\tAGENT_NAME\t\xE3\x81\x82"));
        s.Message(Kind(4, 13, "displayName\tAnn"));
        // The hex escape stops at 's', which is no hex digit, so the two arguments are parted by
        // the single byte 0x1E.
        s.Message(Kind(5, 18, "LOC_KEY\tA_MC\tLOC_ARGS\tu-unknown\x1esecond"));
        // Messages 6 and 7 share attachment type 6 and differ in TYPE. The G row becomes a system
        // message, while the V row does not and keeps its sender.
        s.Message(Kind(6, 6, "GC_EVT_TYPE\tE\tGC_IGNORE_ON_FAILBACK\tY\tTYPE\tG"));
        s.Message(Kind(7, 6, "TYPE\tV\tDURATION\t5"));
        s.Message(Kind(8, 17, "ALT_TEXT\tsee the card\tBOT_TRACK\tt"));
        s.Message(Kind(9, 22, "ALT_TEXT\tflex alt\tFLEX_JSON\t{}"));
        s.Message(Kind(10, 16, "albumName\tTrip\tmediaCount\t3"));
        s.Message(Kind(11, 4, "HTML_CONTENT\t<b>x</b>\tWIDTH_DIP\t300"));
        s.Message(Kind(12, 2, ""));
    }
    ASSERT_EQ(ConvertToIos(dir / "in", dir / "out", dir / "temp"), 0u);
    std::map<int64_t, Json::Value> m = MetadataThroughPython(dir / "out" / "Line.sqlite");

    const Json::Value& mention = m[1]["MENTION"];
    EXPECT_EQ(mention["$classname"].asString(), "LineMessagingSubsystem.MessageMentionMap");
    EXPECT_EQ(mention["mentionCount"].asInt(), 2);
    EXPECT_EQ(mention["endPos0"].asInt(), 4);
    EXPECT_EQ(mention["mid0"].asString(), kAnn);
    EXPECT_EQ(mention["startPos1"].asInt(), 0);  // "x" is no number
    EXPECT_EQ(mention["mid1"].asString(), "");
    EXPECT_EQ(m[1]["replyOriginalMessageId"].asString(), "7003");
    EXPECT_EQ(m[2]["MENTION"]["mentionCount"].asInt(), 0);  // a mention that does not parse

    // The parameter holds the text "True", which has to arrive as a boolean.
    EXPECT_TRUE(m[3]["OBS_CONTENT_INFO"]["animated"].asBool());
    EXPECT_EQ(m[3]["DOWNLOAD_URL"].asString(), "https://x/y");
    EXPECT_EQ(m[3]["AGENT_NAME"].asString(), "\xE3\x81\x82");
    // The parameter had neither key, yet both are expected in the archive.
    EXPECT_TRUE(m[3].isMember("AGENT_LINK") && m[3].isMember("PREVIEW_URL"));

    EXPECT_EQ(m[4]["displayName"].asString(), "Ann");
    EXPECT_FALSE(m[4].isMember("mid") || m[4].isMember("vCard"));

    // A system event about someone unknown names its sender instead.
    EXPECT_EQ(m[5]["LOC_KEY"].asString(), "C_MI");
    EXPECT_EQ(m[5]["systemMessageLocArgs"]["userInfo"]["mid"].asString(), kAnn);
    EXPECT_EQ(m[5]["systemMessageLocArgs"]["userInfo"]["displayName"].asString(), "Ann");
    // Only userInfo is filled, although the parameter carried a second argument.
    EXPECT_TRUE(m[5]["systemMessageLocArgs"]["targetName"].isNull());

    EXPECT_EQ(m[6]["systemMessageTypeName"].asString(), "GroupCallEnded");
    EXPECT_EQ(m[6]["GC_IGNORE_NO_FAILBACK"].asString(), "Y");
    EXPECT_EQ(m[6]["systemMessageLocArgs"]["userInfo"]["mid"].asString(), "");
    EXPECT_FALSE(m[7].isMember("systemMessageTypeName"));

    EXPECT_EQ(m[8]["BOT_CHECK"].asString(), "1");
    EXPECT_EQ(m[8]["SPEC_REV"].asString(), "1");
    EXPECT_EQ(m[8]["ALT_TEXT"].asString(), "see the card");
    EXPECT_EQ(m[10]["albumName"].asString(), "Trip");
    EXPECT_EQ(m[10]["mediaCount"].asString(), "3");
    EXPECT_EQ(m[10]["cafeId"].asString(), "");
    EXPECT_EQ(m[11]["HTML_CONTENT"].asString(), "<b>x</b>");
    // An empty parameter still yields a dictionary with this one entry.
    EXPECT_EQ(m[12]["_thumbnailDataIndex"].asInt(), 1);

    Db ios(dir / "out" / "Line.sqlite", true);
    EXPECT_EQ(ios.Text("SELECT ZCONTENTTYPE FROM ZMESSAGE WHERE Z_PK = 3"), "96");
    // quote() returns the word NULL for a missing value, which sets it apart from an empty text.
    // The two system messages have no sender column; theirs is named in the metadata, if at all.
    EXPECT_EQ(ios.Text("SELECT quote(ZSENDER) FROM ZMESSAGE WHERE Z_PK = 5"), "NULL");
    EXPECT_EQ(ios.Text("SELECT quote(ZSENDER) FROM ZMESSAGE WHERE Z_PK = 6"), "NULL");
    EXPECT_NE(ios.Text("SELECT quote(ZSENDER) FROM ZMESSAGE WHERE Z_PK = 7"), "NULL");
    // The row was written without content, so its text can only come from ALT_TEXT.
    EXPECT_EQ(ios.Text("SELECT ZTEXT FROM ZMESSAGE WHERE Z_PK = 9"), "flex alt");
    EXPECT_EQ(ios.Text("SELECT ZCONTENTTYPE FROM ZMESSAGE WHERE Z_PK = 11"), "4");
}
