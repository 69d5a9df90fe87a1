// TextKeyIndex: the numbers it gives texts, through its growth, for texts
// held in its slots and texts too long for them.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/TextKeyIndex.h"

TEST(TextKeyIndex, NumbersEveryTextOnceInTheOrderFirstInserted) {
    TextKeyIndex index;
    EXPECT_EQ(index.Find("u1"), TextKeyIndex::kNone);
    // Ids as the stores hold them, the empty text, texts just short enough for
    // a slot and just too long, texts that differ in their last byte only.
    std::vector<std::string> keys = {"", std::string(46, 'a'), std::string(47, 'a'), std::string(300, 'b')};
    for (int i = 0; i < 5000; ++i) keys.push_back("u" + std::string(31, '0') + std::to_string(i));
    keys.push_back(std::string("a\0b", 3));
    keys.push_back(std::string("a\0c", 3));
    std::unordered_map<std::string, uint32_t> expected;
    for (const std::string& key : keys) {
        const uint32_t number = index.Insert(key);
        EXPECT_EQ(number, expected.size()) << key;
        expected.emplace(key, number);
        // A text inserted again keeps its number.
        EXPECT_EQ(index.Insert(key), number);
    }
    EXPECT_EQ(index.size(), keys.size());
    for (const auto& entry : expected) EXPECT_EQ(index.Find(entry.first), entry.second) << entry.first;
    for (const std::string& absent : {std::string(45, 'a'), std::string(48, 'a'), std::string(300, 'c'),
                                      std::string("u") + std::string(31, '0') + "5000", std::string("a\0d", 3)})
        EXPECT_EQ(index.Find(absent), TextKeyIndex::kNone) << absent;
}
