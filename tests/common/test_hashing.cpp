// SHA-1 texts, media relative paths, Base64 and GUIDs.
#include <gtest/gtest.h>

#include <iomanip>
#include <regex>
#include <sstream>
#include <vector>

#include "common/Base64.h"
#include "common/ByteUtils.h"
#include "common/Guid.h"
#include "common/MediaNames.h"
#include "common/Sha1.h"
#include "platform/PlatformGuid.h"

namespace {

// Pins the hashing, media naming, Base64 and GUID helpers by known results, round trips and
// malformed input. The function below hands raw bytes and a separate length to the digest call and
// returns hex text, so the result can be compared with the string form of the hash. This also lets
// a test pass a null pointer or a negative length, which a std::string cannot carry. The tests
// need no files and share no state.
std::string DigestHex(const char* bytes, int32_t length) {
    unsigned char digest[kSha1DigestLength];
    Sha1Digest(bytes, length, digest);
    return BytesToHex(std::vector<char>(digest, digest + kSha1DigestLength));
}

}  // namespace

TEST(Sha1, PublishedVectors) {
    EXPECT_EQ(GetSha1HexString(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(GetSha1HexString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(GetSha1HexString("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(DigestHex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, HashesEveryByteAndTreatsNegativeLengthAsEmpty) {
    // The length keeps the zero byte and what follows it in the string.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(DigestHex(withZero.data(), 3), GetSha1HexString(withZero));
    // A hash that stopped at the zero byte would equal that of "a".
    EXPECT_NE(GetSha1HexString(withZero), GetSha1HexString("a"));
    EXPECT_EQ(DigestHex("abc", -5), GetSha1HexString(""));
    EXPECT_EQ(DigestHex(nullptr, 0), GetSha1HexString(""));
}

TEST(MediaNames, RelativePathIsHashedOverTheWholeName) {
    // SHA-1("a.tar.gz") = b27d88ec...; only the last extension is kept.
    EXPECT_EQ(GetIOSMediaRelativePath("a.tar.gz", "abc@s.whatsapp.net"),
              "Media/abc@s.whatsapp.net/b/2/b27d88ecb3538f934a1509b765df8a021dd2f443.gz");
    // Folder parts of the name are hashed too, but give no extension of their own.
    EXPECT_EQ(GetIOSMediaRelativePath("Media/x/.hidden", "f"),
              "Media/f/c/8/c8ad86cd8d7bd511dbcba4a3a78198cbd0a600a0");
}

// The extension runs from the last dot of the last path part, and a dot that opens the name starts
// none. It ends before a colon, a control character or a non-ASCII byte, so "clip.mp4:stream.txt"
// gives ".mp4". A name ending in a dot keeps that dot as its extension.
TEST(MediaNames, Extensions) {
    const struct {
        std::string name;
        std::string extension;
    } cases[] = {
        {"a.tar.gz", ".gz"},
        {".hidden", ""},
        {"noext", ""},
        {"..", ""},
        {".", ""},
        {"a.", "."},
        {"dir.d/file", ""},
        {"dir.d\\photo.jpg", ".jpg"},
        {"C:pic.png", ".png"},
        {"clip.mp4:stream.txt", ".mp4"},
        {"photo.jp\xC3\xA9g", ".jp"},   // cut before the first non-ASCII byte
        {"photo.jp\xE9g", ".jp"},       // the same for a legacy code-page byte
        {"voice.opus\x01x", ".opus"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMediaNameExtension(c.name), c.extension) << c.name;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64Encode(v.first.data(), static_cast<int32_t>(v.first.size())), v.second) << v.first;
        EXPECT_EQ(Base64Decode(v.second), v.first) << v.second;
    }
}

TEST(Base64, DecodingStopsQuietly) {
    // The bytes decoded before the stop are returned without any error, so a caller cannot tell
    // cut data from complete data. Three characters carry 18 bits, which gives two bytes with 2
    // bits dropped; a single leftover character carries 6 bits, too few for a byte.
    const std::pair<std::string, std::string> cases[] = {
        {"Zg", "f"},              // unpadded two characters: one byte
        {"Zm8", "fo"},            // unpadded three characters: two bytes
        {"Zm9vYg", "foob"},
        {"Zm9vY", "foo"},         // a single leftover character gives nothing
        {"Zm9v\nYmFy", "foo"},    // a line break ends the data
        {"Zm9v YmFy", "foo"},
        {"Zm9=YmFy", "fo"},       // so does the first '='
        {"*Zm9v", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.first), c.second) << c.first;
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Divided by 3 these lengths leave 1, 0 and 2, which covers two, no and one padding character.
    for (size_t length : {size_t{256}, size_t{255}, size_t{254}}) {
        const std::string input = all.substr(0, length);
        const std::string text = Base64Encode(input.data(), static_cast<int32_t>(input.size()));
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(Base64Decode(text), input);
    }
    // A null pointer with a positive length, or a negative length, gives empty text.
    EXPECT_EQ(Base64Encode(nullptr, 4), "");
    EXPECT_EQ(Base64Encode("abc", -1), "");
}

TEST(Guid, NewGuidsAreVersion4InTextOrder) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const Guid a = NewGuidBytes();
    const Guid b = NewGuidBytes();
    EXPECT_NE(a, b);
    for (const Guid& g : {a, b}) {
        // The high half of byte 6 holds the version, and the top two bits of byte 8 are 10, which
        // is why the text shows 8, 9, a or b there.
        EXPECT_EQ(g[6] >> 4, 4);
        EXPECT_EQ(g[8] & 0xC0, 0x80);
        const std::string text = GuidToString(g);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        EXPECT_EQ(ParseGuid(text), g);
        EXPECT_EQ(GuidAsString(g), text);
    }
}

// The platform form holds its first three fields as numbers, while Guid keeps the high byte first.
// On a little-endian machine a plain memory copy would put 0x33 in g[0] instead of 0x00.
TEST(Guid, PlatformFieldsBecomeBigEndianBytes) {
    PlatformGuid platform{0x00112233u, 0x4455u, 0x6677u, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    const Guid g = GuidFromPlatformGuid(platform);
    EXPECT_EQ(g[0], 0x00);
    EXPECT_EQ(g[3], 0x33);
    EXPECT_EQ(g[4], 0x44);
    EXPECT_EQ(g[7], 0x77);
    EXPECT_EQ(GuidToString(g), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Guid, ParseRefusesMalformedText) {
    const std::string digits = "00112233445566778899aabbccddeeff";
    const Guid expected = ParseGuid("00112233-4455-6677-8899-aabbccddeeff");
    // This must hold first: if the reference failed to parse, other failed parses could compare
    // equal to it.
    ASSERT_TRUE(IsGuidValid(expected));
    EXPECT_EQ(GuidToString(expected), "00112233-4455-6677-8899-aabbccddeeff");
    // Dashes are skipped wherever they stand and both letter cases are read; what counts is
    // exactly 32 hex digits.
    for (const std::string& good : {digits, std::string("00112233445566778899AABBCCDDEEFF"),
                                    std::string("-0011-2233445566778899aabbccddeeff-"), std::string("00-11-22-33-44-55-66-77-88-99-aa-bb-cc-dd-ee-ff")}) {
        EXPECT_EQ(ParseGuid(good), expected) << good;
    }
    for (const std::string& bad : {std::string(""), digits.substr(0, 31), digits + "0", digits + " ", "{" + digits + "}",
                                   digits.substr(0, 31) + "g", digits.substr(0, 31) + "-"}) {
        // Bad text gives a Guid that is not valid; nothing is thrown.
        EXPECT_FALSE(IsGuidValid(ParseGuid(bad))) << bad;
    }
}

TEST(Guid, OrderEqualityAndClearing) {
    Guid low{}, high{};
    low[0] = 0x7F;
    high[0] = 0x80;  // bytes compare unsigned
    high[1] = 0x00;
    // The second bytes are ordered the other way round, so the first byte has to decide. Compared
    // as signed, 0x80 would be negative and come first.
    low[1] = 0xFF;
    EXPECT_TRUE(GuidLess(low, high));
    EXPECT_FALSE(GuidLess(high, low));
    EXPECT_FALSE(GuidLess(low, low));
    EXPECT_TRUE(GuidNotEquals(low, high));
    EXPECT_TRUE(GuidEquals(low, Guid(low)));
    ClearGuid(low);
    EXPECT_FALSE(IsGuidValid(low));
    EXPECT_TRUE(IsGuidValid(high));
}

TEST(Guid, WriteLeavesTheStreamAsItWas) {
    std::ostringstream out;
    // None of these settings may show in the GUID, and all must still hold after it.
    out << std::uppercase << std::setfill('*') << std::dec;
    WriteGuid(out, ParseGuid("0a0b0c0d0e0f00010203040506070809"));
    // 255 padded to width 4 gives "*255"; if hex output had stayed on, it would read "**FF".
    out << ' ' << std::setw(4) << 255;
    EXPECT_EQ(out.str(), "0a0b0c0d-0e0f-0001-0203-040506070809 *255");
}

TEST(Guid, HexDigits) {
    EXPECT_TRUE(IsHexDigit('0') && IsHexDigit('f') && IsHexDigit('F'));
    EXPECT_FALSE(IsHexDigit('g') || IsHexDigit('-') || IsHexDigit('\0'));
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // A character that is no hex digit gives 0, the same as '0', so it has to be ruled out with
    // IsHexDigit first.
    EXPECT_EQ(HexDigitValue('z'), 0);
    // The first character is the high half: 15 * 16 + 14 = 254.
    EXPECT_EQ(HexPairToByte('f', 'E'), 0xFE);
}
