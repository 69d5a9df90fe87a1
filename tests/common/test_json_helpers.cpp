// JSON writer forms, request-text parsing, output blocks for the host and the
// write-back list.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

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
    EXPECT_EQ(request.out_data, nullptr);
}

}  // namespace

TEST(JsonHelpers, WriterFormsAreByteExact) {
    Json::Value value;
    value["b"] = 2.0;
    value["a"] = "caf\xc3\xa9";  // UTF-8 e-acute
    value["c"] = Json::Value(Json::arrayValue);
    value["c"].append(1);
    // Key order, escaped non-ASCII, ".0" on whole doubles, nothing after the end.
    EXPECT_EQ(JsonToStyledString(value),
              "{\n   \"a\" : \"caf\\u00e9\",\n   \"b\" : 2.0,\n   \"c\" : [ 1 ]\n}");
    EXPECT_EQ(JsonToDefaultString(value), "{\n\t\"a\" : \"caf\\u00e9\",\n\t\"b\" : 2.0,\n\t\"c\" : \n\t[\n\t\t1\n\t]\n}");
}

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
    for (const Json::Value& entry : entries) seen.push_back(entry["domain"].asString() + "|" + entry["device_path"].asString());
    EXPECT_EQ(seen, (std::vector<std::string>{"HomeDomain|Library/SMS", "HomeDomain|Library/SMS/sms.db",
                                              "AppDomainGroup-group.x|", "AppDomainGroup-group.x|Library",
                                              "HomeDomainX|a"}));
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
    int32_t length = -1;
    ASSERT_TRUE(JsonValueToBuffer(BuildUpdateItemJson(onlyImplicit), &data, &length));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(std::memcmp(data, "null", 4), 0);
    Release(data, length);

    Json::Value value;
    value["k"] = "v";
    std::string expected = JsonToStyledString(value);
    ASSERT_TRUE(JsonValueToBuffer(value, &data, &length));
    ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(data, length), expected);
    Release(data, length);

    // An empty text still gives a block the host can release.
    ASSERT_TRUE(CopyTextToBuffer("", &data, &length));
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0);
    Release(data, length);
}

TEST(JsonHelpers, ParseJsonStringReportsFailures) {
    struct Case {
        std::string text;
        uint32_t code;
    };
    const Case cases[] = {
        {"", ResultCode::kJsonParseFailed},
        {"{\"a\": ", ResultCode::kJsonParseFailed},
        {"{\"a\" 1}", ResultCode::kJsonParseFailed},
        {"{\"a\": 1} trailing", ResultCode::kSuccess},  // text after a complete value is ignored
        {"// note\n{\"a\": 1}", ResultCode::kSuccess},
        {std::string("{\"a\": 1}\0{", 10), ResultCode::kSuccess},
    };
    for (const Case& c : cases) {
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
    EXPECT_FALSE(ParseJsonFromString("[1,", &value, &errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(ParseJsonFromString("[1]", &value, &errors));
    EXPECT_EQ(value[0].asInt(), 1);
}

TEST(JsonHelpers, TextNestedPastTheReadersLimitIsAFailureNotAnException) {
    const std::string deep(5000, '[');
    size_t before = LogSize();
    Json::Value value;
    EXPECT_EQ(ParseJsonString(deep, &value), ResultCode::kJsonParseFailed);
    EXPECT_NE(LogSince(before).find("stackLimit"), std::string::npos);
    std::string errors;
    EXPECT_FALSE(ParseJsonFromString(deep, &value, &errors));
    EXPECT_FALSE(errors.empty());
    TempDir dir;
    WriteFile(dir / "deep.json", deep);
    errors.clear();
    EXPECT_FALSE(LoadJsonFromFile((dir / "deep.json").string(), &value, &errors));
    EXPECT_FALSE(errors.empty());
}

TEST(JsonHelpers, JsonGetStringReadsScalarsAndRefusesContainers) {
    Json::Value object;
    object["n"] = 42;
    object["b"] = false;
    object["s"] = "text";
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
    EXPECT_THROW(JsonGetString(object, "list"), Json::LogicError);
    EXPECT_THROW(JsonGetString(Json::Value(5), "s"), Json::LogicError);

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
    EXPECT_EQ(loaded, value);

    // Saving where no file can be made is silent; loading reports false.
    SaveJsonToFile(value, (dir / "missing" / "map.json").string());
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
        std::string out = "[";
        AppendJsonQuoted(out, c.first);
        EXPECT_EQ(out.substr(1), c.second);
        out += "]";
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(out, value)) << out;
        EXPECT_EQ(value[0].asString(), c.first) << out;
    }
}
