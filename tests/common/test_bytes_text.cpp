// Byte conversions, serialized string blobs and text helpers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <limits>

#include "common/ByteUtils.h"
#include "common/StringUtils.h"

namespace {

// Takes ints so that literals such as 0xAB can stand in a braced list, which a list of char could
// refuse as narrowing. The cast keeps the low eight bits of each.
std::vector<char> Bytes(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A serialized list: 53 header bytes, the big-endian element count, then `elements`.
std::vector<char> ListBlob(int32_t count, const std::vector<char>& elements) {
    // The count sits at offsets 53 to 56 and the elements start at 57, so a blob with no element
    // is 57 bytes long.
    std::vector<char> blob(53, 0x11);
    // Shifting the unsigned form keeps a negative count well defined: -1 is written as FF FF FF
    // FF.
    const auto c = static_cast<uint32_t>(count);
    for (int shift : {24, 16, 8, 0}) blob.push_back(static_cast<char>((c >> shift) & 0xFF));
    blob.insert(blob.end(), elements.begin(), elements.end());
    return blob;
}

// One short string record: tag 0x74, a two-byte big-endian length, then the text, so "bc" gives 74
// 00 02 62 63. Texts must stay below 65536 bytes, as higher length bits are cut off.
std::vector<char> Str(const std::string& text) {
    std::vector<char> out = Bytes({0x74, static_cast<int>(text.size() >> 8), static_cast<int>(text.size() & 0xFF)});
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<char> Cat(std::initializer_list<std::vector<char>> parts) {
    std::vector<char> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A parse error is recorded as a test failure but does not stop the caller, which still gets a
// value back.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

}  // namespace

TEST(ByteUtils, HexAndAppend) {
    EXPECT_EQ(BytesToHex(Bytes({0x00, 0xAB, 0xFF})), "00abff");
    EXPECT_EQ(BytesToHex({}), "");
    std::vector<char> target = Bytes({1});
    AppendBytes(Bytes({2, 3}), target);
    EXPECT_EQ(target, Bytes({1, 2, 3}));
}

TEST(ByteUtils, IntToBytes) {
    // The count picks the low-order bytes and the flag only their order: two bytes of 0x11223344
    // are 33 44 with true and 44 33 with false.
    EXPECT_EQ(IntToBytes32(0x11223344u, 2, true), Bytes({0x33, 0x44}));
    EXPECT_EQ(IntToBytes32(0x11223344u, 2, false), Bytes({0x44, 0x33}));
    EXPECT_EQ(IntToBytes32(0x11223344u, 4, true), Bytes({0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(IntToBytes64(0x0102030405060708ull, 8, true), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(IntToBytes64(0x0102030405060708ull, 3, false), Bytes({8, 7, 6}));
    // A zero or negative count gives an empty result.
    EXPECT_TRUE(IntToBytes32(5, 0, true).empty());
    EXPECT_TRUE(IntToBytes64(5, -1, false).empty());
    // Counts past the value's width stop at the width instead of reading past it.
    EXPECT_EQ(IntToBytes32(0x01020304u, 6, true), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(IntToBytes64(1, 9, false).size(), 8u);
}

TEST(ByteUtils, AppleTimeToUnixMs) {
    // Core Data dates count seconds from 2001-01-01 UTC, which is 978307200 s after the Unix
    // epoch.
    EXPECT_EQ(AppleTimeToUnixMs(0), 978307200000LL);
    EXPECT_EQ(AppleTimeToUnixMs(-0.5), 978307199500LL);
    EXPECT_EQ(AppleTimeToUnixMs(0.0004), 978307200000LL);        // to the nearest millisecond
    EXPECT_EQ(AppleTimeToUnixMs(0.0009), 978307200001LL);
    // This date lies 0.9 ms before 1970. Rounding to the nearest gives -1, where truncation toward
    // zero would give 0.
    EXPECT_EQ(AppleTimeToUnixMs(-978307200.0009), -1);
    EXPECT_EQ(AppleTimeToUnixMs(600000000.25), 1578307200250LL);
    // Dates of the real iOS 15 store whose milliseconds a truncation lost.
    EXPECT_EQ(AppleTimeToUnixMs(704736661.425946), 1683043861426LL);
    // The sum is 1683045066100.929 ms, so the last digits must be 101 and not 100.
    EXPECT_EQ(AppleTimeToUnixMs(704737866.100929), 1683045066101LL);
    // NaN maps to 0 and dates out of range stop at the int64_t limits, since casting such doubles
    // directly is undefined in C++.
    EXPECT_EQ(AppleTimeToUnixMs(std::nan("")), 0);
    EXPECT_EQ(AppleTimeToUnixMs(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(AppleTimeToUnixMs(-1e300), std::numeric_limits<int64_t>::min());
}

// Whole milliseconds to a Core Data date and back are the same milliseconds,
// though most such dates are not exact in binary (0.001 s is not).
TEST(ByteUtils, UnixMsToAppleTimeComesBackExactly) {
    EXPECT_EQ(UnixMsToAppleTime(978307200000LL), 0.0);
    EXPECT_EQ(UnixMsToAppleTime(978307201500LL), 1.5);
    EXPECT_EQ(UnixMsToAppleTime(0), -978307200.0);
    EXPECT_EQ(UnixMsToAppleTime(1612123200000LL), 633816000.0);
    for (const int64_t ms : {978307200001LL, 1417269700123LL, 1612123200999LL, 1683043861426LL, 1798477139001LL,
                             -1LL, 4102444800777LL}) {
        // Near 7e8 s neighbouring doubles are about 1.2e-7 s apart, far less than half a
        // millisecond, so rounding on the way back recovers the exact value.
        const double date = UnixMsToAppleTime(ms);
        EXPECT_EQ(AppleTimeToUnixMs(date), ms) << ms;
        // The expected side is worked out in doubles too and may round differently in the last
        // bits, hence a tolerance instead of equality.
        EXPECT_NEAR(date, static_cast<double>(ms) / 1000.0 - 978307200.0, 1e-6) << ms;
    }
    // No overflow at the ends of the range.
    EXPECT_LT(UnixMsToAppleTime(std::numeric_limits<int64_t>::min()), -9e15);
    // The limits are about 9.22e15 s in size, so the epoch shift does not matter to these bounds.
    // Subtracting it from the smallest int64_t in milliseconds would overflow.
    EXPECT_GT(UnixMsToAppleTime(std::numeric_limits<int64_t>::max()), 9e15);
}

// Parsing stops at the first element that can't be read and keeps those before it. The ';' depends
// on the stated count, not on another element being found: a count of 3 with a bad second element
// gives "a;", while a complete list has no trailing ';'.
TEST(ByteUtils, SerializedListBlobs) {
    // Tag 0x7C carries an eight-byte length. Here the high half is 1 and the low half 3; only the
    // low half is used, as the full value would run far past the blob.
    const std::vector<char> longString = Cat({Bytes({0x7C, 0, 0, 0, 1, 0, 0, 0, 3}), Bytes({'x', 'y', 'z'})});
    const struct {
        const char* label;
        std::vector<char> blob;
        std::string joined;
    } cases[] = {
        {"two strings", ListBlob(2, Cat({Str("a@s.whatsapp.net"), Str("bc")})), "a@s.whatsapp.net;bc"},
        {"long string record, low 32 bits of its length", ListBlob(1, longString), "xyz"},
        {"mixed records", ListBlob(2, Cat({longString, Str("q")})), "xyz;q"},
        {"second element has another tag", ListBlob(3, Cat({Str("a"), Bytes({0x70, 0, 1, 'b'}), Str("c")})), "a;"},
        {"count larger than the elements", ListBlob(0x7FFFFFFF, Str("a")), "a;"},
        {"text runs past the end", ListBlob(1, Bytes({0x74, 0, 10, 'a', 'b'})), ""},
        {"length field cut off", ListBlob(2, Cat({Str("a"), Bytes({0x74, 0})})), "a;"},
        {"long length cut off", ListBlob(1, Bytes({0x7C, 0, 0, 0})), ""},
        {"tag is the last byte", ListBlob(2, Cat({Str("a"), Bytes({0x7C})})), "a;"},
        {"zero count", ListBlob(0, Str("a")), ""},
        {"negative count", ListBlob(-1, Str("a")), ""},
        {"57 bytes, no element", ListBlob(1, {}), ""},
        {"56 bytes", std::vector<char>(56, 0x74), ""},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseJavaSerializedBlob(c.blob), c.joined) << c.label;

    // The list form appends, so what the caller already had stays in front. It also keeps an empty
    // string and "b;c" as separate items, which the joined text can't show clearly.
    std::vector<std::string> items{"kept"};
    ParseJavaSerializedList(ListBlob(3, Cat({Str("a"), Str(""), Str("b;c")})), items);
    EXPECT_EQ(items, (std::vector<std::string>{"kept", "a", "", "b;c"}));
}

TEST(ByteUtils, SerializedSingleString) {
    // The Java serialization stream header, magic number and version, which comes before the tag.
    const std::vector<char> head = Bytes({0xAC, 0xED, 0x00, 0x05});
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74, 0, 3, 'a', 'b', 'c'})})), "abc");
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74, 0, 3, 'a', 'b', 'c', 'd'})})), "abc");
    // A real empty string gives the same result as the failures below, so callers can't tell the
    // two apart.
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74, 0, 0})})), "");
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74, 0, 4, 'a', 'b', 'c'})})), "");  // too short
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x75, 0, 1, 'a'})})), "");           // other tag
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74, 0})})), "");                   // length cut off
    EXPECT_EQ(ReadJavaSerializedString(Cat({head, Bytes({0x74})})), "");
    EXPECT_EQ(ReadJavaSerializedString({}), "");
}

TEST(StringUtils, Split) {
    using V = std::vector<std::string>;
    // Only the empty piece after the last separator is dropped; those in front and in the middle
    // stay. Lists with several items need the extra parentheses because the macro would split its
    // arguments at their commas.
    EXPECT_EQ(SplitString("a,,b,", ","), (V{"a", "", "b"}));
    EXPECT_EQ(SplitStringKeepEmpty("a,,b,", ","), (V{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("", ","), V{});
    EXPECT_EQ(SplitStringKeepEmpty("", ","), V{""});
    EXPECT_EQ(SplitString("abc", ","), V{"abc"});
    EXPECT_EQ(SplitStringKeepEmpty("abc", ","), V{"abc"});
    EXPECT_EQ(SplitString(",a", ","), (V{"", "a"}));
    EXPECT_EQ(SplitString("a::b:c", "::"), (V{"a", "b:c"}));
    // An empty separator splits nothing, and the text comes back as one piece.
    EXPECT_EQ(SplitString("abc", ""), V{"abc"});
    EXPECT_EQ(SplitString("", ""), V{});
}

TEST(StringUtils, ReplaceAllResumesAfterTheInsertedText) {
    // Inserted text is not searched again, otherwise "a" to "aa" would never end. Text joined by a
    // removal isn't either: "aabb" without "ab" leaves "ab". An empty search text or a start past
    // the end changes nothing.
    const struct {
        std::string text, from, to;
        size_t start;
        std::string expected;
    } cases[] = {
        {"abab", "ab", "x", 0, "xx"},
        {"ab_ab", "ab", "x", 0, "x_x"},
        {"aaa", "a", "aa", 0, "aaaaaa"},
        {"1", "1", "11", 0, "11"},
        {"a1b1", "1", "11", 0, "a11b11"},
        {"aabb", "ab", "", 0, "ab"},
        {"abab", "ab", "x", 1, "abx"},
        {"abab", "ab", "x", 99, "abab"},
        {"", "a", "b", 0, ""},
        {"abc", "", "x", 0, "abc"},
        {"a.b.c", ".", "\\.", 0, "a\\.b\\.c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to, c.start), c.expected) << c.text << " " << c.from << "->" << c.to;
    }
    EXPECT_EQ(ReplaceAll("a|b\nc|", '|', '_'), "a_b\nc_");
    // The literal is in two parts because 'b' is a hex digit and would otherwise be read as part
    // of the \x escape.
    EXPECT_EQ(ReplaceAll("a\nb", '\n', static_cast<char>(30)), std::string("a\x1e" "b"));
    EXPECT_EQ(ReplaceAll("||", '|', '_', 1), "|_");
}

TEST(StringUtils, SplitKeyValue) {
    std::pair<std::string, std::string> pair{"k", "v"};
    // Without a tab the result is 0 and the pair keeps its old content.
    EXPECT_EQ(SplitKeyValue("no tab here", pair), 0);
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"k", "v"}));
    // Only the first tab divides; later ones stay in the value.
    SplitKeyValue("key\tvalue\tmore", pair);
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"key", "value\tmore"}));
    SplitKeyValue("\t", pair);
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"", ""}));
}

TEST(StringUtils, FormatString) {
    EXPECT_EQ(FormatString("SELECT * FROM %s LIMIT %d OFFSET %d", "messages", 100000, 0),
              "SELECT * FROM messages LIMIT 100000 OFFSET 0");
    EXPECT_EQ(FormatString("%lld", 1700000000123LL), "1700000000123");
    // Long output must come back whole, here 5002 characters with the brackets.
    const std::string longText(5000, 'z');
    EXPECT_EQ(FormatString("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(FormatString("x%cy", 0), "x");  // the text ends at the first zero byte
    EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(StringUtils, MemberPhoneNumbers) {
    // A ';' follows each number whose member is not the last in the array, so an empty last member
    // leaves "111;", while an empty middle one adds nothing. If no number is found the result is
    // "unknow", a spelling these cases fix.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "unknow"},
        {R"({"members": []})", "unknow"},
        {R"({"members": [{"phone_number": "111"}, {"phone_number": "222"}]})", "111;222"},
        {R"({"members": [{"phone_number": "111"}, {"phone_number": ""}, {"phone_number": "333"}]})", "111;333"},
        {R"({"members": [{"phone_number": "111"}, {"phone_number": ""}]})", "111;"},
        {R"({"members": [{"phone_number": ""}, {}]})", "unknow"},
        // Odd shapes from a request text count as no number instead of throwing.
        {R"({"members": [5, {"phone_number": "222"}]})", "222"},
        {R"({"members": [{"phone_number": {"x": 1}}, {"phone_number": ["9"]}]})", "unknow"},
        {R"({"members": {"phone_number": "1"}})", "unknow"},
        {R"({"members": "111"})", "unknow"},
        {R"(["members"])", "unknow"},
        {R"(null)", "unknow"},
    };
    for (const auto& c : cases) {
        std::string result;
        EXPECT_NO_THROW(result = GetMemberPhoneNumbers(ParseJson(c.first))) << c.first;
        EXPECT_EQ(result, c.second) << c.first;
    }
}

TEST(StringUtils, ParseInt64OrZeroNeverThrows) {
    // The used count includes leading blanks and the sign, so "  -42x" uses 5 characters. With no
    // digits, an overflow or a base of 1 or 37, value and count are both 0; an overflow is not
    // clamped to the limit.
    const struct {
        std::string text;
        int base;
        int64_t value;
        size_t used;
    } cases[] = {
        {"123", 10, 123, 3},
        {"  -42x", 10, -42, 5},
        {"+7", 10, 7, 2},
        {"9223372036854775807", 10, std::numeric_limits<int64_t>::max(), 19},
        {"-9223372036854775808", 10, std::numeric_limits<int64_t>::min(), 20},
        {"9223372036854775808", 10, 0, 0},
        {"99999999999999999999999", 10, 0, 0},
        {"abc", 10, 0, 0},
        {"", 10, 0, 0},
        {"-", 10, 0, 0},
        {"ff", 16, 255, 2},
        {"12", 1, 0, 0},
        {"12", 37, 0, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, which shows that the count is written on failure as
        // well.
        size_t used = 99;
        EXPECT_EQ(ParseInt64OrZero(c.text, &used, c.base), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
    EXPECT_EQ(ParseInt64OrZero("56"), 56);
}

TEST(StringUtils, SplitJid) {
    std::string user = "u", server = "s";
    EXPECT_TRUE(SplitJid("19198887386@s.whatsapp.net", user, server));
    EXPECT_EQ(user, "19198887386");
    EXPECT_EQ(server, "s.whatsapp.net");
    // The last '@' divides, so the user part may contain one itself.
    EXPECT_TRUE(SplitJid("a@b@g.us", user, server));
    EXPECT_EQ(user, "a@b");
    EXPECT_EQ(server, "g.us");
    for (const char* bad : {"", "no-at-sign", "ends-with@"}) {
        // Set again for each text, because a refused one must leave both outputs as they were.
        user = "u";
        server = "s";
        EXPECT_FALSE(SplitJid(bad, user, server)) << bad;
        EXPECT_EQ(user + server, "us") << bad;
    }
}
