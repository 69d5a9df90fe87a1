// The byte values of the legacy message row: Java serialization streams built
// on the thumbnail templates, compared byte by byte, and the row fields that
// carry them.
#include <cstring>

#include "AndroidWriterFixture.h"
#include "ByteSupport.h"
#include "common/ByteUtils.h"

using namespace anwriter;
using W = WhatsappAnConvertAlgorithm;
using testsupport::BigEndian;

namespace {

// A template whose byte i is i modulo 251, so every copied range shows where it came from.
std::vector<char> Template(size_t size) {
    std::vector<char> bytes(size);
    // 251 is less than 256 and shares no factor with it, so the pattern does not line up with
    // byte-sized boundaries: byte 300 holds 49, while byte 44 holds 44.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::vector<char> Slice(const std::vector<char>& bytes, size_t begin, size_t length) {
    // A range that does not fit gives an empty vector instead of reading past the end, so a blob
    // that came out too short fails its comparison.
    if (begin + length > bytes.size()) return {};
    return std::vector<char>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                             bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
}

// Takes int because values such as 0xAC do not fit a signed char and could not stand in a braced
// list of char; the cast brings them to the byte wanted.
std::vector<char> Raw(std::initializer_list<int> values) {
    std::vector<char> bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

}  // namespace

TEST(AndroidWriterBlobs, StringStreamsCarryTheirRealLengths) {
    // AC ED 00 05 is the header of a Java serialization stream, 0x74 marks a string, and its
    // length 3 follows in two bytes, high byte first.
    EXPECT_EQ(W::_BuildJavaStringBlob("abc"), Raw({0xAC, 0xED, 0x00, 0x05, 0x74, 0x00, 0x03, 'a', 'b', 'c'}));
    // An empty text gives no bytes at all, not a stream that holds a string of length 0.
    EXPECT_TRUE(W::_BuildJavaStringBlob("").empty());
    // A text longer than 16 bits can count takes the long string form.
    const std::string longText(70000, 'x');
    const auto blob = W::_BuildJavaStringBlob(longText);
    // Four bytes of header, one marker and a length of eight bytes stand before the text, which
    // makes 70013 bytes in total.
    ASSERT_EQ(blob.size(), 4u + 1 + 8 + longText.size());
    EXPECT_EQ(static_cast<uint8_t>(blob[4]), 0x7C);
    EXPECT_EQ(BigEndian(blob, 5, 8), 70000u);

    // 49 bytes is the least this template may have: bytes 0 to 46 head the stream, 47 and 48 stand
    // between the two counts, and byte 48 is used once more to close the list.
    const auto templ = Template(49);
    const auto list = W::_BuildStringListBlob(templ, {"ab", "c"});
    std::vector<char> expected = Slice(templ, 0, 47);
    AppendBytes(Raw({0, 0, 0, 2}), expected);
    AppendBytes(Slice(templ, 47, 2), expected);
    AppendBytes(Raw({0, 0, 0, 2, 0x74, 0, 2, 'a', 'b', 0x74, 0, 1, 'c', 48}), expected);
    EXPECT_EQ(list, expected);
    // One byte short, the closing byte at 48 would be missing, so nothing is built.
    EXPECT_TRUE(W::_BuildStringListBlob(Template(48), {"ab"}).empty());
}

TEST(AndroidWriterBlobs, ContactAndBroadcastLists) {
    const auto templ = Template(49);
    Msg msg;
    msg.media.duration = 2;  // the source's own count, which can be wrong
    const std::string sep = kVCardSeparator;
    // The four bytes after the A are one character outside the 16-bit range. It must vanish as a
    // whole, so that the first card has length 1 and the stream's lengths still fit its bytes.
    msg.media.mimeType = "A\xF0\x9F\x8D\x91" + sep + "B" + sep + "C";
    const auto cards = W::_BuildContactListBlob(templ, msg);
    // The count heads three cards, so it is three; the peach character is dropped.
    EXPECT_EQ(BigEndian(cards, 47, 4), 3u);
    EXPECT_EQ(BigEndian(cards, 53, 4), 3u);
    // The entries begin at 57: 47 template bytes, a count of four, two more template bytes and the
    // second count of four.
    EXPECT_EQ(Slice(cards, 57, cards.size() - 57),
              Raw({0x74, 0, 1, 'A', 0x74, 0, 1, 'B', 0x74, 0, 1, 'C', 48}));

    // Unlike the cards, each JID here is preceded by template bytes 46 to 48, and the list ends
    // with 0x78, the end mark of a Java block, instead of a template byte.
    const auto list = W::_BuildBroadcastBlob(templ, {{"a@x", 0}, {"b@x", 1}});
    EXPECT_EQ(BigEndian(list, 47, 4), 2u);
    EXPECT_EQ(Slice(list, 57, list.size() - 57),
              Raw({46, 47, 48, 'a', '@', 'x', 46, 47, 48, 'b', '@', 'x', 0x78}));
    EXPECT_TRUE(W::_BuildBroadcastBlob(templ, {}).empty());
}

TEST(AndroidWriterBlobs, MediaThumbnailFieldsStandAtTheirOffsets) {
    // 999 bytes is the least this template may have, as the last three bytes of the blob are taken
    // from 996 to 998; the end of the test tries 998.
    const auto templ = Template(999);
    Msg msg;
    msg.media.mediaKind = 0;
    msg.media.fileSize = 500;
    // The fractions are cut off and not rounded: 300.9 must be stored as 300, and 400.2 as 400.
    msg.media.latitude = 300.9;
    msg.media.longitude = 400.2;
    // Zero is the start of 2001 in Core Data time, which the blob must carry as 978307200000 Unix
    // milliseconds.
    msg.media.urlDate = 0;
    // 0x22 is the protobuf tag of field 4 with a length in front, here 5, so "ABCDE" is the direct
    // path. The 0x2A behind it begins another field and must not be taken along.
    msg.media.metadata = Raw({0x22, 0x05, 'A', 'B', 'C', 'D', 'E', 0x2A});
    const std::string path = "Media/WhatsApp Images/202311/x.jpg";
    const auto blob = W::_BuildMediaThumbBlob(templ, path, msg);
    // The blob grows with its two variable parts, the direct path of 5 bytes and the file path of
    // 34, and comes to 876.
    ASSERT_EQ(blob.size(), 837u + 5 + path.size());
    EXPECT_EQ(Slice(blob, 0, 668), Slice(templ, 0, 668));
    EXPECT_EQ(BigEndian(blob, 668, 8), 500u);
    EXPECT_EQ(Slice(blob, 676, 9), Slice(templ, 676, 9));
    EXPECT_EQ(BigEndian(blob, 685, 4), 300u);
    EXPECT_EQ(BigEndian(blob, 689, 8), 978307200000u);
    const uint32_t ratio = static_cast<uint32_t>(BigEndian(blob, 710, 4));
    // The stream holds the float's bits as a big-endian integer. Copying them with memcpy reads
    // them as a float without breaking the aliasing rules; 300 / 400 gives 0.75.
    float value;
    std::memcpy(&value, &ratio, sizeof value);
    EXPECT_FLOAT_EQ(value, 0.75f);
    EXPECT_EQ(blob[714], 0x01);
    EXPECT_EQ(BigEndian(blob, 733, 4), 400u);
    EXPECT_EQ(BigEndian(blob, 739, 2), 5u);
    EXPECT_EQ(std::string(blob.begin() + 741, blob.begin() + 746), "ABCDE");
    // The template has a path of 113 bytes from 741 on, so its fixed part resumes at 854. In the
    // blob the path is 5 bytes long and the same part follows at 746.
    EXPECT_EQ(Slice(blob, 746, 43), Slice(templ, 854, 43));
    EXPECT_EQ(BigEndian(blob, 789, 2), path.size());
    // The file path starts at 791 behind its two length bytes; ten fixed bytes follow it, then the
    // length of the identifier.
    const size_t guidAt = 791 + path.size() + 10;
    EXPECT_EQ(BigEndian(blob, guidAt, 2), 36u);
    EXPECT_EQ(blob[guidAt + 2 + 8], '-');
    EXPECT_EQ(Slice(blob, blob.size() - 3, 3), Slice(templ, 996, 3));

    // A voice note in Opus has size 0; the same note of another type keeps it.
    Msg note;
    note.media.mediaKind = 1;
    note.media.fileSize = 77;
    note.media.mimeType = "audio/ogg; codecs=opus";
    EXPECT_EQ(BigEndian(W::_BuildMediaThumbBlob(templ, path, note), 668, 8), 0u);
    note.media.mimeType = "audio/aac";
    EXPECT_EQ(BigEndian(W::_BuildMediaThumbBlob(templ, path, note), 668, 8), 77u);
    EXPECT_TRUE(W::_BuildMediaThumbBlob(Template(998), path, note).empty());
}

TEST(AndroidWriterBlobs, DirectPathsComeFromRealVarintsOrThePlaceholder) {
    const std::string placeholder = W::PlaceholderDirectPath();
    // The length matters: it is the room that the media template keeps for its direct path, 741 to
    // 854.
    ASSERT_EQ(placeholder.size(), 113u);
    EXPECT_EQ(placeholder.rfind("/v/t62.7119-24/", 0), 0u);
    EXPECT_NE(placeholder.find("_n.enc?oh="), std::string::npos);
    // Plainly synthetic: no digit but zero.
    for (char ch : placeholder.substr(15))
        if (std::isdigit(static_cast<unsigned char>(ch))) EXPECT_EQ(ch, '0');

    // Field 4 with a length of 128 in a two-byte varint, `extra` bytes behind it.
    auto longField = [](int lengthLow, int lengthHigh, size_t bytes) {
        // Each length byte gives seven bits, low part first, so 0x80 0x01 is 0 + 1 * 128 = 128.
        std::vector<char> metadata = Raw({0x22, lengthLow, lengthHigh});
        for (size_t i = 0; i < bytes; ++i) metadata.push_back(static_cast<char>('a' + i % 26));
        return metadata;
    };
    std::string alphabet128;
    for (size_t i = 0; i < 128; ++i) alphabet128 += static_cast<char>('a' + i % 26);
    std::vector<char> overlong = {0x22};
    // All 139 bytes after the tag have the continuation bit set. Taking the first one as a plain
    // length of 128 would fit, but without a complete varint the placeholder is used.
    overlong.resize(140, static_cast<char>(0x80));
    const struct {
        std::vector<char> metadata;
        std::string path;
    } cases[] = {
        {Raw({0x22, 0x05, 'a', 'b', 'c', 'd', 'e'}), "abcde"},
        {Raw({0x22, 0x05, 'a', 'b', 'c'}), placeholder},  // cut short
        {Raw({0x2A, 0x01, 'a'}), placeholder},             // another field first
        {longField(0x80, 0x01, 128), alphabet128},         // 128 in two varint bytes
        {longField(0x80, 0x02, 137), alphabet128},         // 256 do not fit: the length byte's 128 are taken
        {longField(0xFF, 0x7F, 127), placeholder},         // neither fits
        {overlong, placeholder},                           // no varint ends within ten bytes
    };
    for (const auto& c : cases) EXPECT_EQ(W::_GetDirectPath(c.metadata), c.path);

    size_t pos = 0;
    uint64_t value = 0;
    EXPECT_TRUE(W::_ReadVarint(Raw({0xAC, 0x02}), pos, value));
    // 0xAC gives 44 and 0x02 gives 2 * 128, together 300.
    EXPECT_EQ(value, 300u);
    EXPECT_EQ(pos, 2u);
    pos = 0;
    EXPECT_FALSE(W::_ReadVarint(Raw({0x80}), pos, value));
    // A varint that breaks off must leave the position where it was, so the caller does not go on
    // from the middle of it.
    EXPECT_EQ(pos, 0u);
    pos = 0;
    EXPECT_TRUE(W::_ReadVarint(Raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), pos, value));
    // Nine bytes of seven bits make 63, and the tenth adds the last one, so the largest 64-bit
    // value must come through whole.
    EXPECT_EQ(value, UINT64_MAX);
}

TEST(AndroidWriterBlobs, UndownloadedThumbnailTakesTheKeyHalves) {
    const auto templ = Template(910);
    Msg msg;
    msg.media.mediaKey = Raw({0x0A, 0x20});
    // With the two bytes in front the key has 35 bytes. The distinct values from 0xC0 on show
    // which of them were copied.
    for (int i = 0; i < 33; ++i) msg.media.mediaKey.push_back(static_cast<char>(0xC0 + i));
    const auto blob = W::_BuildUndownloadedThumbBlob(templ, msg);
    ASSERT_EQ(blob.size(), templ.size());
    EXPECT_EQ(Slice(blob, 0, 878), Slice(templ, 0, 878));
    // The 32 bytes after the two-byte head replace the template's last 32, from 878 to 909; the
    // size stays the same.
    EXPECT_EQ(Slice(blob, 878, 32), Slice(msg.media.mediaKey, 2, 32));
    msg.media.mediaKey.resize(34);
    // 34 bytes would just cover the range copied above but are not accepted: the template comes
    // back unchanged.
    EXPECT_EQ(W::_BuildUndownloadedThumbBlob(templ, msg), templ);
    EXPECT_TRUE(W::_BuildUndownloadedThumbBlob(Template(909), msg).empty());
}

TEST(AndroidWriterBlobs, LinksAreFoundOnlyWhereTheyStart) {
    // A link needs a character after "://" that is not a digit and, unless it opens the text, one
    // before it that is not a letter. A failed occurrence does not end the search.
    const struct {
        std::u16string text;
        bool link;
    } cases[] = {
        {u"https://example.org", true},
        {u"see (http://a.b)", true},
        {u"xhttp://a.b", false},              // follows a letter
        {u"http://1.2.3.4", false},           // followed by a digit
        {u"the end http://", false},          // nothing after it
        {u"xhttp://a http://b", true},        // the next occurrence counts
        {u"xhttps://a https://b", true},
        {u"\uFF0Chttps://b", true},           // after a full-width comma
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(W::_ContainsUrl(c.text), c.link) << std::string(c.text.begin(), c.text.end());
}

TEST(AndroidWriterBlobs, LegacyRowsCarryTheBlobsOrNoneForAShortTemplate) {
    Conversion c;
    c.AddChat("g@g.us", 1, true);
    c.AddChat("l@broadcast", 2, false, true);
    c.AddGroup("l@broadcast", {{"a@s.whatsapp.net", 0}, {"b@s.whatsapp.net", 0}, {"c@s.whatsapp.net", 0}});
    c.dm.thumbnailConfig["multcard"] = Template(49);
    c.dm.thumbnailConfig["broadcast"] = Template(49);
    const Chat& group = *c.dm.chats.at("g@g.us");
    const Chat& list = *c.dm.chats.at("l@broadcast");

    Msg added;
    added.kind = 9;
    added.fromMe = 0;
    // Both separators occur in one text. The first JID becomes the remote resource, and the other
    // two form the list in the blob.
    added.text = "a@s.whatsapp.net;b@s.whatsapp.net,c@s.whatsapp.net";
    SQLite3Row row = c.writer._BuildLegacyRow(group, added);
    EXPECT_EQ(row.GetText("remote_resource"), "a@s.whatsapp.net");
    EXPECT_EQ(row.GetInt64("media_size"), 12);
    EXPECT_EQ(row.GetBlob("thumb_image"),
              W::_BuildStringListBlob(Template(49), {"b@s.whatsapp.net", "c@s.whatsapp.net"}));

    Msg sent;
    sent.kind = 3;
    sent.chatJid = "l@broadcast";
    // The list has three members but the text counts two recipients, so the blob must hold just
    // the first two and the count must agree with it.
    sent.text = "2";
    row = c.writer._BuildLegacyRow(list, sent);
    EXPECT_EQ(row.GetInt64("recipient_count"), 2);
    EXPECT_EQ(row.GetInt64("key_from_me"), 0);
    EXPECT_EQ(row.GetBlob("thumb_image"),
              W::_BuildBroadcastBlob(Template(49), {{"a@s.whatsapp.net", 0}, {"b@s.whatsapp.net", 0}}));

    // A template cut short gives no bytes, told once however many rows want it.
    c.dm.thumbnailConfig["multcard"] = Template(20);
    const size_t logStart = LogSize();
    // The column must be a real NULL; a blob of zero length would have another type.
    EXPECT_EQ(c.writer._BuildLegacyRow(group, added).types.at("thumb_image"), SqlType::kNull);
    // The row itself is not looked at. The call wants the same short template a second time, so
    // that a repeated warning would show in the log.
    c.writer._BuildLegacyRow(group, added);
    const std::string log = LogSince(logStart);
    const size_t line = log.find("Thumbnail template \"multcard\" has 20 bytes, 49 needed");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("Thumbnail template \"multcard\"", line + 1), std::string::npos);
}
