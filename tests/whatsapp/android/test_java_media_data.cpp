// The serialized media object of the old Android message table: its key field
// is found by walking the stream, and a damaged stream gives no key and no
// fault, whatever is cut off or changed.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/ByteUtils.h"
#include "custom_src/whatsapp/android/JavaMediaData.h"

using namespace testsupport;

namespace {

// The media object of an image of the real 2021 store.
std::vector<char> RealMediaObject() {
    TempDir dir;
    const fs::path store = dir / "msgstore.db";
    StoreFromSqlFile(store, RealFixture("android-msgstore-2021.schema.sql"));
    StoreFromSqlFile(store, RealFixture("android-msgstore-2021.data.sql"));
    Db db(store, true);
    const std::string hex = db.Text("SELECT hex(thumb_image) FROM messages WHERE _id = 101001");
    std::vector<char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TEST(JavaMediaData, EachKeyFieldIsFoundByItsNameAndDamageGivesNothing) {
    if (!HasRealFixtures({"android-msgstore-2021.data.sql"}))
        GTEST_SKIP() << "the real store fixtures are not present";
    const std::vector<char> blob = RealMediaObject();
    ASSERT_GT(blob.size(), 400u);

    // Five arrays of two lengths stand one after the other; each is its own.
    const struct {
        const char* field;
        const char* hex;
    } fields[] = {
        {"mediaKey", "13b3e3675a3a480afdda1d2486bd0059c0ea293060730cf727bd4468cd538610"},
        {"refKey", "8d5455b0099a6725a6eb2781d6a021aaef9c538c68325494ecadb9dc8cbb170b"},
        {"cipherKey", "7bda88154aeda335a32bb4415949c5212881a76b681c971768848a0ba38dcbdb"},
        {"iv", "758b04bacf92dd310e4d55736a362c11"},
    };
    for (const auto& f : fields) {
        const auto value = JavaMediaData::ByteArrayField(blob, f.field);
        ASSERT_TRUE(value) << f.field;
        EXPECT_EQ(BytesToHex(*value), f.hex) << f.field;
    }
    // Not byte arrays, or not there: nothing.
    EXPECT_FALSE(JavaMediaData::ByteArrayField(blob, "file"));
    EXPECT_FALSE(JavaMediaData::ByteArrayField(blob, "uploadUrl"));
    EXPECT_FALSE(JavaMediaData::ByteArrayField(blob, "noSuchField"));

    // Every cut before the key ends gives no key; every single damaged byte
    // either still reads or gives nothing, never a fault (the sanitizer build
    // watches the reads).
    const auto whole = JavaMediaData::ByteArrayField(blob, "mediaKey");
    for (size_t length = 0; length < blob.size(); ++length) {
        const std::vector<char> cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(length));
        const auto value = JavaMediaData::ByteArrayField(cut, "mediaKey");
        if (value) EXPECT_EQ(*value, *whole) << length;
    }
    for (size_t at = 0; at < blob.size(); ++at)
        for (const char change : {'\x00', '\x7f', '\xff'}) {
            std::vector<char> damaged = blob;
            damaged[at] = change;
            JavaMediaData::ByteArrayField(damaged, "mediaKey");
        }
}
