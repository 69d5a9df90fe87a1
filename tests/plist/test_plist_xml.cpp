// XML property lists (reader, writer, Base64 of data) and Plist::Date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "PlistTestSupport.h"
#include "plist/Plist.h"

using namespace plisttest;

namespace {

// Wraps the body without a DOCTYPE, so these tests also show that the reader does not need one.
std::string Xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

std::string WriteXml(const boost::any& root) {
    std::ostringstream out;
    Plist::writeXmlPlist(out, root);
    return out.str();
}

}  // namespace

// The Base64 cases show how leftovers are handled. In "AQIDBAU" the last three characters carry 18
// bits and give two bytes, 04 05; in "AQIDBA" the last two give one, 04. Padding ends the data, so
// whatever follows "AQ==" is ignored.
TEST(PlistXmlReader, ValuesByElement) {
    // `dump` is a std::string because some expected values are computed, as with Dump(1000.0).
    struct Case {
        const char* body;
        std::string dump;
    };
    // Numbers are read as far as they make sense: "12abc" gives 12, and an empty integer or "abc"
    // as a real gives 0. 18446744073709551615 has all 64 bits set, which is -1 when signed. When a
    // key is repeated, the later value wins. A date without a day means the first of the month:
    // 2001-03 is 31 + 28 = 59 days after the start of 2001.
    const std::vector<Case> cases = {
        {"<dict><key>a</key><integer>5</integer></dict>", "{s1'a':i5,}"},
        {"<integer>12abc</integer>", "i12"},
        {"<integer></integer>", "i0"},
        {"<integer> -42</integer>", "i-42"},
        {"<integer>-9223372036854775808</integer>", "i-9223372036854775808"},
        // Unsigned values from other writers keep their 64-bit pattern.
        {"<integer>18446744073709551615</integer>", "i-1"},
        {"<real>1e3</real>", Dump(1000.0)},
        {"<real>-0.5x</real>", Dump(-0.5)},
        {"<real>abc</real>", Dump(0.0)},
        {"<string></string>", "s0''"},
        {"<string>a &amp; b</string>", "s5'a & b'"},
        {"<array><true/><false/></array>", "[T,F,]"},
        {"<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>", "{s1'k':s1'2',}"},
        {"<date>2001-01-01T00:00:00Z</date>", "t978307200"},
        {"<date>1960-05-06T07:08:09Z</date>", "t-304707111"},
        {"<date>3500-12-31T23:59:59Z</date>", "t48313670399"},
        {"<date>2001-03</date>", "t" + std::to_string(978307200 + 59 * 86400)},
        {"<data>AQID\n\t\tBAU=</data>", "d0102030405"},
        // Unpadded text keeps its last group.
        {"<data>AQIDBAU</data>", "d0102030405"},
        {"<data>AQIDBA</data>", "d01020304"},
        {"<data>AQ==BAU=</data>", "d01"},
    };
    for (const auto& c : cases) EXPECT_EQ(Dump(Read(Xml(c.body))), c.dump) << c.body;
}

TEST(PlistXmlReader, Errors) {
    struct Case {
        std::string data;
        std::string message;
    };
    // The type name in the last two messages is empty because there is no element to name: the
    // plist is empty, or the root is not a plist element at all.
    const std::vector<Case> cases = {
        {Xml("<dict><key>a</key></dict>"), "Plist: XML dictionary value expected for key abut not found"},
        {Xml("<dict><key>a</key><key>b</key></dict>"),
         "Plist: XML dictionary value expected for key abut found another key node"},
        {Xml("<dict><string>a</string></dict>"), "Plist: XML dictionary key expected but not found"},
        {Xml("<set/>"), "Plist: XML unknown node type set"},
        {Xml(""), "Plist: XML unknown node type "},
        {"<notplist><dict/></notplist>", "Plist: XML unknown node type "},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.data), c.message) << c.data;
    // Only the start of the message is compared, so the parser's own details after it may change.
    EXPECT_EQ(ErrorOf("<plist><dict>").rfind("Plist: XML parsed with error ", 0), 0u);
    // The 600 arrays are all closed properly, so the error can come only from the depth limit and
    // not from broken XML.
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "<array>";
    for (int i = 0; i < 600; ++i) deep += "</array>";
    EXPECT_EQ(ErrorOf(Xml(deep)), "Plist: containers nested too deep");
}

TEST(PlistXmlWriter, DocumentAndRoundTrip) {
    // "<&>" needs escaping in XML, so the round trip below fails if the writer puts it out raw.
    Plist::Dictionary root{
        {"array", Plist::Array{int64_t{-3}, false, std::string("<&>")}},
        {"data", Plist::Data{'\x01', '\x02'}},
        {"date", Plist::Date::FromUnixSeconds(-304707111)},
        {"int", 7},
        {"real", 0.5},
        {"text", std::string("caf\xC3\xA9")},
    };
    const std::string xml = WriteXml(root);
    // Position 0 lets rfind match only at the start, so nothing may precede the XML declaration,
    // and the document type and first indented element must follow exactly.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n\t<dict>",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<date>1960-05-06T07:08:09Z</date>"), std::string::npos);
    EXPECT_NE(xml.find("<real>0.5</real>"), std::string::npos);
    EXPECT_EQ(Dump(Read(xml)), Dump(root));
}

TEST(PlistXmlWriter, DataLinesOf72Characters) {
    // Base64 turns 3 bytes into 4 characters, so 54 zero bytes fill exactly one line of 72 'A's,
    // which still ends in a line break. The 55th byte starts a second line, "AA==", and that
    // shorter last line gets no break before the closing tag.
    const std::string line = std::string(72, 'A') + "\r\n";
    EXPECT_NE(WriteXml(Plist::Data(54, '\0')).find("<data>" + line + "</data>"), std::string::npos);
    EXPECT_NE(WriteXml(Plist::Data(55, '\0')).find("<data>" + line + "AA==</data>"), std::string::npos);
    // 200 bytes make 268 characters: three full lines and one of 52. The reader has to skip the
    // line breaks between them.
    EXPECT_EQ(Dump(Read(WriteXml(Plist::Data(200, '\x7F')))), Dump(Plist::Data(200, '\x7F')));
}

TEST(PlistXmlWriter, RealsKeepTheirValue) {
    // Six digits where they are exact, as many as the value needs elsewhere.
    EXPECT_NE(WriteXml(1234567.0).find("<real>1234567</real>"), std::string::npos);
    // Compared for exact equality. Six digits would turn 1234567 into 1.23457e+06, and 1/3 does
    // not survive with so few digits either.
    for (double value : {0.1, 1234567.0, 1.0 / 3.0, -2.5e-300, 6.02214076e23}) {
        EXPECT_EQ(boost::any_cast<double>(Read(WriteXml(value))), value);
    }
}

TEST(PlistXmlWriter, RefusesTypesWithoutXmlForm) {
    // These are the types that the binary form stores as UIDs and as UTF-16 text.
    for (const boost::any& value : {boost::any(uint64_t{1}), boost::any(std::u16string(u"x"))}) {
        try {
            // The value sits inside a dictionary, so the check must apply to nested values and not
            // only to the root.
            WriteXml(Plist::Dictionary{{"k", value}});
            ADD_FAILURE() << "no error";
        } catch (const Plist::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Plist Error: Can't serialize type ", 0), 0u);
        }
    }
}

TEST(PlistDate, IndependentOfTimeZone) {
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // The range runs from year 1 to the last second of year 9999, with a leap day in between. All
    // of these are whole seconds that a double holds exactly, so the binary form loses nothing.
    const std::vector<Case> cases = {
        {"2001-01-01T00:00:00Z", 978307200},
        {"1960-05-06T07:08:09Z", -304707111},
        {"0001-01-01T00:00:00Z", -62135596800},
        {"3500-12-31T23:59:59Z", 48313670399},
        {"9999-12-31T23:59:59Z", 253402300799},
        {"2024-02-29T12:00:00Z", 1709208000},
    };
    // One zone with daylight saving time, one with a half-hour offset, and UTC. A conversion that
    // went through local time would fail in at least one of them.
    for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "UTC0"}) {
        ScopedTimeZone scoped(zone);
        for (const auto& c : cases) {
            Plist::Date date;
            // The trailing Z marks the text as UTC, so the machine's zone must not shift it,
            // either here or when isoText writes it back.
            date.setIsoText(c.text);
            EXPECT_EQ(date.unixSeconds(), c.seconds) << c.text << " in " << zone;
            EXPECT_EQ(date.isoText(), c.text) << zone;
            // And through the binary form, whose dates count from 2001.
            EXPECT_EQ(Dump(Read(WriteBinary(date))), "t" + std::to_string(c.seconds)) << c.text;
        }
    }
}

// The arguments are month, day, year, hour, minute, second, and a flag that is true when the
// fields are in UTC and false when they are local. Local midnight five hours behind UTC is 05:00
// UTC, hence the added 5 * 3600.
TEST(PlistDate, LocalFieldsAndCarries) {
    {
        ScopedTimeZone scoped("XST5");
        // Local standard time five hours behind UTC.
        EXPECT_EQ(Plist::Date(1, 1, 2001, 0, 0, 0, false).unixSeconds(), 978307200 + 5 * 3600);
        EXPECT_EQ(Plist::Date(1, 1, 2001, 0, 0, 0, true).unixSeconds(), 978307200);
    }
    // Month 13 is January of the next year; day 0 the last day of the month before.
    EXPECT_EQ(Plist::Date(13, 1, 2000, 0, 0, 0, true).unixSeconds(), 978307200);
    EXPECT_EQ(Plist::Date(1, 0, 2001, 0, 0, 0, true).unixSeconds(), 978307200 - 86400);
}

TEST(PlistDate, CompareAndAppleSeconds) {
    const Plist::Date a = Plist::Date::FromUnixSeconds(100);
    const Plist::Date b = Plist::Date::FromUnixSeconds(101);
    EXPECT_EQ(a.compare(b), -1);
    EXPECT_EQ(b.compare(a), 1);
    EXPECT_EQ(a.compare(Plist::Date::FromUnixSeconds(100)), 0);
    EXPECT_TRUE(a == Plist::Date::FromUnixSeconds(100));
    EXPECT_TRUE(a < b && b > a);
    // Subtracting two dates gives the seconds between them.
    EXPECT_EQ(b - a, 1);

    Plist::Date date;
    date.setAppleSeconds(-0.5);  // truncated toward zero after moving to 1970
    // 978307200 - 0.5 is 978307199.5, which is cut to 978307199. Truncating before the move to
    // 1970 would turn -0.5 into 0 and give 978307200.
    EXPECT_EQ(date.unixSeconds(), 978307199);
    date.setAppleSeconds(1.9);
    EXPECT_EQ(date.unixSeconds(), 978307201);
    // The fraction is dropped when the date is set, so 1.9 comes back as 1.0.
    EXPECT_EQ(date.appleSeconds(), 1.0);
    // Taken before the default constructor reads the clock, so `now` cannot be earlier; the upper
    // bound leaves five seconds for a slow machine.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const Plist::Date now;
    EXPECT_GE(now.unixSeconds(), before);
    EXPECT_LE(now.unixSeconds(), before + 5);
}
