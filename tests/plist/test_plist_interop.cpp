// Our binary lists as independent readers see them (Python's plistlib and
// libplist's plistutil), and their lists, binary and XML, as our reader sees them.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "plist/Plist.h"

using namespace plisttest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Loads argv[1] with plistlib, prints ascii() of it and, given argv[2] and a
// format, writes it back in that format.
const char* const kPythonScript = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    value = plistlib.load(f)
print(ascii(value))
if len(sys.argv) > 3:
    fmt = plistlib.FMT_BINARY if sys.argv[3] == 'bin' else plistlib.FMT_XML
    with open(sys.argv[2], 'wb') as f:
        plistlib.dump(value, f, fmt=fmt, sort_keys=True)
)";

// Every kind at the edges of its encodings. XML has no UIDs and our XML writer
// takes texts as UTF-8 only.
Plist::Dictionary SampleTree(bool withUids, bool utf16Texts = true) {
    // The same text can be held in two forms: a u16string, or a std::string with its UTF-8 bytes.
    // The expected Python text is the same for both, so one constant serves the binary and the XML
    // tests.
    const auto text = [utf16Texts](const std::u16string& utf16, const char* utf8) {
        return utf16Texts ? boost::any(utf16) : boost::any(std::string(utf8));
    };
    // Python prints a dictionary in the order it was filled, so keys must stand in the same order
    // here and in kSampleAsPython. The 20-byte data and the 17-character text exceed the 14 that
    // fit in a binary marker byte and need a separate length. The plain int 7, the short -2 and
    // the float 0.25f check that narrower C++ types are written as ordinary numbers.
    Plist::Dictionary root{
        {"bools", Plist::Array{true, false}},
        {"data", Plist::Array{Plist::Data{}, Plist::Data{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                                                          'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'},
                              Plist::Data{'\0', '\xFF'}}},
        {"dates", Plist::Array{Plist::Date::FromUnixSeconds(-304707111), Plist::Date::FromUnixSeconds(978307200),
                               Plist::Date::FromUnixSeconds(48313670399)}},
        {"ints", Plist::Array{int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{65535}, int64_t{65536},
                              int64_t{4294967295}, int64_t{4294967296}, int64_t{-1}, int64_t{-256},
                              std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 7,
                              static_cast<short>(-2)}},
        {"nested", Plist::Dictionary{{"empty", Plist::Dictionary()},
                                     {"emptylist", Plist::Array()},
                                     {"list", Plist::Array{Plist::Dictionary{{"deep", Plist::Array{true, false}}}}}}},
        {"reals", Plist::Array{0.0, -2.5, 1.5, 0.1, std::numeric_limits<double>::denorm_min(), 1e300, 0.25f}},
        {"texts", Plist::Array{std::string(), std::string("ascii"), std::string("more than fifteen"),
                               text(u"h\u00e9llo \u2713", "h\xC3\xA9llo \xE2\x9C\x93"),
                               text(u"\U0001F600", "\xF0\x9F\x98\x80")}},
    };
    // The C++ type decides the kind: int64_t is written as an integer, uint64_t as a UID, even for
    // the same number. "uids" sorts after "texts", which lets kUidsAsPython simply follow the rest
    // of the expected text.
    if (withUids) {
        root["uids"] = Plist::Array{uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{65535}, uint64_t{65536},
                                    uint64_t{4294967296}, std::numeric_limits<uint64_t>::max()};
    }
    return root;
}

// The closing brace is left off so that a test can append either kUidsAsPython and "}" or just
// "}". Backslashes are doubled because ascii() prints escapes as visible characters: é arrives as
// the four characters \xe9. Python also drops seconds that are zero, hence datetime(2001, 1, 1, 0,
// 0).
const char* const kSampleAsPython =
    "{'bools': [True, False], "
    "'data': [b'', b'ABCDEFGHIJKLMNOPQRST', b'\\x00\\xff'], "
    "'dates': [datetime.datetime(1960, 5, 6, 7, 8, 9), datetime.datetime(2001, 1, 1, 0, 0), "
    "datetime.datetime(3500, 12, 31, 23, 59, 59)], "
    "'ints': [0, 1, 255, 256, 65535, 65536, 4294967295, 4294967296, -1, -256, -9223372036854775808, "
    "9223372036854775807, 7, -2], "
    "'nested': {'empty': {}, 'emptylist': [], 'list': [{'deep': [True, False]}]}, "
    "'reals': [0.0, -2.5, 1.5, 0.1, 5e-324, 1e+300, 0.25], "
    "'texts': ['', 'ascii', 'more than fifteen', 'h\\xe9llo \\u2713', '\\U0001f600']";

// Starts with the comma that joins it to the last entry of kSampleAsPython.
const char* const kUidsAsPython =
    ", 'uids': [UID(0), UID(255), UID(256), UID(65535), UID(65536), UID(4294967296), UID(18446744073709551615)]";

class PlistInterop : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without plistlib reports
    // these tests as skipped, not failed.
    void SetUp() override {
        if (!HaveProgram("python3", {"-c", "import plistlib"})) GTEST_SKIP() << "python3 with plistlib not found";
    }
    // With "-c", sys.argv[0] is "-c" itself, so `in` becomes sys.argv[1], `out` sys.argv[2] and
    // `format` sys.argv[3]. Returns what the script printed without its trailing newlines. A
    // failed run is recorded but does not stop the test.
    std::string Python(const std::string& in, const std::string& out = "", const std::string& format = "") {
        std::vector<std::string> argv{"python3", "-c", kPythonScript, in};
        // The script writes a file only when it gets more than three arguments, so path and format
        // are passed together or not at all. A format without a path is ignored.
        if (!out.empty()) {
            argv.push_back(out);
            argv.push_back(format);
        }
        std::string printed;
        EXPECT_EQ(RunProgram(argv, &printed), 0) << "python3 failed on " << in;
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        return printed;
    }
    boost::any ReadBack(const fs::path& path) { return Read(ReadFile(path)); }
    // gtest builds a new fixture object for each test, so tests can reuse a file name such as
    // ours.plist.
    TempDir dir_;
};

}  // namespace

TEST_F(PlistInterop, PlistlibReadsOurBinaryLists) {
    WriteFile(dir_ / "ours.plist", WriteBinary(SampleTree(true)));
    EXPECT_EQ(Python((dir_ / "ours.plist").string()), std::string(kSampleAsPython) + kUidsAsPython + "}");
}

TEST_F(PlistInterop, Utf8TextsAreWrittenSoOtherReadersSeeTheSameText) {
    // Callers hand message texts and names over as UTF-8; the binary form must
    // carry them as UTF-16, keys included, or other readers refuse the list.
    Plist::Dictionary root{{"caf\xC3\xA9", std::string("h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80")},
                           {"plain", std::string("ascii stays one byte")}};
    const std::string bytes = WriteBinary(root);
    // The text is found as consecutive bytes only if it was stored with one byte per character;
    // UTF-16 would put a zero byte beside each letter.
    EXPECT_NE(bytes.find("ascii stays one byte"), std::string::npos);
    WriteFile(dir_ / "utf8.plist", bytes);
    EXPECT_EQ(Python((dir_ / "utf8.plist").string()),
              "{'caf\\xe9': 'h\\xe9llo \\u2713 \\U0001f600', 'plain': 'ascii stays one byte'}");
    // Our reader turns the UTF-16 back into a UTF-8 std::string. any_cast throws if the value
    // holds another type, so this checks the type as well as the text.
    Plist::Dictionary back = boost::any_cast<Plist::Dictionary>(Read(bytes));
    EXPECT_EQ(boost::any_cast<std::string>(back["caf\xC3\xA9"]), "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80");
}

TEST_F(PlistInterop, WeReadPlistlibBinaryAndXmlLists) {
    WriteFile(dir_ / "ours.plist", WriteBinary(SampleTree(true)));
    Python((dir_ / "ours.plist").string(), (dir_ / "theirs.plist").string(), "bin");
    // Dumps are compared, not the values themselves, because the C++ types may differ after a
    // round trip: a text put in as u16string comes back as std::string.
    EXPECT_EQ(Dump(ReadBack(dir_ / "theirs.plist")), Dump(SampleTree(true)));

    // XML has no UIDs.
    WriteFile(dir_ / "ours-no-uid.plist", WriteBinary(SampleTree(false)));
    Python((dir_ / "ours-no-uid.plist").string(), (dir_ / "theirs.xml").string(), "xml");
    // rfind with position 0 can match only at the very start. This makes sure the file really is
    // XML, so that the next check exercises the XML reader and not the binary one.
    EXPECT_EQ(ReadFile(dir_ / "theirs.xml").rfind("<?xml", 0), 0u);
    EXPECT_EQ(Dump(ReadBack(dir_ / "theirs.xml")), Dump(SampleTree(false)));
}

TEST_F(PlistInterop, OurXmlListsReadByPlistlib) {
    std::ostringstream xml;
    // Passing true for either argument would make writeXmlPlist throw Plist::Error on the first
    // uint64_t or u16string it meets.
    Plist::writeXmlPlist(xml, SampleTree(false, false));
    WriteFile(dir_ / "ours.xml", xml.str());
    EXPECT_EQ(Python((dir_ / "ours.xml").string()), std::string(kSampleAsPython) + "}");
}

// Needs plistutil and not Python, so it stands outside the PlistInterop fixture and has its own
// skip check and directory.
TEST(PlistInteropLibplist, PlistutilReadsAndWritesOurLists) {
    if (!HaveProgram("plistutil", {"-v"})) GTEST_SKIP() << "plistutil not found";
    TempDir dir;
    const std::string ours = (dir / "ours.plist").string();
    WriteFile(ours, WriteBinary(SampleTree(true)));

    // Binary to binary keeps every value, UIDs included.
    ASSERT_EQ(RunProgram({"plistutil", "-i", ours, "-o", (dir / "theirs.plist").string(), "-f", "bin"}), 0);
    EXPECT_EQ(Dump(Read(ReadFile(dir / "theirs.plist"))), Dump(SampleTree(true)));

    const std::string noUids = (dir / "no-uid.plist").string();
    WriteFile(noUids, WriteBinary(SampleTree(false)));
    // Without "-o" plistutil prints the converted list, and RunProgram collects it here.
    std::string xml;
    ASSERT_EQ(RunProgram({"plistutil", "-i", noUids, "-f", "xml"}, &xml), 0);
    // Read as signed 64-bit numbers, not as their unsigned patterns.
    EXPECT_NE(xml.find("<integer>-1</integer>"), std::string::npos) << xml;
    // Taken as unsigned, this value would appear as 9223372036854775808, and -1 as
    // 18446744073709551615.
    EXPECT_NE(xml.find("<integer>-9223372036854775808</integer>"), std::string::npos);
    // The opposite mistake: 0xFFFFFFFF must not be sign-extended to -1.
    EXPECT_NE(xml.find("<integer>4294967295</integer>"), std::string::npos);
    EXPECT_NE(xml.find("<date>1960-05-06T07:08:09Z</date>"), std::string::npos);
    EXPECT_EQ(Dump(Read(xml)), Dump(SampleTree(false)));
}
