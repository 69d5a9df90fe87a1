// The binary property-list reader and writer: exact bytes of the writer, the
// reader's reading of hand-made lists, and hostile input.
#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <cmath>
#include <limits>
#include <sstream>

#include "PlistTestSupport.h"
#include "plist/Plist.h"

using namespace plisttest;

namespace {

// The bytes of the root object: with the root at offset 8 and the offset table
// right after the objects, a root without children is all of the object table.
std::string RootObjectBytes(const boost::any& root) {
    const std::string list = WriteBinary(root);
    // The last eight bytes of a list are the position of the offset table, high byte first. The
    // cast to unsigned char keeps a byte above 0x7F from being sign-extended over the higher ones.
    uint64_t tablePosition = 0;
    for (int i = 0; i < 8; ++i)
        tablePosition = (tablePosition << 8) | static_cast<unsigned char>(list[list.size() - 8 + i]);
    // For the integer 0 the object is 10 00 at offset 8, the table follows at 10, and so 10 - 8 =
    // 2 bytes are returned.
    return list.substr(8, tablePosition - 8);
}

}  // namespace

// 42 is 8 bytes of header, 1 for the object D0, 1 for its offset 08, and 32 for the trailer.
TEST(PlistBinaryWriter, EmptyDictionaryIsExactly42Bytes) {
    // The trailer begins with six zero bytes, then the offset size 1 and the reference size 1.
    // Three eight-byte numbers follow: one object, top object 0, and the offset table at 9.
    const std::string expected = "bplist00" + Bytes({0xD0, 0x08}) + Bytes({0, 0, 0, 0, 0, 0, 1, 1}) +
                                 Bytes({0, 0, 0, 0, 0, 0, 0, 1}) + Bytes({0, 0, 0, 0, 0, 0, 0, 0}) +
                                 Bytes({0, 0, 0, 0, 0, 0, 0, 9});
    EXPECT_EQ(WriteBinary(Plist::Dictionary()), expected);
    EXPECT_EQ(Dump(Read(expected)), "{}");
}

TEST(PlistBinaryWriter, ObjectsNumberedContainerFirstKeysBeforeValues) {
    Plist::Dictionary small{{"a", true}};
    const std::string list = WriteBinary(small);
    // D1 is a dictionary of one entry, whose key is object 1 and whose value is object 2. The root
    // takes three bytes, the key 51 'a' two and true one, which gives the offsets checked below.
    EXPECT_EQ(list.substr(8, 6), Bytes({0xD1, 0x01, 0x02, 0x51, 'a', 0x09}));
    // Offset table {8, 11, 13}.
    EXPECT_EQ(list.substr(14, 3), Bytes({8, 11, 13}));

    // {"k": [1], "l": 2}: root 0, keys 1-2, the array 3, its element 4, then 2 as 5.
    Plist::Dictionary nested{{"k", Plist::Array{int64_t{1}}}, {"l", int64_t{2}}};
    const std::string bytes = WriteBinary(nested);
    // Both key references come first, then both value references. The second value is 5 and not 4,
    // because the array's element is numbered before the next value of the dictionary.
    EXPECT_EQ(bytes.substr(8, 5), Bytes({0xD2, 0x01, 0x02, 0x03, 0x05}));
    EXPECT_EQ(bytes.substr(13, 4), Bytes({0x51, 'k', 0x51, 'l'}));
    // Objects 3, 4 and 5 in a row: the array that refers to 4, then the integers 1 and 2.
    EXPECT_EQ(bytes.substr(17, 6), Bytes({0xA1, 0x04, 0x10, 0x01, 0x10, 0x02}));
}

TEST(PlistBinaryWriter, ValueEncodings) {
    struct Case {
        const char* name;
        boost::any value;
        std::string bytes;
    };
    // Fifteen is the first count that does not fit in the marker, whose low half F means that an
    // integer with the count follows: 4F, then 10 0F.
    std::vector<char> fifteen(15, 'x');
    // Integers that are not negative take the shortest of 1, 2, 4 or 8 bytes. A negative one takes
    // all 8, because shorter integers are read as unsigned. A UID marker holds the byte count
    // minus one, and 65536 goes out in four bytes although three would do. Dates count seconds
    // from the start of 2001, which is 978307200 in Unix time and therefore encodes as zero.
    const std::vector<Case> cases = {
        {"int 0", int64_t{0}, Bytes({0x10, 0x00})},
        {"int 255", int64_t{255}, Bytes({0x10, 0xFF})},
        {"int 256", int64_t{256}, Bytes({0x11, 0x01, 0x00})},
        {"int 65536", int64_t{65536}, Bytes({0x12, 0x00, 0x01, 0x00, 0x00})},
        {"int 2^32", int64_t{1} << 32, Bytes({0x13, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"int -1", int64_t{-1}, Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"int as int", 7, Bytes({0x10, 0x07})},
        {"short -2", static_cast<short>(-2), Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"long long", static_cast<long long>(300), Bytes({0x11, 0x01, 0x2C})},
        {"uid 0", uint64_t{0}, Bytes({0x80, 0x00})},
        {"uid 256", uint64_t{256}, Bytes({0x81, 0x01, 0x00})},
        {"uid 65536", uint64_t{65536}, Bytes({0x83, 0x00, 0x01, 0x00, 0x00})},
        {"float +0", 0.0f, Bytes({0x22, 0, 0, 0, 0})},
        {"double -0", -0.0, Bytes({0x23, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"double 1.5", 1.5, Bytes({0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
        // The smallest subnormal keeps all eight bytes: four would read back as 0.
        {"double 5e-324", std::numeric_limits<double>::denorm_min(), Bytes({0x23, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"date epoch", Plist::Date::FromUnixSeconds(978307200), Bytes({0x33, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"true", true, Bytes({0x09})},
        {"false", false, Bytes({0x08})},
        {"data 15", fifteen, Bytes({0x4F, 0x10, 0x0F}) + std::string(15, 'x')},
        {"text", std::string("ab"), Bytes({0x52, 'a', 'b'})},
        {"utf-8 text goes out as utf-16", std::string("\xC3\xA9"), Bytes({0x61, 0x00, 0xE9})},
        {"char pointer", static_cast<const char*>("c"), Bytes({0x51, 'c'})},
        {"utf-16", std::u16string(u"\u00e9"), Bytes({0x61, 0x00, 0xE9})},
        {"empty utf-16", std::u16string(), Bytes({0x50})},
    };
    for (const auto& c : cases) EXPECT_EQ(RootObjectBytes(c.value), c.bytes) << c.name;
}

TEST(PlistBinaryWriter, ContainerCountsSwitchToIntegerAtFifteen) {
    Plist::Array fourteen(14, true);
    Plist::Array fifteenElements(15, true);
    // Byte 8 is the root's marker, right after the header; AE is an array with the count 14 inside
    // the marker. The cast is needed because a signed char would compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(WriteBinary(fourteen)[8]), 0xAE);
    EXPECT_EQ(WriteBinary(fifteenElements).substr(8, 3), Bytes({0xAF, 0x10, 0x0F}));
}

TEST(PlistBinaryWriter, WideReferencesAndOffsets) {
    // 300 objects need two-byte references; the offsets pass 255 as well.
    Plist::Array many;
    // 299 elements and the array itself make 300 objects. The values all differ, so the count does
    // not depend on whether equal objects are shared.
    for (int i = 0; i < 299; ++i) many.push_back(int64_t{i} * 1000);
    const std::string list = WriteBinary(many);
    // In the 32-byte trailer, byte 7 is the size of a reference and byte 6, checked next, the size
    // of an offset.
    EXPECT_EQ(list[list.size() - 32 + 7], 2);
    EXPECT_EQ(list[list.size() - 32 + 6], 2);
    EXPECT_EQ(Dump(Read(list)), Dump(many));
}

TEST(PlistBinaryWriter, UnsupportedTypeNamesIt) {
    Plist::Dictionary dict{{"bad", std::vector<int>{1}}};
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too. FAIL covers
    // the case that nothing is thrown.
    try {
        WriteBinary(dict);
        FAIL() << "no error";
    } catch (const Plist::Error& e) {
        // Only the beginning is compared, since the way the rest of the type name is spelled, such
        // as the allocator, depends on the compiler.
        EXPECT_EQ(std::string(e.what()).rfind("Plist Error: Can't serialize type std::vector<int", 0), 0u) << e.what();
    }
}

TEST(PlistBinaryReader, ReadsHandMadeLists) {
    struct Case {
        const char* name;
        std::string data;
        std::string dump;
    };
    // Object 0 is the root of each list. In the dumps a text carries its length, u marks a UID,
    // and t is a date in Unix seconds. The last date is stored as -1283014311 seconds from 2001,
    // and 978307200 - 1283014311 = -304707111.
    const std::vector<Case> cases = {
        {"1-byte integer is unsigned", Assemble({Bytes({0x10, 0xFF})}), "i255"},
        {"4-byte integer is unsigned", Assemble({Bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})}), "i4294967295"},
        {"8-byte integer is signed", Assemble({Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})}), "i-2"},
        {"16-byte integer keeps low 64 bits",
         Assemble({Bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), "i-1"},
        {"4-byte real", Assemble({Bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})}), Dump(1.5)},
        {"uid of 3 bytes", Assemble({Bytes({0x82, 0x01, 0x00, 0x00})}), "u65536"},
        {"utf-16 pair", Assemble({Bytes({0x62, 0xD8, 0x3D, 0xDE, 0x00})}), Dump(std::string("\xF0\x9F\x98\x80"))},
        {"lone surrogate gives empty text", Assemble({Bytes({0x61, 0xD8, 0x3D})}), "s0''"},
        {"top object field ignored", Assemble({Bytes({0x09}), Bytes({0x08})}, 1), "T"},
        {"duplicate key keeps the later value",
         Assemble({Bytes({0xD2, 1, 1, 2, 3}), Bytes({0x51, 'k'}), Bytes({0x10, 1}), Bytes({0x10, 2})}), "{s1'k':i2,}"},
        {"set read as array", Assemble({Bytes({0xC3, 1, 2, 3}), Bytes({0x10, 1}), Bytes({0x51, 'x'}), Bytes({0x09})}),
         "[i1,s1'x',T,]"},
        {"one object shared by two references", Assemble({Bytes({0xA2, 1, 1}), Bytes({0x51, 's'})}),
         "[s1's',s1's',]"},
        {"count given as integer", Assemble({Bytes({0x5F, 0x10, 0x02, 'h', 'i'})}), "s2'hi'"},
        {"date before 1970", Assemble({Bytes({0x33, 0xC1, 0xD3, 0x1E, 0x4F, 0xA9, 0xC0, 0x00, 0x00})}),
         "t-304707111"},
    };
    for (const auto& c : cases) EXPECT_EQ(Dump(Read(c.data)), c.dump) << c.name;
}

TEST(PlistBinaryReader, DictionaryFormsAndRootKinds) {
    const std::string array = WriteBinary(Plist::Array{true});
    Plist::Dictionary dict;
    // A list that is well formed but has another root kind fails with the cast's own exception,
    // not with Plist::Error, so a caller of this overload has to expect both.
    EXPECT_THROW(Plist::readPlist(array.data(), static_cast<int64_t>(array.size()), dict), boost::bad_any_cast);

    const std::string list = WriteBinary(Plist::Dictionary{{"n", int64_t{5}}});
    std::istringstream stream(list);
    Plist::readPlist(stream, dict);
    EXPECT_EQ(Dump(dict), "{s1'n':i5,}");

    // A stream without any bytes, a null pointer with a size, and a size of zero are all refused
    // with Plist::Error before any value is produced.
    std::istringstream empty("");
    boost::any root;
    EXPECT_THROW(Plist::readPlist(empty, root), Plist::Error);
    EXPECT_THROW(Plist::readPlist(nullptr, 4, root), Plist::Error);
    EXPECT_THROW(Plist::readPlist("x", 0, root), Plist::Error);
    try {
        // With two arguments the text is a file name; the data overload is the one that also takes
        // a size.
        Plist::readPlist("/nonexistent/list.plist", dict);
        FAIL() << "no error";
    } catch (const Plist::Error& e) {
        EXPECT_STREQ(e.what(), "Can't open file.");
    }
}

TEST(PlistBinaryReader, NotQuiteBinaryHeaderIsXml) {
    // The header has to match "bplist00" in full, or the data goes to the XML parser. At 48 bytes
    // the list is long enough that its length is not the reason for the error.
    const std::string data = "bplist01" + std::string(40, '\0');
    EXPECT_EQ(ErrorOf(data).rfind("Plist: XML parsed with error ", 0), 0u) << ErrorOf(data);
}

TEST(PlistBinaryReader, MarkerErrors) {
    struct Case {
        std::string object;
        std::string message;
    };
    // Each marker is the sole object and so the root. 00, 0F and 01 share the high half 0 and get
    // messages of their own, the last one with the raw byte in it; the other high halves here fall
    // under the common message.
    const std::vector<Case> cases = {
        {Bytes({0x00}), "Plist: null byte encountered, unsure how to parse"},
        {Bytes({0x0F}), "Plist: fill byte encountered, unsure how to parse"},
        {Bytes({0x01}), std::string("Plist: unknown header ") + '\x01'},
        {Bytes({0x70}), "This type is not supported"},
        {Bytes({0x90}), "This type is not supported"},
        {Bytes({0xB0}), "This type is not supported"},
        {Bytes({0xE0}), "This type is not supported"},
        {Bytes({0xF0}), "This type is not supported"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(Assemble({c.object})), c.message);
    // Key and value both refer to object 1, an integer. Object 1 itself is valid, and it is its
    // use as a key that is refused.
    EXPECT_EQ(ErrorOf(Assemble({Bytes({0xD1, 1, 1}), Bytes({0x10, 1})})),
              "Error parsing dictionary.  Key can't be parsed as a string");
}

// Input a hostile or damaged file may hold: each is refused with Plist::Error,
// without reading outside the data, looping or exhausting the stack (the
// sanitizer build checks the first).
TEST(PlistBinaryReader, HostileInputIsRefused) {
    struct Case {
        std::string name;
        std::string message;
        std::string data;
    };
    std::vector<Case> cases;
    // A valid list of 45 bytes: the header, the array A1 01 with its element 09, the offsets 8 and
    // 10, and the trailer. The cases made from it change a single byte, so the error has one
    // cause.
    const std::string good = WriteBinary(Plist::Array{true});
    // The index counts from the start of the trailer: 6 is the offset size, 7 the reference size,
    // and 24 to 31 are the position of the offset table, high byte first.
    auto withTrailerByte = [&](size_t index, int value) {
        std::string data = good;
        data[data.size() - 32 + index] = static_cast<char>(value);
        return data;
    };
    // 28 bytes, less than the 40 that the header and the trailer need between them.
    cases.push_back({"too short for header and trailer", "Plist: binary list too short", "bplist00" + std::string(20, '\0')});
    cases.push_back({"offset size 0", "Plist: invalid offset size in trailer", withTrailerByte(6, 0)});
    cases.push_back({"reference size 0", "Plist: invalid reference size in trailer", withTrailerByte(7, 0)});
    // The lowest byte of the position becomes 127, beyond the end of the 45-byte list. The next
    // case sets it to 3, inside the eight header bytes.
    cases.push_back({"offset table past the trailer", "Plist: offset table outside the data", withTrailerByte(31, 0x7F)});
    cases.push_back({"offset table inside the header", "Plist: offset table outside the data", withTrailerByte(31, 3)});
    {
        std::string data = good;
        data[data.size() - 32 + 24] = static_cast<char>(0x80);  // negative position
        cases.push_back({"negative offset table position", "Plist: offset table outside the data", data});
    }
    {
        // The only object is at 8, so the one-byte offset table is at 9, and data[9] is the offset
        // of object 0. Each push_back copies the string, so it can be changed again for the next
        // case.
        std::string data = Assemble({Bytes({0x09})});
        data[9] = 0x02;  // the offset of object 0 points into the header
        cases.push_back({"offset into the header", "Plist: object offset outside the object table", data});
        data[9] = 0x40;
        cases.push_back({"offset past the object table", "Plist: object offset outside the object table", data});
    }
    cases.push_back({"offset table not whole entries", "Out of bounds getRange", [] {
                         std::string data = Assemble({Bytes({0x09})});
                         // Entries of two bytes are claimed while the table holds a single byte,
                         // so not even the first entry is complete.
                         data[data.size() - 32 + 6] = 2;
                         return data;
                     }()});
    cases.push_back({"reference past the offset table", "Plist: object reference outside the offset table", Assemble({Bytes({0xA1, 0x05})})});
    cases.push_back({"array contains itself", "Plist: object contains itself", Assemble({Bytes({0xA1, 0x00})})});
    // Neither array refers to itself directly. The loop closes only on the second step, so the
    // whole chain of open containers has to be checked, not just the parent.
    cases.push_back({"two arrays contain each other", "Plist: object contains itself", Assemble({Bytes({0xA1, 0x01}), Bytes({0xA1, 0x00})})});
    cases.push_back({"dictionary value is the dictionary", "Plist: object contains itself",
                     Assemble({Bytes({0xD1, 0x01, 0x00}), Bytes({0x51, 'k'})})});
    // The count is the largest signed 64-bit number, so adding a position to it would overflow.
    cases.push_back({"string longer than the data", "Out of bounds getRange", Assemble({Bytes({0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 'a'})})});
    // Read as a signed eight-byte integer, the count is -16.
    cases.push_back({"negative count", "Out of bounds getRange", Assemble({Bytes({0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})})});
    // The count 0x8000000000000001 doubled wraps around to 2, which is exactly the number of bytes
    // that follow. The error shows that the wrapped size is not accepted.
    cases.push_back({"utf-16 count overflowing when doubled", "Out of bounds getRange",
                     Assemble({Bytes({0x6F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 'a'})})});
    // 0x10000000 is over 268 million elements, with one byte of references present. The next case
    // does the same for a dictionary, with 4096 entries.
    cases.push_back({"array count beyond the data", "Out of bounds getRange", Assemble({Bytes({0xAF, 0x12, 0x10, 0, 0, 0, 0x00})})});
    cases.push_back({"dictionary count beyond the data", "Out of bounds getRange", Assemble({Bytes({0xDF, 0x11, 0x10, 0x00, 0x00})})});
    cases.push_back({"count that is not an integer", "Plist: length is not an integer", Assemble({Bytes({0x5F, 0x51, 'a'})})});
    // The marker promises eight bytes and one is there. The offset table and the trailer still
    // follow in the data, but the read must not run on into them.
    cases.push_back({"integer cut short", "Out of bounds getRange", Assemble({Bytes({0x13, 0x01})})});
    cases.push_back({"date cut short", "Out of bounds getRange", Assemble({Bytes({0x33, 0x01, 0x02})})});
    // The low half of a real's marker is the power of two of its width, here 2. Widths of 4 and 8
    // are the ones read in the tests above.
    cases.push_back({"real of two bytes", "Plist: real of unsupported width", Assemble({Bytes({0x21, 0x01, 0x02})})});
    // These bits are a NaN, for which every ordering comparison is false, so a plain check against
    // a lower and an upper limit would not catch it.
    cases.push_back({"date that is not a number", "Plist: date out of range",
                     Assemble({Bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0})})});
    // The largest finite double: it is a number, but far outside what a 64-bit count of seconds
    // can hold.
    cases.push_back({"date beyond any calendar", "Plist: date out of range",
                     Assemble({Bytes({0x33, 0x7F, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})})});
    {
        // Arrays nested far deeper than any real list.
        std::vector<std::string> chain;
        // Each array holds the next one, with the index split into two bytes: for i = 299 the
        // reference 300 is 01 2C. Nothing repeats in the chain, so the depth alone is what gets
        // refused.
        for (int i = 0; i < 700; ++i) chain.push_back(Bytes({0xA1, (i + 1) >> 8, (i + 1) & 0xFF}));
        chain.push_back(Bytes({0x09}));
        std::string data = Assemble(chain);  // two-byte references
        cases.push_back({"nesting beyond the bound", "Plist: containers nested too deep", data});
    }
    {
        // Each level references the next twice: 2^60 leaves from 60 objects.
        std::vector<std::string> levels;
        // There is no cycle and the depth is only 60, so the checks for those two do not stop this
        // list. What grows is the number of values read, which doubles on every level.
        for (int i = 0; i < 60; ++i) levels.push_back(Bytes({0xA2, i + 1, i + 1}));
        // 14 characters is the longest text whose count still fits in the marker.
        levels.push_back(Bytes({0x5E}) + std::string(14, 'x'));
        cases.push_back({"shared references that expand without bound", "Plist: binary list expands beyond a sane size", Assemble(levels)});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.data), c.message) << c.name;
    }
}

// The counterpart to the refused chain of 700: with 500 arrays around one value the list must
// still be read, so the bound on depth lies between the two.
TEST(PlistBinaryReader, DeepButBoundedNestingReads) {
    boost::any value = true;
    for (int i = 0; i < 500; ++i) value = Plist::Array{value};
    EXPECT_EQ(Dump(Read(WriteBinary(value))), Dump(value));
}

TEST(PlistBinary, RoundTripOfEveryKind) {
    // The values sit at the edges of their kinds: the smallest int64_t, a UID of 2^32 that no
    // longer fits in four bytes, a date before 1970, data with a zero byte and FF, and a text that
    // goes out as UTF-16 and has to come back as UTF-8.
    Plist::Dictionary root{
        {"array", Plist::Array{int64_t{-5}, std::string("x"), Plist::Dictionary{{"in", false}}}},
        {"data", Plist::Data{'\0', '\xFF', 'a'}},
        {"date", Plist::Date::FromUnixSeconds(-304707111)},
        {"empty", Plist::Dictionary()},
        {"int", std::numeric_limits<int64_t>::min()},
        {"real", -2.25},
        {"text", std::string("caf\xC3\xA9")},
        {"uid", uint64_t{4294967296}},
        {"yes", true},
    };
    // The dump marks the kind as well as the value, so a UID that came back as an integer would be
    // noticed even with the number unchanged.
    EXPECT_EQ(Dump(Read(WriteBinary(root))), Dump(root));
}
