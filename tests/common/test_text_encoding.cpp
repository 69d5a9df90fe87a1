// UTF-8 <-> UTF-16: strict forms raise on bad input, lenient forms drop it.
#include <gtest/gtest.h>

#include <boost/locale/encoding_errors.hpp>

#include "common/TextEncoding.h"

// Each case pairs UTF-8 bytes with the UTF-16 the lenient form must give, and its flag picks the
// strict check: valid bytes must survive a round trip, invalid ones must raise.
TEST(TextEncoding, ConvertsBothWaysAndHandlesInvalidSequences) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string lenient;
        bool valid;
    };
    // The stray-byte literal is split in two because a hex escape takes every hex digit after it,
    // and the "b" would join the \xff.
    const std::vector<Case> cases = {
        {"ascii", "abc", u"abc", true},
        {"two and three bytes", "\xc3\xa9\xe6\x9d\xb1", u"\u00e9\u6771", true},
        {"outside the basic plane becomes a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600", true},
        {"a stray byte is dropped", "a\xff" "b", u"ab", false},
        {"a truncated sequence at the end is dropped", "ab\xe6\x9d", u"ab", false},
        {"an encoded surrogate is not UTF-8", "a\xed\xa0\x80", u"a", false},
        {"empty", "", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8ToUtf16SkipInvalid(c.utf8), c.lenient);
        EXPECT_EQ(IsValidUtf8(c.utf8), c.valid);
        // Ties the two lenient paths together: dropping bad bytes on the way to UTF-16 and
        // sanitizing in place must leave the same text, "ab" for the stray byte.
        EXPECT_EQ(Utf16ToUtf8(c.lenient), SanitizeUtf8(c.utf8));
        if (c.valid) {
            EXPECT_EQ(Utf8ToUtf16(c.utf8), c.lenient);
            EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.utf8)), c.utf8);
        } else {
            EXPECT_THROW(Utf8ToUtf16(c.utf8), boost::locale::conv::conversion_error);
        }
    }
    // A high surrogate with no low one after it. It is appended as a number because a literal may
    // not name a surrogate code point.
    const std::u16string loneSurrogate = std::u16string(u"x") + char16_t(0xD800);
    EXPECT_EQ(Utf16ToUtf8SkipInvalid(loneSurrogate), "x");
    EXPECT_THROW(Utf16ToUtf8(loneSurrogate), boost::locale::conv::conversion_error);
}
