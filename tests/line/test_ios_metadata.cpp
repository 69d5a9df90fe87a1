// Decoding of iOS LINE content metadata into the Android parameter text, on
// archives the library's keyed-archive writer builds and on hand-made trees of
// odd shapes (out-of-range references, missing roots, bytes that are no list).
#include <gtest/gtest.h>
#include <json/json.h>

#include "LineBackupFixture.h"
#include "PlistTestSupport.h"
#include "custom_src/line/IosLineMetadataDecoding.h"
#include "plist/KeyedArchive.h"

using IosLineMetadata::Decoded;
using IosLineMetadata::DecodeContentMetadata;
using linetest::ParseStrictJson;

namespace {

// Feeds content metadata to DecodeContentMetadata and checks the parameter text, file name and
// sender that come back. The second argument is the message's content type, which decides how the
// same archive is decoded, and the third is its latitude, which matters for audio. Well-formed
// input goes through the library's own archive writer here. Malformed input is built by hand as a
// property list and written unchanged, so references can point anywhere. The parameter text is a
// run of keys and values, each followed by a tab except in the audio case.
std::vector<char> Archive(const Plist::Dictionary& content) {
    std::vector<char> bytes;
    BuildKeyedArchivePlist(content, bytes);
    return bytes;
}

// Adds no archive structure of its own: the caller supplies "$objects", "$top" and the references,
// and can therefore leave them out or get them wrong.
std::vector<char> Bytes(const boost::any& tree) {
    const std::string text = plisttest::WriteBinary(tree);
    return std::vector<char>(text.begin(), text.end());
}

// A mention map object with `entries` entries in all ("$class" and
// "mentionCount" included), mentionee fields filled as far as they go.
Plist::Dictionary MentionMap(size_t entries) {
    Plist::Dictionary map;
    map["$class"] = MakeClassDescription("LineMessagingSubsystem.MessageMentionMap");
    // Stays 1 even for the map of 8 entries, from which two mentionees are expected, so a decoder
    // that trusted this count would not pass.
    map["mentionCount"] = int64_t(1);
    const char* fields[] = {"startPos0", "endPos0", "mid0", "startPos1", "endPos1", "mid1"};
    // The two entries set above count towards the total. With 5 entries, i runs from 0 to 2 and
    // gives start 0, end 10 and an id of 'u' and 32 ones. With 8, the second mentionee gets 30, 40
    // and an id of twos.
    for (size_t i = 0; i + 2 < entries && i < 6; ++i) {
        if (i % 3 == 2)
            map[fields[i]] = std::string("u" + std::string(32, static_cast<char>('1' + i / 3)));
        else
            map[fields[i]] = int64_t(i * 10);
    }
    return map;
}

}  // namespace

TEST(LineIosMetadata, FlatKindsAndTheirFileName) {
    Plist::Dictionary sticker;
    sticker["STKID"] = std::string("52002734");
    sticker["STKPKGID"] = std::string("11537");
    sticker["seq"] = int64_t(7);
    Decoded decoded = DecodeContentMetadata(Archive(sticker), 4, 0);
    // FILE_NAME leads with an empty value although the archive has none, the other keys follow in
    // order, and the integer 7 is written as text.
    EXPECT_EQ(decoded.parameter, "FILE_NAME\t\tSTKID\t52002734\tSTKPKGID\t11537\tseq\t7\t");
    EXPECT_TRUE(decoded.has_file_name);
    EXPECT_EQ(decoded.file_name, "");

    Plist::Dictionary file;
    // A UTF-16 string in the archive has to come out as UTF-8.
    file["FILE_NAME"] = std::u16string(u"résumé.pdf");
    file["FILE_SIZE"] = std::string("10");
    decoded = DecodeContentMetadata(Archive(file), 6, 0);
    EXPECT_EQ(decoded.file_name, "résumé.pdf");
    // The name is moved to the front and not repeated among the remaining keys.
    EXPECT_EQ(decoded.parameter, "FILE_NAME\trésumé.pdf\tFILE_SIZE\t10\t");

    // A call keeps its archive's entries; a post notification too, without a file name.
    Plist::Dictionary call;
    call["DURATION"] = std::string("65000");
    call["RESULT"] = std::string("NORMAL");
    call["ratio"] = 0.5;
    call["missed"] = true;
    decoded = DecodeContentMetadata(Archive(call), 12, 0);
    // Capital letters sort before small ones, so "missed" and "ratio" come last. A real number
    // gets six decimals and a boolean becomes a word.
    EXPECT_EQ(decoded.parameter, "DURATION\t65000\tRESULT\tNORMAL\tmissed\ttrue\tratio\t0.500000\t");
    EXPECT_FALSE(decoded.has_file_name);
    EXPECT_EQ(DecodeContentMetadata(Archive(call), 13, 0).parameter, decoded.parameter);
    // A location's metadata gives nothing.
    EXPECT_EQ(DecodeContentMetadata(Archive(call), 7, 0).parameter, "");
}

TEST(LineIosMetadata, AudioTakesItsDurationFromTheLatitude) {
    // The fraction is cut off, not rounded: 12.9 gives 12. The archive may be empty, since the
    // duration does not come from it.
    EXPECT_EQ(DecodeContentMetadata({}, 3, 12.9).parameter, "DURATION\t12");
    EXPECT_EQ(DecodeContentMetadata({}, 3, 12900).parameter, "DURATION\t12900");
}

TEST(LineIosMetadata, TextReplyMentionAndSystemArguments) {
    Plist::Dictionary reply;
    reply["replyOriginalMessageId"] = std::string("1234");
    // One archive entry turns into three pairs; the service code and the type code are constants.
    EXPECT_EQ(DecodeContentMetadata(Archive(reply), 0, 0).parameter,
              "message_relation_server_message_id\t1234\tmessage_relation_service_code\ttalk\t"
              "message_relation_type_code\treply\t");

    // Mention maps of 2, 3 or 4 entries name nobody; one of 5 entries one mentionee,
    // as a JSON text the app can read.
    for (size_t entries : {2u, 3u, 4u, 5u, 8u}) {
        SCOPED_TRACE(entries);
        Plist::Dictionary text;
        text["MENTION"] = MentionMap(entries);
        const std::string parameter = DecodeContentMetadata(Archive(text), 0, 0).parameter;
        ASSERT_EQ(parameter.rfind("MENTION\t", 0), 0u) << parameter;
        // "MENTION\t" takes 8 characters and the pair ends in a tab, so 9 characters are dropped
        // around the JSON.
        const Json::Value value = ParseStrictJson(parameter.substr(8, parameter.size() - 9));
        // Two fixed entries plus three per mentionee: 5 entries are enough for one and 8 for two.
        const Json::ArrayIndex expected = entries >= 8 ? 2 : entries >= 5 ? 1 : 0;
        ASSERT_EQ(value["MENTIONEES"].size(), expected);
        if (expected > 0) {
            EXPECT_EQ(value["MENTIONEES"][0]["S"].asString(), "0");
            // The archive held integers, but the app's JSON carries the positions as text.
            EXPECT_EQ(value["MENTIONEES"][0]["E"].asString(), "10");
            EXPECT_EQ(value["MENTIONEES"][0]["M"].asString(), "u" + std::string(32, '1'));
        }
    }

    // The system message's member becomes the sender, and nothing else is kept.
    Plist::Dictionary userInfo;
    userInfo["$class"] = MakeClassDescription("NLSystemMessageUserInfo");
    userInfo["mid"] = std::string("u" + std::string(32, 'e'));
    userInfo["displayName"] = std::string("Eve");
    Plist::Dictionary locArgs;
    locArgs["$class"] = MakeClassDescription("NLSystemMessageLocArgs");
    locArgs["targetName"] = "$null";
    locArgs["userInfo"] = userInfo;
    // Starting from the reply gives this archive a reply, a mention and a system argument at once.
    // The empty parameter below shows that the last one displaces the other two.
    Plist::Dictionary system = reply;
    system["systemMessageLocArgs"] = locArgs;
    system["MENTION"] = MentionMap(5);
    Decoded decoded = DecodeContentMetadata(Archive(system), 0, 0);
    EXPECT_TRUE(decoded.has_sender);
    EXPECT_EQ(decoded.sender, "u" + std::string(32, 'e'));
    EXPECT_EQ(decoded.parameter, "");
}

TEST(LineIosMetadata, PicturesAndVideos) {
    Plist::Dictionary info;
    info["category"] = std::string("original");
    info["extension"] = std::string("jpg");
    // Text in the archive but a number in the JSON: asInt() below would throw on a string.
    info["fileSize"] = std::string("12345");
    info["width"] = int64_t(640);
    info["animated"] = false;
    info["resized"] = true;
    // The quotes need escaping in the output, or the strict parser would refuse the whole object.
    info["note"] = std::string("say \"hi\"");
    info["attribute"] = MakeArchivedDictionary(Plist::Dictionary());
    Plist::Dictionary image;
    image["OBS_CONTENT_INFO"] = MakeArchivedDictionary(info);
    image["_thumbnailDataIndex"] = int32_t(1);
    const std::string parameter = DecodeContentMetadata(Archive(image), 1, 0).parameter;
    ASSERT_EQ(parameter.rfind("MEDIA_CONTENT_INFO\t", 0), 0u) << parameter;
    // The key and its tab take 19 characters, and the closing tab is the twentieth.
    const std::string json = parameter.substr(19, parameter.size() - 20);
    EXPECT_EQ(json.rfind("{\"onObs\": true,", 0), 0u) << json;
    const Json::Value value = ParseStrictJson(json);
    ASSERT_TRUE(value.isObject()) << json;
    EXPECT_EQ(value["category"].asString(), "original");
    EXPECT_EQ(value["fileSize"].asInt(), 12345);
    EXPECT_EQ(value["width"].asInt(), 640);
    EXPECT_FALSE(value["animated"].asBool());
    EXPECT_EQ(value["note"].asString(), "say \"hi\"");
    // "resized" is left out although it is a boolean just like "animated", which is kept. The
    // nested dictionary under "attribute" is dropped too.
    EXPECT_FALSE(value.isMember("resized"));
    EXPECT_FALSE(value.isMember("attribute"));

    // The text form: the members of its own object follow "onObs".
    Plist::Dictionary asText;
    asText["OBS_CONTENT_INFO"] = std::string("{\"category\":\"gif\"}");
    EXPECT_EQ(DecodeContentMetadata(Archive(asText), 1, 0).parameter,
              "MEDIA_CONTENT_INFO\t{\"onObs\": true,\"category\":\"gif\"}\t");

    // A video's camera-roll path, cut to begin at "Media/DCIM".
    for (const auto& [url, expected] : std::vector<std::pair<std::string, std::string>>{
             {"assets-library://asset/IMG.MOV", "assets-library://asset/IMG.MOV"},
             {"/var/mobile/Media/DCIM/100APPLE/IMG_0001.MOV", "Media/DCIM/100APPLE/IMG_0001.MOV"}}) {
        // The path sits under "NS.relative" of an archived NSURL. The first one has no
        // "Media/DCIM" and stays whole; the second loses its leading "/var/mobile/".
        Plist::Dictionary nsurl;
        nsurl["$class"] = MakeClassDescription("NSURL");
        nsurl["NS.base"] = "$null";
        nsurl["NS.relative"] = url;
        Plist::Dictionary video;
        video["UIImagePickerControllerReferenceURL"] = nsurl;
        const Decoded decoded = DecodeContentMetadata(Archive(video), 2, 0);
        EXPECT_TRUE(decoded.has_file_name);
        EXPECT_EQ(decoded.file_name, expected);
        // The path is handed back through file_name alone and does not enter the parameter.
        EXPECT_EQ(decoded.parameter, "");
    }
}

TEST(LineIosMetadata, ArchivesOfOddShapeDecodeToWhatCanBeRead) {
    // No property list at all, or none of a keyed archive: nothing, and no failure.
    const std::vector<char> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'};
    EXPECT_EQ(DecodeContentMetadata(garbage, 0, 0).parameter, "");
    // Types that carry a file name still get the empty FILE_NAME pair when nothing can be read,
    // while type 0 above gives an empty text.
    EXPECT_EQ(DecodeContentMetadata(garbage, 6, 0).parameter, "FILE_NAME\t\t");
    Plist::Array notADictionary{std::string("x")};
    EXPECT_EQ(DecodeContentMetadata(Bytes(notADictionary), 4, 0).parameter, "FILE_NAME\t\t");

    // A "$top" without "root".
    Plist::Dictionary top;
    top["$archiver"] = std::string("NSKeyedArchiver");
    top["$objects"] = Plist::Array{std::string("$null")};
    top["$top"] = Plist::Dictionary();
    EXPECT_EQ(DecodeContentMetadata(Bytes(top), 0, 0).parameter, "");
    EXPECT_EQ(DecodeContentMetadata(Bytes(top), 5, 0).parameter, "FILE_NAME\t\t");

    // References beyond the object table, keys fewer than objects and the reverse.
    Plist::Dictionary root;
    // Unsigned numbers stand for positions in "$objects". The first pair resolves to STKID and 42,
    // the second has a key beyond the table, and the third key has no partner. Only the first pair
    // survives.
    root["NS.keys"] = Plist::Array{uint64_t(2), uint64_t(99), uint64_t(3)};
    root["NS.objects"] = Plist::Array{uint64_t(3), uint64_t(2)};
    Plist::Dictionary archive;
    archive["$archiver"] = std::string("NSKeyedArchiver");
    archive["$objects"] = Plist::Array{std::string("$null"), root, std::string("STKID"), std::string("42")};
    Plist::Dictionary header;
    header["root"] = uint64_t(1);
    archive["$top"] = header;
    EXPECT_EQ(DecodeContentMetadata(Bytes(archive), 4, 0).parameter, "FILE_NAME\t\tSTKID\t42\t");
    // The table has four objects, so position 40 finds no root.
    header["root"] = uint64_t(40);
    // The archive holds a copy of the header, so the changed header has to be stored again.
    archive["$top"] = header;
    EXPECT_EQ(DecodeContentMetadata(Bytes(archive), 4, 0).parameter, "FILE_NAME\t\t");

    // A system message whose user reference points past the table, or at "$null".
    Plist::Dictionary locArgs;
    // Position 77 lies beyond the four objects of the table below.
    locArgs["userInfo"] = uint64_t(77);
    Plist::Dictionary systemRoot;
    systemRoot["NS.keys"] = Plist::Array{uint64_t(2)};
    systemRoot["NS.objects"] = Plist::Array{uint64_t(3)};
    Plist::Dictionary system;
    system["$objects"] = Plist::Array{std::string("$null"), systemRoot, std::string("systemMessageLocArgs"), locArgs};
    Plist::Dictionary systemTop;
    systemTop["root"] = uint64_t(1);
    system["$top"] = systemTop;
    Decoded decoded = DecodeContentMetadata(Bytes(system), 0, 0);
    EXPECT_FALSE(decoded.has_sender);
    EXPECT_EQ(decoded.parameter, "");
    locArgs["userInfo"] = uint64_t(0);
    // The table copied locArgs when it was built, so it is rebuilt to take in the new reference.
    // Position 0 is the "$null" entry, which must not count as a user.
    system["$objects"] = Plist::Array{std::string("$null"), systemRoot, std::string("systemMessageLocArgs"), locArgs};
    EXPECT_FALSE(DecodeContentMetadata(Bytes(system), 0, 0).has_sender);
}
