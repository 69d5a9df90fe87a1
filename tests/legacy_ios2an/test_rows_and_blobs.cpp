// The parts of the legacy iOS-to-Android converter that work on single values:
// the ZMETADATA readers (quotes, mentions, products) on blobs laid out as the
// real stores lay them out, the byte values of the legacy row, the link test,
// the media paths, and the call-history archive.
#include <clocale>
#include <cstring>

#include "ByteSupport.h"
#include "CallArchiveFixture.h"
#include "LegacyIos2AnFixture.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"
#include "common/Sha1.h"
#include "custom_src/legacy_ios2an/AndroidLegacySchema.h"
#include "custom_src/legacy_ios2an/CallHistory.h"
#include "custom_src/legacy_ios2an/MediaPaths.h"
#include "custom_src/legacy_ios2an/MessageKinds.h"
#include "custom_src/legacy_ios2an/MessageMetadata.h"

using namespace legacytest;
using namespace LegacyIos2An;

namespace {

using Bytes = std::vector<char>;

// Lays the parts end to end in the order given, so a test decides what stands before and after the
// field under test.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// A length-delimited protobuf field: the key is the field number shifted left by three with wire
// type 2, then the byte count, then the bytes. Field 5 gives the key 0x2A, and "abc" becomes 0x2A
// 0x03 'a' 'b' 'c'. Field numbers from 16 up need a key of more than one byte.
Bytes Text(uint64_t field, const std::string& text) {
    const std::string bytes = Varint(field << 3 | 2) + Varint(text.size()) + text;
    return Bytes(bytes.begin(), bytes.end());
}
// A varint field, wire type 0, so the key is just the shifted field number and no length follows:
// field 6 gives 0x30, then the value.
Bytes Number(uint64_t field, uint64_t value) {
    const std::string bytes = Varint(field << 3) + Varint(value);
    return Bytes(bytes.begin(), bytes.end());
}

// A direct path of 138 bytes, as the real iOS 15 store's media items begin.
const std::string kDirectPath = "/o1/v/t62.7118-24/" + std::string(120, 'p');
const std::string kAlice = "491700000001@s.whatsapp.net";
const std::string kBob = "491700000002@s.whatsapp.net";

// The metadata readers take a row rather than bare bytes, so the blob goes in under the one column
// these tests fill, "media_data".
SQLite3Row MediaWith(const Bytes& metadata) {
    SQLite3Row media;
    media.PutBlob("media_data", metadata);
    return media;
}

}  // namespace

// A path of 138 bytes is longer than the 127 that one varint byte can express, so its length takes
// two bytes, 0x8A 0x01. A reader that took a single length byte would start the next field one
// byte too early and miss the quote and the mentions behind the path.
TEST(LegacyIos2anRows, QuoteAndMentionsAfterALongDirectPathAreRead) {
    ASSERT_EQ(kDirectPath.size(), 138u);
    // The real layout: 0x22 0x8A 0x01, the path, then the quote's fields.
    const Bytes quote = Cat({Text(4, kDirectPath), Text(5, "3A26649A0A496377CB01"), Text(6, kBob),
                             Number(13, 0), Number(72, 1)});
    // The cast matters where char is signed: 0x8A would otherwise compare as -118.
    ASSERT_EQ(static_cast<unsigned char>(quote[1]), 0x8A);
    // The row's own chat is set to a JID other than the quoted one, so the check shows that field
    // 6 is preferred to the fallback.
    SQLite3Row row;
    row.PutText("key_remote_jid", kAlice);
    ParseQuotedMessageInfo(MediaWith(quote), row);
    EXPECT_EQ(row.GetText("quoted_msg_key_id"), "3A26649A0A496377CB01");
    EXPECT_EQ(row.GetText("quoted_msg_jid"), kBob);

    struct Case {
        const char* what;
        Bytes metadata;
        std::string key, jid;  // empty key: nothing stored
    };
    // The JID is taken from field 7, then field 6, then the row's chat, but just when field 5
    // gives a key id; without one, not even the JID is stored. In the cut case 0x2A opens field 5
    // and announces 9 bytes while 3 follow, so the id counts as missing.
    const std::vector<Case> cases = {
        {"field 7 wins over field 6", Cat({Text(5, "k1"), Text(6, kBob), Text(7, "x@g.us")}), "k1", "x@g.us"},
        {"no JID: the row's own chat", Cat({Text(5, "abc")}), "abc", kAlice},
        {"no key id", Cat({Text(4, kDirectPath), Text(6, kBob)}), "", ""},
        {"a key id cut short", Bytes{0x2A, 0x09, 'a', 'b', 'c'}, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh row for each case, or a key id stored by an earlier case would still be there
        // when nothing is expected.
        SQLite3Row r;
        r.PutText("key_remote_jid", kAlice);
        ParseQuotedMessageInfo(MediaWith(c.metadata), r);
        EXPECT_EQ(r.GetText("quoted_msg_key_id"), c.key) << c.what;
        EXPECT_EQ(r.GetText("quoted_msg_jid"), c.jid) << c.what;
    }

    // Field 8 repeats once per mention. The JIDs are joined by commas in blob order, and the entry
    // "short", which is no JID, is dropped without ending the walk.
    const Bytes mentions = Cat({Text(4, kDirectPath), Text(8, kAlice), Text(8, "short"), Text(8, kBob)});
    EXPECT_EQ(ParseMentionedJids(mentions), kAlice + "," + kBob);
    // 0x42 is the key of field 8; it announces 48 bytes and one follows, so no mention is read.
    EXPECT_EQ(ParseMentionedJids(Bytes{0x42, 0x30, 'x'}), "");
}

// A product record is recognised by its run of fields, not by a fixed place or depth in the blob.
// Field 2 occurs twice in it: the first is the 16-byte product id, the one after the amounts is
// the owner's JID, so position tells them apart.
TEST(LegacyIos2anRows, ProductRecordIsFoundWhereverItStands) {
    const std::string id = "3847562903847561";
    // Cut to 32 bits this would become 705032704, so the amount has to stay 64 bits wide from the
    // varint to the row.
    const uint64_t amount = 5000000000ULL;  // above 2^31
    const Bytes record = Cat({Text(2, id), Text(3, "Lamp"), Text(4, "A lamp"), Text(5, "EUR"), Number(6, amount),
                              Number(9, 3), Text(2, "4915100000000@s.whatsapp.net")});
    struct Case {
        const char* what;
        Bytes metadata;
        bool found;
    };
    // The id takes 18 bytes and the title 6, so the cut at 30 falls inside the description, after
    // 4 of its 6 characters, and the currency is gone. A record that lacks a required part stores
    // no product id.
    const std::vector<Case> cases = {
        {"at the top, after a long direct path", Cat({Text(4, kDirectPath), record}), true},
        {"nested in another field", Cat({Text(4, kDirectPath), Text(12, std::string(record.begin(), record.end()))}),
         true},
        {"without its currency", Cat({Text(2, id), Text(3, "Lamp"), Number(6, 1), Number(9, 1)}), false},
        {"an id that is not 16 bytes", Cat({Text(2, "123"), Text(3, "Lamp"), Text(5, "EUR"), Number(6, 1), Number(9, 1)}),
         false},
        {"cut in the middle", Bytes(record.begin(), record.begin() + 30), false},
    };
    for (const Case& c : cases) {
        SQLite3Row row;
        ParseProductMetadata(MediaWith(c.metadata), row);
        EXPECT_EQ(row.GetText("product_id"), c.found ? id : "") << c.what;
        if (!c.found) continue;
        EXPECT_EQ(row.GetText("product_title"), "Lamp") << c.what;
        EXPECT_EQ(row.GetText("product_description"), "A lamp") << c.what;
        EXPECT_EQ(row.GetText("product_currency_code"), "EUR") << c.what;
        EXPECT_EQ(row.GetInt64("product_amount_1000"), static_cast<int64_t>(amount)) << c.what;
        EXPECT_EQ(row.GetInt64("product_image_count"), 3) << c.what;
        EXPECT_EQ(row.GetText("business_owner_jid"), "4915100000000@s.whatsapp.net") << c.what;
    }
}

namespace {

// The strings of a list stream: T[0:47], count, T[47:49], count, the strings,
// the last template byte.
struct ListStream {
    uint32_t count1 = 0, count2 = 0;
    std::vector<std::string> texts;
    // Stays false when the walk stops early, so a test must check it before relying on the counts
    // and texts.
    bool whole = false;
};
// Walks the stream as a Java reader would: 0x74 marks a string with a 2-byte length, 0x7C one with
// an 8-byte length, both big-endian and counted in bytes. The template must hold at least 47
// bytes, since that many are compared.
ListStream ReadList(const Bytes& blob, const Bytes& templ) {
    ListStream out;
    // 58 is the size of an empty list: 47 template bytes, a 4-byte count, 2 template bytes, a
    // second 4-byte count and the closing byte. The strings therefore start at 57.
    if (blob.size() < 58 || !std::equal(templ.begin(), templ.begin() + 47, blob.begin())) return out;
    out.count1 = static_cast<uint32_t>(BigEndian(blob, 47, 4));
    out.count2 = static_cast<uint32_t>(BigEndian(blob, 53, 4));
    size_t at = 57;
    // Stops with one byte left, because the closing template byte is not a string tag.
    while (at + 1 < blob.size()) {
        const unsigned char tag = static_cast<unsigned char>(blob[at]);
        const size_t width = tag == 0x74 ? 2 : tag == 0x7C ? 8 : 0;
        if (!width || at + 1 + width > blob.size()) return out;
        const size_t length = BigEndian(blob, at + 1, width);
        at += 1 + width;
        if (at + length > blob.size()) return out;
        out.texts.emplace_back(blob.begin() + static_cast<long>(at), blob.begin() + static_cast<long>(at + length));
        at += length;
    }
    // Ending exactly one byte before the end rules out both surplus bytes and a string that ran
    // into the closing byte.
    out.whole = at + 1 == blob.size() && blob.back() == templ.back();
    return out;
}

}  // namespace

// The second card is 70027 bytes, above the 65535 that a 2-byte length can state, so it must use
// the long form; the first holds a four-byte emoji, so its length must count bytes, not
// characters.
TEST(LegacyIos2anRows, ContactListKeepsEveryCardWholeWithItsCount) {
    ThumbnailConfig config;
    Bytes multcard(49);
    // Bytes 1 to 49 are all different, so a template piece copied from the wrong offset would not
    // match.
    for (size_t i = 0; i < multcard.size(); ++i) multcard[i] = static_cast<char>(i + 1);
    config["multcard"] = multcard;
    TemplateSource templates(config);
    const std::string peach = "BEGIN:VCARD\nFN:Ann \xF0\x9F\x8D\x91\nEND:VCARD";
    const std::string huge = "BEGIN:VCARD\nNOTE:" + std::string(70000, 'n') + "\nEND:VCARD";
    SQLite3Row media;
    media.PutText("vcard_string", peach + kVCardSeparator + huge + kVCardSeparator + "BEGIN:VCARD\nEND:VCARD");
    media.PutInt64("duration", 7);  // the app's own count, which differs
    const ListStream list = ReadList(BuildVcardListBlob(templates, media), multcard);
    ASSERT_TRUE(list.whole);
    // Both counts follow the three cards found in the text, not the stored duration of 7; a reader
    // trusting a 7 would look for four strings that are not there.
    EXPECT_EQ(list.count1, 3u);
    EXPECT_EQ(list.count2, 3u);
    ASSERT_EQ(list.texts.size(), 3u);
    EXPECT_EQ(list.texts[0], peach);
    EXPECT_EQ(list.texts[1], huge);

    // A long text blob takes the long-string form too.
    SQLite3Row message;
    message.PutText("text", huge);
    const Bytes text = SerializeJavaString(message);
    // The size is the 4-byte Java stream header (AC ED 00 05), the tag, the 8-byte length and the
    // text. The short text below takes the 0x74 form instead, with the length 00 03.
    ASSERT_EQ(text.size(), 4 + 1 + 8 + huge.size());
    EXPECT_EQ(static_cast<unsigned char>(text[4]), 0x7C);
    EXPECT_EQ(BigEndian(text, 5, 8), huge.size());
    message.PutText("text", "abc");
    EXPECT_EQ(SerializeJavaString(message), (Bytes{'\xAC', '\xED', 0x00, 0x05, 0x74, 0x00, 0x03, 'a', 'b', 'c'}));
}

TEST(LegacyIos2anRows, TemplatesTooShortGiveNoBlobAndOneLineEach) {
    ThumbnailConfig config;
    // Each of these three templates is one byte below the size its builder needs (49, 999 and
    // 910), and "broadcast" is left out altogether; both kinds of lack must end in an empty blob.
    config["multcard"] = Bytes(48, 'm');
    config["media_new"] = Bytes(998, 'n');
    config["undownload"] = Bytes(909, 'u');
    TemplateSource templates(config);
    SQLite3Row media, message;
    media.PutText("vcard_string", "a");
    media.PutBlob("media_key", Bytes(40, 'k'));
    message.PutInt64("type", 1);
    const size_t start = LogSize();
    // The second round repeats every failure, which is what shows that a bad template is logged
    // once and not once per message.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(BuildTextListBlob(templates, {"x"}).empty());
        EXPECT_TRUE(BuildVcardListBlob(templates, media).empty());
        EXPECT_TRUE(BuildMediaDataBlob(templates, "Media/x.jpg", media, message).empty());
        EXPECT_TRUE(BuildUndownloadedMediaBlob(templates, media).empty());
        EXPECT_TRUE(BuildKeyedTextListBlob(templates, {{1, kAlice}}).empty());
    }
    const std::string log = LogSince(start);
    for (const char* key : {"\"multcard\"", "\"media_new\"", "\"undownload\"", "\"broadcast\""}) {
        const size_t first = log.find(key);
        EXPECT_NE(first, std::string::npos) << key;
        // First and last position agree when the key occurs once. They would also agree if it were
        // absent, hence the check before.
        EXPECT_EQ(first, log.rfind(key)) << key << " logged more than once";
    }

    // Of full length: the media blob is 837 bytes beside its two paths.
    config["media_new"] = Bytes(999, 'n');
    config["undownload"] = Bytes(910, 'u');
    TemplateSource full(config);
    EXPECT_EQ(BuildMediaDataBlob(full, std::string(49, 'r'), media, message).size(), 999u);
    const Bytes undownloaded = BuildUndownloadedMediaBlob(full, media);
    ASSERT_EQ(undownloaded.size(), 910u);
    // The key has 40 bytes, but 32 of them fill the end of the blob, from 878 to 909, and its
    // length stays that of the template.
    EXPECT_EQ(std::string(undownloaded.begin() + 878, undownloaded.begin() + 910), std::string(32, 'k'));
}

// A splice is the template up to the offset, one length byte, the text, and the template's last
// ten bytes. With offset 378 and "hello" that is 378 + 1 + 5 + 10 = 394 bytes. The template must
// reach the offset, so 378 bytes suffice for it and 377 do not.
TEST(LegacyIos2anRows, TextsSplicedIntoTemplatesAndTheAccountsOfContactCards) {
    Bytes templ(420);
    for (size_t i = 0; i < templ.size(); ++i) templ[i] = static_cast<char>(i % 251);
    using Splice = Bytes (*)(const Bytes&, const std::string&);
    const struct {
        Splice splice;
        size_t offset;
        size_t templateSize;
        std::string text;
        bool built;
    } splices[] = {
        {&SpliceTextIntoTemplate378, 378, 420, "hello", true},
        {&SpliceTextIntoTemplate378, 378, 378, "", true},
        {&SpliceTextIntoTemplate378, 378, 420, std::string(255, 't'), true},
        {&SpliceTextIntoTemplate415, 415, 420, "hello", true},
        {&SpliceTextIntoTemplate378, 378, 377, "short template", false},
        {&SpliceTextIntoTemplate415, 415, 414, "short template", false},
        // One length byte cannot say 256: no stream rather than a wrong one.
        {&SpliceTextIntoTemplate378, 378, 420, std::string(256, 't'), false},
    };
    for (const auto& c : splices) {
        const Bytes source(templ.begin(), templ.begin() + static_cast<std::ptrdiff_t>(c.templateSize));
        const Bytes out = c.splice(source, c.text);
        if (!c.built) {
            EXPECT_TRUE(out.empty()) << c.offset << " " << c.templateSize << " " << c.text.size();
            continue;
        }
        // The tail is counted from the template's end, not from the offset, so the two can
        // overlap: with offset 415 of 420, bytes 410 to 414 appear both before the text and after
        // it.
        const Bytes sourceTail(source.end() - 10, source.end());
        EXPECT_EQ(out, Cat({Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(c.offset)),
                            Bytes{static_cast<char>(c.text.size())}, Bytes(c.text.begin(), c.text.end()), sourceTail}))
            << c.offset << " " << c.text.size();
    }

    const struct {
        std::string vcard;
        std::set<std::string> jids;
    } cards[] = {
        {"BEGIN:VCARD\nTEL;type=CELL;waid=491701234567:+49 170 1234567\nEND:VCARD", {"491701234567@s.whatsapp.net"}},
        // Each marker once, in order of the text; a repeat is one account.
        {"TEL;waid=2:+2\nTEL;waid=1:+1\nTEL;waid=2:+2", {"1@s.whatsapp.net", "2@s.whatsapp.net"}},
        // A marker without a ":" after it, or an empty id, names no one.
        {"TEL;waid=3:+3\nTEL;waid=4", {"3@s.whatsapp.net"}},
        {"TEL;waid=:+0", {}},
        {"BEGIN:VCARD\nFN:Ann\nEND:VCARD", {}},
        {"", {}},
    };
    // An account is the text between "waid=" and the next ":", with "@s.whatsapp.net" added; the
    // visible phone number after the colon is not used.
    for (const auto& c : cards) EXPECT_EQ(ExtractVCardWaIds(c.vcard), c.jids) << c.vcard;
}

TEST(LegacyIos2anRows, LinksAreFoundWithoutTheLocale) {
    // A null second argument just asks for the current locale. The answer is copied into a string
    // because a later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A link may follow a space, a bracket or a non-ASCII quotation mark, but not a letter. A bare
    // scheme, a numeric host and a link behind 5000 other characters are expected to give false.
    const std::vector<std::pair<std::u16string, bool>> cases = {
        {u"http://example.com", true},        {u"see (https://example.com)", true},
        {u"\u00ABhttps://example.com\u00BB", true}, {u"xhttps://example.com", false},
        {u"https://1.2.3.4", false},           {u"ends with https://", false},
        {std::u16string(5000, u'a') + u" https://late.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ContainsUrl(c.first), c.second);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(LegacyIos2anRows, MediaPathsFollowTheFolderTableAndStayInside) {
    SQLite3Row media;
    media.PutText("local_path", "Media/a/b/photo.JPG");
    media.PutText("author_name", "Ann");
    media.PutText("vcard_name", "sticker1");
    const std::string hash = GetSha1HexString("Media/a/b/photo.JPG");
    struct Case {
        int64_t type;
        int64_t fromMe;
        bool business;
        std::string path;
    };
    // The file name is the SHA-1 of the whole local path plus its extension, case kept; a sticker
    // takes its stored name and ".enc" instead. The month folder appears for types 1, 26 and 3,
    // and "Sent" comes after it, as in the type 26 case.
    const std::vector<Case> cases = {
        {1, 0, false, "Media/WhatsApp Images/202401/" + hash + ".JPG"},
        {26, 1, false, "Media/WhatsApp Images/202401/Sent/" + hash + ".JPG"},
        {2, 0, true, "Media/WhatsApp Business Video/" + hash + ".JPG"},
        {3, 0, false, "Media/WhatsApp Voice Notes/202401/" + hash + ".JPG"},
        {11, 0, false, "Media/WhatsApp Animated Gifs/" + hash + ".JPG"},
        {15, 0, false, "Media/WhatsApp Stickers/sticker1.enc"},
        {8, 1, true, "Media/WhatsApp Business Documents/Sent/" + hash + ".JPG"},
    };
    for (const Case& c : cases) {
        SQLite3Row message;
        message.PutInt64("type", c.type);
        message.PutInt64("is_from_me", c.fromMe);
        message.PutText("datetime", "202401");
        // Filled by the call from the media row's author_name, as a second result beside the path.
        std::string author;
        EXPECT_EQ(AndroidMediaRelativePath(media, message, author, c.business), c.path) << c.type;
        EXPECT_EQ(author, "Ann");
    }
    // A sticker name or local path that would climb out of the media folder
    // gives no path, with a line in the log.
    SQLite3Row message;
    message.PutInt64("type", 15);
    std::string author;
    media.PutText("vcard_name", "../../../../data/evil");
    const size_t start = LogSize();
    EXPECT_EQ(AndroidMediaRelativePath(media, message, author, false), "");
    EXPECT_NE(LogSince(start).find("would leave the media folder"), std::string::npos);
    media.PutText("local_path", "");
    EXPECT_EQ(AndroidMediaRelativePath(media, message, author, false), "");

    // An entry needs an existing regular source file and a destination. The missing file, the
    // folder and the empty destination each leave the list as it was, so one entry of four
    // remains; its last argument, true, selects the business folder.
    MediaRestoreList list;
    TempDir dir;
    WriteFile(dir / "file", "x");
    AddMediaRestoreEntry((dir / "file").string(), "Media/WhatsApp Video/v.mp4", list, true);
    AddMediaRestoreEntry((dir / "missing").string(), "Media/WhatsApp Video/v.mp4", list, false);
    AddMediaRestoreEntry(dir.str() + "/", "Media/WhatsApp Video/v.mp4", list, false);
    AddMediaRestoreEntry((dir / "file").string(), "", list, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].destination_path, "/sdcard/WhatsApp Business/Media/WhatsApp Video/v.mp4");
}

TEST(LegacyIos2anRows, CallArchiveWithAGroupCallAndMoreThan2GiB) {
    TempDir dir;
    SQLite3Wrapper store((dir / "msgstore.db").string());
    ASSERT_EQ(store.Open(), SQLITE_OK);
    // The tables have to exist before the conversion writes its call rows into them.
    ASSERT_EQ(store.ExecList(AndroidLegacySchema()), SQLITE_OK);
    AndroidWriters writers(store);
    // 999 is deliberately not among these: a participant without a row id here cannot be written.
    const JidRowIds jids = {{kAlice, 1}, {kBob, 2}, {"491700000003@s.whatsapp.net", 3}};

    CallArchive archive;
    CallArchive::Call single;
    single.participants = {{kAlice, 5}};
    single.incoming = true;
    single.duration = 61.9;
    // Archive times count seconds from 2001-01-01 UTC, so 0 becomes 978307200000 ms in Unix time,
    // and the group's 700000000.5 becomes 1678307200500, its half second kept. The duration of
    // 61.9 is cut to 61, not rounded.
    single.time = 0;
    single.medium = 1;
    single.outcome = 5;
    single.txBytes = 3000000000LL;  // above 2^31
    archive.Add(single);
    CallArchive::Call group;
    // The call row takes the first participant, Bob. The others matter for the participant rows,
    // where the unknown 999 is skipped and the two known ones keep their own results, 1 and 3.
    group.participants = {{kBob, 1}, {"999@s.whatsapp.net", 2}, {"491700000003@s.whatsapp.net", 3}};
    group.time = 700000000.5;
    group.outcome = 2;
    group.txBytes = 5;
    archive.Add(group);
    CallArchive::Call stranger;
    // The first participant is unknown, so the whole call is dropped although the second one has a
    // row id.
    stranger.participants = {{"999@s.whatsapp.net", 0}, {kAlice, 0}};
    archive.Add(stranger);
    archive.Write(dir / "calls.log");

    EXPECT_EQ(ConvertCallsLog((dir / "missing.log").string(), jids, writers), ResultCode::kNotFound);
    ASSERT_EQ(ConvertCallsLog((dir / "calls.log").string(), jids, writers), 0u);
    Db db(dir / "msgstore.db", true);
    // The last archive record is written first.
    EXPECT_EQ(db.Rows("SELECT jid_row_id, from_me, transaction_id, timestamp, video_call, duration, call_result, "
                      "bytes_transferred, call_id LIKE 'call:%' FROM call_log ORDER BY _id"),
              (Rows{{"2", "1", "-1", "1678307200500", "0", "0", "2", "5", "1"},
                    {"1", "0", "-1", "978307200000", "1", "61", "5", "3000000000", "1"}}));
    // The group call was written first and so has row id 1; the single call adds no participant
    // rows.
    EXPECT_EQ(db.Rows("SELECT call_log_row_id, jid_row_id, call_result FROM call_log_participant_v2 ORDER BY _id"),
              (Rows{{"1", "2", "1"}, {"1", "3", "3"}}));
    // Content that is no archive gives result 0, unlike a missing file, which gives kNotFound.
    WriteFile(dir / "not-a-list", "garbage");
    EXPECT_EQ(ConvertCallsLog((dir / "not-a-list").string(), jids, writers), 0u);
}
