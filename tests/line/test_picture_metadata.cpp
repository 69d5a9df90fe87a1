// The content metadata the LINE iOS writer gives a picture straight from its
// values, against the keyed archive of the value tree built from the same
// media information.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/JsonHelpers.h"
#include "common/TableWriter.h"
#include "custom_src/line/IosLineDataConverter.h"
#include "plist/KeyedArchive.h"

// A picture's content metadata, read from its media information, is the
// archive of the value tree built from the JSON reader's members, for the
// texts the app writes and for those of other shapes.
TEST(ContentMetadata, PictureMetadataIsTheArchiveOfTheJsonReadersMembers) {
    auto member = [](const Json::Value& value, const char* key) {
        if (!value.isObject() || !value.isMember(key)) return std::string();
        const Json::Value& m = value[key];
        return m.isNull() || m.isArray() || m.isObject() ? std::string() : m.asString();
    };
    const std::vector<std::string> texts = {
        "",
        "{\"category\":\"original\",\"extension\":\"jpg\",\"fileSize\":204800,\"width\":1280,\"height\":960}",
        " { \"category\" : \"gif\" , \"animated\" : true , \"width\" : 1080 , \"height\" : 1080 } ",
        "{\"animated\":\"TRUE\",\"fileSize\":-0,\"width\":007,\"height\":-12}",
        "{\"width\":1.5,\"height\":1e3,\"fileSize\":123456789012345678901}",
        "{\"category\":\"a\\\"b\",\"extension\":\"\\u00e9\",\"width\":null,\"height\":false}",
        "{\"category\":\"x\",\"category\":\"y\"}",
        "{\"category\":{\"nested\":1},\"extension\":[1,2]} trailing",
        "{\"category\":\"caf\xc3\xa9\"} /* note */",
        "{}",
        "not json",
        "{\"width\":\"width\",\"height\":\"category\",\"extension\":\"\"}",
    };
    LineData::Store store;
    IosLineDataConverter converter(&store, "/nonexistent", nullptr);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        LineData::Msg msg;
        msg.content_type = 1;
        msg.params.media_content_info = text;
        TableCells row(IosLineDataConverter::kMessageColumnCount);
        converter._ConvertContentMetadata(row, msg);
        std::vector<std::string> columns;
        for (const char* column : IosLineDataConverter::MessageColumns()) columns.emplace_back(column);
        const std::vector<char> written = row.ToRow(columns).GetBlob("ZCONTENTMETADATA");

        Json::Value info;
        std::string errors;
        if (text.empty() || !ParseJsonFromString(text, &info, &errors)) info = Json::Value();
        Plist::Dictionary inner;
        inner["category"] = member(info, "category");
        std::string animated = member(info, "animated");
        for (char& c : animated) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        inner["animated"] = animated == "true";
        for (const char* key : {"extension", "fileSize", "width", "height"}) inner[key] = member(info, key);
        inner["resized"] = true;
        inner["attribute"] = MakeArchivedDictionary(Plist::Dictionary());
        Plist::Dictionary outer;
        outer["_thumbnailDataIndex"] = int32_t{1};
        outer["OBS_CONTENT_INFO"] = MakeArchivedDictionary(std::move(inner));
        std::vector<char> expected;
        BuildKeyedArchivePlist(outer, expected);
        EXPECT_EQ(written, expected);
    }
}
