// JSON writer forms, request-text parsing, output blocks for the host and the
// write-back list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

// The arguments follow the order local, device, domain, while the tests compare domain and device
// path, so two swapped strings here would still compile.
BackupFileItem Item(const std::string& local, const std::string& device, const std::string& domain, int32_t type) {
    BackupFileItem item;
    item.local_path = local;
    item.device_path = device;
    item.domain = domain;
    item.type = type;
    return item;
}

// Hands a block to the host's release call, as a real host does.
void Release(char* data, int32_t length) {
    RestoreParam request{};
    request.out_data = data;
    request.out_len = length;
    FreeRestoreData(&request);
    // Only the request's own copy of the pointer is cleared. The caller's variable still holds the
    // old address after this helper returns, so a test must fill it again through another output
    // call before reading it.
    EXPECT_EQ(request.out_data, nullptr);
}

}  // namespace

TEST(JsonHelpers, WriterFormsAreByteExact) {
    Json::Value value;
    // The members are set as b, a, c and expected as a, b, c: Json::Value keeps object members
    // sorted by key, so the order of assignment never reaches the text.
    value["b"] = 2.0;
    value["a"] = "caf\xc3\xa9";  // UTF-8 e-acute
    value["c"] = Json::Value(Json::arrayValue);
    value["c"].append(1);
    // Key order, escaped non-ASCII, ".0" on whole doubles, nothing after the end.
    EXPECT_EQ(JsonToStyledString(value),
              "{\n   \"a\" : \"caf\\u00e9\",\n   \"b\" : 2.0,\n   \"c\" : [ 1 ]\n}");
    // The second form differs in layout only: it indents with tabs and breaks even a one-element
    // list over several lines, where the styled form keeps "[ 1 ]" on one line. The two texts are
    // not interchangeable byte for byte.
    EXPECT_EQ(JsonToDefaultString(value), "{\n\t\"a\" : \"caf\\u00e9\",\n\t\"b\" : 2.0,\n\t\"c\" : \n\t[\n\t\t1\n\t]\n}");
}

// Seven items go in and five come out. The two dropped are the HomeDomain folders with the device
// paths "" and "Library"; a deeper folder such as "Library/SMS" stays, and so do the same two
// paths under the group domain. "HomeDomainX" merely begins like the home domain and keeps its
// item.
TEST(JsonHelpers, UpdateItemListDropsOnlyImplicitHomeFolders) {
    std::vector<BackupFileItem> items = {
        Item("", "", "HomeDomain", 0),
        Item("", "Library", "HomeDomain", 0),
        Item("", "Library/SMS", "HomeDomain", 0),
        Item("/w/sms.db", "Library/SMS/sms.db", "HomeDomain", 1),
        Item("", "", "AppDomainGroup-group.x", 0),
        Item("", "Library", "AppDomainGroup-group.x", 0),
        Item("/w/a", "a", "HomeDomainX", 1),
    };
    Json::Value list = BuildUpdateItemJson(items);
    const Json::Value& entries = list["update_item"];
    ASSERT_TRUE(entries.isArray());
    std::vector<std::string> seen;
    // Joining domain and device path into one text lets a single comparison check which entries
    // survive and that they keep the order of the input.
    for (const Json::Value& entry : entries) seen.push_back(entry["domain"].asString() + "|" + entry["device_path"].asString());
    EXPECT_EQ(seen, (std::vector<std::string>{"HomeDomain|Library/SMS", "HomeDomain|Library/SMS/sms.db",
                                              "AppDomainGroup-group.x|", "AppDomainGroup-group.x|Library",
                                              "HomeDomainX|a"}));
    // Indexes here count the entries that are left, not the input: the first two items are gone,
    // so entry 0 is the "Library/SMS" folder and entry 1 is sms.db, the fourth item given.
    EXPECT_EQ(entries[1]["local_path"].asString(), "/w/sms.db");
    EXPECT_EQ(entries[1]["type"].asInt(), 1);
    EXPECT_EQ(entries[0]["local_path"].asString(), "");
    EXPECT_EQ(entries[0]["type"].asInt(), 0);

    // The host reads the members of an entry in this order.
    Json::Value one = BuildUpdateItemJson({Item("/w/f", "Library/f", "D", 1)});
    EXPECT_EQ(JsonToStyledString(one),
              "{\n   \"update_item\" : \n   [\n      {\n         \"device_path\" : \"Library/f\",\n"
              "         \"domain\" : \"D\",\n         \"local_path\" : \"/w/f\",\n         \"type\" : 1\n"
              "      }\n   ]\n}");
}

TEST(JsonHelpers, OutputBlockIsExactLength) {
    // Nothing left: the value stays null and the block holds the four bytes "null".
    std::vector<BackupFileItem> onlyImplicit = {Item("", "", "HomeDomain", 0), Item("", "Library", "HomeDomain", 0)};
    char* data = nullptr;
    // Starting at -1, a value no block can have, makes a call that returns true without setting
    // the length fail the check below.
    int32_t length = -1;
    ASSERT_TRUE(JsonValueToBuffer(BuildUpdateItemJson(onlyImplicit), &data, &length));
    ASSERT_NE(data, nullptr);
    // This has to be an ASSERT: the comparison that follows reads four bytes and would run past
    // the end of a shorter block.
    ASSERT_EQ(length, 4);
    EXPECT_EQ(std::memcmp(data, "null", 4), 0);
    Release(data, length);

    Json::Value value;
    value["k"] = "v";
    std::string expected = JsonToStyledString(value);
    ASSERT_TRUE(JsonValueToBuffer(value, &data, &length));
    ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
    // The text is built from pointer and length, so the check does not depend on a terminating NUL
    // after the block.
    EXPECT_EQ(std::string(data, length), expected);
    Release(data, length);

    // An empty text still gives a block the host can release.
    ASSERT_TRUE(CopyTextToBuffer("", &data, &length));
    // Length 0 and a null pointer are different answers: the pointer must be real even when there
    // is nothing to read, and the release call must accept a block of length 0.
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0);
    Release(data, length);
}

TEST(JsonHelpers, ParseJsonStringReportsFailures) {
    struct Case {
        std::string text;
        uint32_t code;
    };
    // The last text needs its explicit length of 10: eight bytes of object, the NUL and one "{".
    // Built from the literal alone, the string would end at the NUL and the bytes after it would
    // never be tested.
    const Case cases[] = {
        {"", ResultCode::kJsonParseFailed},
        {"{\"a\": ", ResultCode::kJsonParseFailed},
        {"{\"a\" 1}", ResultCode::kJsonParseFailed},
        {"{\"a\": 1} trailing", ResultCode::kSuccess},  // text after a complete value is ignored
        {"// note\n{\"a\": 1}", ResultCode::kSuccess},
        {std::string("{\"a\": 1}\0{", 10), ResultCode::kSuccess},
    };
    for (const Case& c : cases) {
        // The log is shared by all cases, so its size is noted first and only what this case adds
        // is searched. Otherwise the message of an earlier failure could satisfy a later one.
        size_t before = LogSize();
        Json::Value value;
        EXPECT_EQ(ParseJsonString(c.text, &value), c.code) << c.text;
        if (c.code == ResultCode::kSuccess) {
            EXPECT_EQ(value["a"].asInt(), 1) << c.text;
        } else {
            EXPECT_NE(LogSince(before).find("* Line 1, Column"), std::string::npos) << c.text;
        }
    }
    Json::Value value;
    std::string errors;
    // This form reports through a bool and an error text instead of a result code. "[1," ends
    // where an element is due, so it must fail and say why.
    EXPECT_FALSE(ParseJsonFromString("[1,", &value, &errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(ParseJsonFromString("[1]", &value, &errors));
    EXPECT_EQ(value[0].asInt(), 1);
}

TEST(JsonHelpers, TextNestedPastTheReadersLimitIsAFailureNotAnException) {
    const std::string deep(5000, '[');
    size_t before = LogSize();
    Json::Value value;
    // jsoncpp throws when a text nests deeper than its limit, instead of returning false as it
    // does for malformed text. The helper has to catch that and turn it into the ordinary failure
    // code; the exception's own words, with "stackLimit" in them, go to the log.
    EXPECT_EQ(ParseJsonString(deep, &value), ResultCode::kJsonParseFailed);
    EXPECT_NE(LogSince(before).find("stackLimit"), std::string::npos);
    std::string errors;
    EXPECT_FALSE(ParseJsonFromString(deep, &value, &errors));
    EXPECT_FALSE(errors.empty());
    TempDir dir;
    WriteFile(dir / "deep.json", deep);
    // Without this the text left by the call above would make the last check pass even if the file
    // loader reported nothing.
    errors.clear();
    EXPECT_FALSE(LoadJsonFromFile((dir / "deep.json").string(), &value, &errors));
    EXPECT_FALSE(errors.empty());
}

TEST(JsonHelpers, JsonGetStringReadsScalarsAndRefusesContainers) {
    Json::Value object;
    object["n"] = 42;
    object["b"] = false;
    object["s"] = "text";
    // A member that is present but null reads as "", just like a missing one, so callers cannot
    // tell the two apart by the returned text.
    object["z"] = Json::Value();
    object["list"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(JsonGetString(object, "n"), "42");
    EXPECT_EQ(JsonGetString(object, "b"), "false");
    EXPECT_EQ(JsonGetString(object, "s"), "text");
    EXPECT_EQ(JsonGetString(object, "z"), "");
    EXPECT_EQ(JsonGetString(object, "missing"), "");
    EXPECT_EQ(JsonGetString(Json::Value(), "s"), "");
    // An empty key never touches the value, whatever its kind.
    EXPECT_EQ(JsonGetString(Json::Value(Json::arrayValue), ""), "");
    // Two things throw: a member that is a list, which has no text form, and looking up a key in a
    // value that is no object, here the number 5. A null value is the exception and reads as ""
    // above.
    EXPECT_THROW(JsonGetString(object, "list"), Json::LogicError);
    EXPECT_THROW(JsonGetString(Json::Value(5), "s"), Json::LogicError);

    // The check answers beforehand whether JsonGetString would throw: it is false for the same two
    // calls that throw above, and true for a missing member, which reads as "".
    EXPECT_TRUE(IsJsonTextReadable(object, "n"));
    EXPECT_TRUE(IsJsonTextReadable(object, "missing"));
    EXPECT_FALSE(IsJsonTextReadable(object, "list"));
    EXPECT_FALSE(IsJsonTextReadable(Json::Value(5), "s"));
}

TEST(JsonHelpers, JsonFilesRoundTrip) {
    TempDir dir;
    Json::Value value;
    value["map"]["x"] = "\xe6\x97\xa5";  // a CJK character, written escaped
    std::string path = (dir / "map.json").string();
    SaveJsonToFile(value, path);
    EXPECT_EQ(ReadFile(path), JsonToStyledString(value));
    Json::Value loaded;
    std::string errors;
    ASSERT_TRUE(LoadJsonFromFile(path, &loaded, &errors)) << errors;
    // The file holds the character as an escape, so this equality also shows that reading turns it
    // back into the same UTF-8 bytes.
    EXPECT_EQ(loaded, value);

    // Saving where no file can be made is silent; loading reports false.
    SaveJsonToFile(value, (dir / "missing" / "map.json").string());
    // Saving does not create the parent folder, so a caller who needs the file must make the
    // folder first.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(LoadJsonFromFile((dir / "missing" / "map.json").string(), &loaded, &errors));
    WriteFile(dir / "bad.json", "{ nope");
    EXPECT_FALSE(LoadJsonFromFile((dir / "bad.json").string(), &loaded, &errors));
}

TEST(JsonHelpers, QuotedTextsReadBackAsTheyWere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\path", "\"C:\\\\path\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0x\x1f", 6), "\"nul\\u0000x\\u001f\""},
        {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
    };
    for (const auto& c : cases) {
        // The output already holds a "[" to show that the function appends and leaves earlier
        // content alone; substr(1) then takes just the quoted part.
        std::string out = "[";
        AppendJsonQuoted(out, c.first);
        EXPECT_EQ(out.substr(1), c.second);
        out += "]";
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(out, value)) << out;
        EXPECT_EQ(value[0].asString(), c.first) << out;
    }
}

namespace {

// Nested(2, "1") gives "[[1]]".
std::string Nested(size_t levels, const std::string& inside) {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

// A request text of the kind the write-back requests take: chats of many small
// messages, a long one and a short one.
std::string ChatsText(size_t chats, size_t messages) {
    std::string text = "{\"whatsapp_chatsessions\": [";
    for (size_t c = 0; c < chats; ++c) {
        text += c ? ", " : "";
        text += "{\"contact_id\": \"" + std::to_string(c) + "@s.whatsapp.net\", \"is_group\": \"0\", \"messages\": [";
        // The first chat has 20 messages whatever the argument says, so ChatsText(3, 1000) makes
        // chats of 20, 1000 and 1000 messages, and ChatsText(80, 12) one of 20 and 79 of 12.
        const size_t count = c == 0 ? 20 : messages;
        for (size_t m = 0; m < count; ++m) {
            text += m ? ",\n" : "";
            text += "{\"ZMEDIAITEM\": " + std::to_string(m % 3) + ", \"media_backup\": \"in/0" + std::to_string(m) +
                    "\", \"media_thumb_backup\": \"\\u00e9\\\"" + std::to_string(m) + "\"}";
        }
        text += "], \"media_backup\": \"\"}";
    }
    return text + "], \"version\": 2}";
}

// An object of members of about 700 bytes each, ten of them given twice.
std::string LongMembers() {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        text += i ? ",\n" : "";
        // The names wrap at 30: i = 30 writes "m0" a second time, now with "at" 30 instead of 0,
        // and so on up to "m9" at i = 39. The two copies lie far apart in the text, so pieces read
        // separately must still be joined with the right one winning.
        text += "\"m" + std::to_string(i % 30) + "\": {\"at\": " + std::to_string(i) + ", \"list\": [";
        for (int j = 0; j < 40; ++j) text += (j ? ", \"" : "\"") + std::to_string(i * j) + "\\u00e9\"";
        text += "], \"nested\": [[], {\"deep\": [" + std::to_string(i) + "]}]}";
    }
    return text + "}";
}

}  // namespace

// The stoppable parse gives what ParseJsonString gives, value and code and log
// line, for texts of every kind and whatever the piece size; the texts that are
// not plain JSON go to the whole reader.
TEST(JsonHelpers, StoppableParseReadsAsTheWholeParse) {
    struct Case {
        const char* kind;
        std::string text;
        bool whole;  // read whole: the scanner is unsure of it, or a part fails
    };
    const std::string big = ChatsText(3, 1000);
    std::string spoiled = big;
    // The search starts at the middle so that the error lies well past the first pieces. The 14 is
    // the length of the searched text, quotes, colon and space included, so the "x" lands right
    // before the number and makes it a bad value.
    spoiled.insert(spoiled.find("\"ZMEDIAITEM\": ", big.size() / 2) + 14, "x");
    const std::vector<Case> cases = {
        {"plain", R"({"a": 1, "b": [1, 2.5, -3e2, 1E+2, true, false, null, "x"], "c": {"d": "e", "f": [{"g": 0}]}})",
         false},
        {"large request", big, false},
        {"long elements", ChatsText(80, 12), false},
        {"long members, some given twice", LongMembers(), false},
        {"nested", "{\"n\": " + Nested(40, "1, {\"a\": [2, {}]}") + ", \"m\": [[], [[3]]]}", false},
        {"escapes in keys and strings",
         R"({"k\"ey": "v\\al\"ue", "a\\b": ["\n\t\/\b\f\r", {"x\"": [1, "]}"]}], "c]": "{[", "plain": "\\"})", false},
        {"unicode escapes", R"({"\u00e9t\u00e9": "\ud83d\ude00 \u0000 end", "s\u0000": ["\u20ac", "\uD834\uDD1E"]})",
         false},
        {"duplicate keys", R"({"a": 1, "b": [1, 2, 3], "a": {"x": [5, 6, [7]]}, "b": 2, "a": [7, {"y": 8}]})",
         false},
        {"empty containers", R"({"a": [], "b": {}, "c": [[], {}, [[]]], "d": [ ], "e": { }, "": ""})", false},
        {"numbers", "[18446744073709551615, -9223372036854775808, 9223372036854775808, 1.7976931348623157e308, "
                    "-0, 0.5e-3, 12345678901234567890123]",
         false},
        {"a scalar", "   \"just a text of some length\"   ", false},
        {"raw bytes in strings", std::string("[\"\x01\xff\xfe\", {\"\xc3\xa9\": \"\t\"}]"), false},
        {"comment inside", "{\"a\": [1, /* two */ 2], // end\n \"b\": 3}", true},
        {"comment first", "// note\n{\"a\": [1, 2]}", true},
        {"trailing commas", R"({"a": [1, 2,], "b": {"c": 3,}, "d": 4,})", true},
        {"text after the end", R"({"a": [1, 2], "b": 3} and then some words)", true},
        {"a second value after the end", "[1, 2] [3, 4]", true},
        {"a NUL outside strings", std::string("[1, 2\0, 3]", 10), true},
        {"a NUL after the end", std::string("{\"a\": [1]}\0{\"b\"", 15), true},
        {"byte order mark", "\xEF\xBB\xBF{\"a\": [1, 2]}", true},
        {"deep nesting the reader takes", "{\"a\": [0], \"deep\": " + Nested(950, "1") + "}", true},
        {"deep nesting past the reader's limit", "{\"a\": [0], \"deep\": " + Nested(1200, "1") + "}", true},
        {"malformed: unclosed list", R"({"a": [1, 2})", true},
        {"malformed: no colon", R"({"a": [1], "b" 1})", true},
        {"malformed: no comma", "[[1], [2] [3]]", true},
        {"malformed: empty element", "[[1], , [2]]", true},
        {"malformed: bad word", R"({"a": [tru, 1]})", true},
        {"malformed: bad number", R"({"a": [01, 1x, 2]})", true},
        {"malformed: bad escape", R"(["ok", "bad \x escape"])", true},
        {"malformed: key not a text", R"({"a": [1], 1: 2})", true},
        {"malformed: unterminated string", R"({"a": ["open)", true},
        {"malformed: unbalanced", "[[1, 2]]]", true},
        {"malformed: large request cut short", big.substr(0, big.size() - 40), true},
        {"malformed: bad value deep in a large request", spoiled, true},
    };
    const JsonStopCheck never = [](size_t) { return false; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        size_t before = LogSize();
        Json::Value expected;
        const uint32_t code = ParseJsonString(c.text, &expected);
        // The reader's message, without the time the line was logged at.
        std::string expectedLog = LogSince(before);
        // When the parse logged nothing, find gives npos; the min turns that into the size, so
        // substr yields an empty text instead of throwing.
        expectedLog = expectedLog.substr(std::min(expectedLog.size(), expectedLog.find("TidewellSDK")));
        // Its first line only: the next one has a time of its own.
        const size_t next = expectedLog.find("TidewellSDK", 1);
        if (next != std::string::npos) expectedLog = expectedLog.substr(0, expectedLog.rfind('\n', next) + 1);
        // Small sizes put the cuts inside strings, escapes and numbers. Short texts run with few
        // of them: the 14 bytes of "[[1], [2] [3]]" are tried with 0 and 3 alone.
        for (size_t piece : {0, 3, 16, 200, 4096, 64 * 1024}) {
            SCOPED_TRACE(piece);
            if (piece >= c.text.size()) continue;  // read in one go: ParseJsonString itself
            JsonPieceSizes sizes;
            sizes.piece = piece;
            sizes.checkEvery = piece;
            before = LogSize();
            // A recognisable starting value tells "left alone" from "reset to null" when the parse
            // fails.
            Json::Value value("untouched");
            EXPECT_EQ(ParseJsonStringStoppable(c.text, &value, never, sizes), code);
            const std::string log = LogSince(before);
            // The comparison works both ways: a text marked whole must log the fallback, and a
            // plain one must not. Results alone would not show a scanner that always gave up,
            // since the whole reader gives the same value.
            EXPECT_EQ(log.find("is read whole") != std::string::npos, c.whole) << log;
            if (code == ResultCode::kSuccess) {
                EXPECT_TRUE(value == expected);
                EXPECT_EQ(JsonToStyledString(value), JsonToStyledString(expected));
            } else {
                EXPECT_EQ(value, Json::Value("untouched"));
                EXPECT_NE(log.find(expectedLog), std::string::npos) << log;
            }
        }
    }
}

// A stop asked before or while the text is read: 1315 and the value left as it was.
TEST(JsonHelpers, StoppableParseEndsAtAStop) {
    // The first chat has 20 messages and the other three 20,000 each, 60,020 in all.
    const std::string text = ChatsText(4, 20000);  // a few MB
    ASSERT_GT(text.size(), 2u * 1024 * 1024);
    Json::Value expected;
    ASSERT_EQ(ParseJsonString(text, &expected), ResultCode::kSuccess);

    // The checks come as the reading goes, at rising places, the first at 0.
    std::vector<size_t> places;
    Json::Value value;
    EXPECT_EQ(ParseJsonStringStoppable(text, &value,
                                       [&](size_t at) {
                                           places.push_back(at);
                                           return false;
                                       }),
              ResultCode::kSuccess);
    EXPECT_TRUE(value == expected);
    // At least five checks are needed for the four stops tried below to be different ones: with
    // five, they are 0, 1, 2 and 4.
    ASSERT_GT(places.size(), 4u);
    EXPECT_EQ(places.front(), 0u);
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    // The last check must come within 512 KiB of the end, so a stop asked late is still noticed.
    // The subtraction cannot wrap, as the text was asserted to be over 2 MiB.
    EXPECT_GT(places.back(), text.size() - 512 * 1024);

    for (size_t stopAt : {size_t(0), size_t(1), places.size() / 2, places.size() - 1}) {
        SCOPED_TRACE(stopAt);
        size_t calls = 0;
        size_t at = 0;
        size_t before = LogSize();
        Json::Value kept("untouched");
        EXPECT_EQ(ParseJsonStringStoppable(text, &kept,
                                           [&](size_t place) {
                                               at = place;
                                               // The check says stop on call number stopAt, counted
                                               // from 0. For stopAt 1 the first call gives false
                                               // and the second true, leaving calls at 2; a further
                                               // call after the stop would make the count below too
                                               // high.
                                               return calls++ == stopAt;
                                           }),
                  ResultCode::kStopped);
        EXPECT_EQ(calls, stopAt + 1);
        EXPECT_EQ(kept, Json::Value("untouched"));
        // The log must name the place handed to the check that asked for the stop, which is the
        // last one stored in "at".
        EXPECT_NE(LogSince(before).find("Stopped reading the request text at byte " + std::to_string(at) + " of " +
                                        std::to_string(text.size())),
                  std::string::npos);
    }
}
