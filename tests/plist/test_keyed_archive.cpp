// Keyed archives: the object table of NSKeyedArchiver data, read back from the
// written bytes by the library's reader and by python's plistlib.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "plist/KeyedArchive.h"

namespace {

// A compact text of a value read back: 'text', i<integer>, @<uid>, T/F,
// r<real>, d<bytes>, [a,b], {k:v,...}.
std::string Show(const boost::any& value) {
    // An any matches only the exact type it holds, so the order of these tests does not matter,
    // and an int32_t or a const char* would fall through to "?" rather than be taken for a
    // neighbouring kind.
    const std::type_info& type = value.type();
    if (type == typeid(Plist::Dictionary)) {
        std::string out = "{";
        bool first = true;
        // The entries come in key order, not in the order they were put in. The expected strings
        // rely on it: the mention map is filled with mentionCount first, yet shows endPos0 before
        // it.
        for (const auto& entry : boost::any_cast<const Plist::Dictionary&>(value)) {
            out += (first ? "" : ",") + entry.first + ":" + Show(entry.second);
            first = false;
        }
        return out + "}";
    }
    if (type == typeid(Plist::Array)) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : boost::any_cast<const Plist::Array&>(value)) {
            out += (first ? "" : ",") + Show(element);
            first = false;
        }
        return out + "]";
    }
    // The quotes keep the text '1' apart from the integer i1. Nothing inside the text is escaped,
    // so a text may itself hold quotes or commas.
    if (type == typeid(std::string)) return "'" + boost::any_cast<const std::string&>(value) + "'";
    if (type == typeid(int64_t)) return "i" + std::to_string(boost::any_cast<int64_t>(value));
    // In this library the signedness carries the meaning: uint64_t is a UID, a reference into the
    // object table, while int64_t is a plain integer.
    if (type == typeid(uint64_t)) return "@" + std::to_string(boost::any_cast<uint64_t>(value));
    if (type == typeid(bool)) return boost::any_cast<bool>(value) ? "T" : "F";
    // to_string prints six decimals, so 2.5 becomes r2.500000, and reals that differ only beyond
    // the sixth decimal look the same.
    if (type == typeid(double)) return "r" + std::to_string(boost::any_cast<double>(value));
    // Only the length is shown, so two data values of equal size cannot be told apart by this
    // text.
    if (type == typeid(Plist::Data)) return "d" + std::to_string(boost::any_cast<const Plist::Data&>(value).size());
    return "?";
}

// The description expected as object 1 of the tables below. "$classes" stands before "$classname"
// because the keys are sorted and 'e' comes before 'n'.
const char* const kDictClass = "{$classes:['NSDictionary','NSObject'],$classname:'NSDictionary'}";

// The four root entries of an archive as text, so that a test can compare whole tables with string
// literals.
struct Archived {
    std::vector<std::string> objects;  // Show() of every "$objects" entry
    std::string top;
    std::string archiver;
    std::string version;
};

// Writes the content as a keyed archive, reads those bytes back with the library's reader and
// turns the result into text. A mismatch can therefore come from the writer or from the reader;
// the python test below checks the written bytes without the library's reader.
Archived ArchiveAndRead(const Plist::Dictionary& content) {
    std::vector<char> bytes;
    BuildKeyedArchivePlist(content, bytes);
    Plist::Dictionary root;
    // This overload wants a dictionary as the root; any other root kind makes it throw
    // boost::bad_any_cast.
    Plist::readPlist(bytes.data(), static_cast<int64_t>(bytes.size()), root);
    Archived out;
    // The cast yields a reference into root, not a copy, so root has to stay alive until the loop
    // is done.
    for (const auto& object : boost::any_cast<const Plist::Array&>(root.at("$objects")))
        out.objects.push_back(Show(object));
    out.top = Show(root.at("$top"));
    out.archiver = Show(root.at("$archiver"));
    out.version = Show(root.at("$version"));
    return out;
}

// An object with a class of its own, as opposed to an archived dictionary: its fields stand
// directly in the object instead of in NS.keys and NS.objects.
Plist::Dictionary MentionMap() {
    Plist::Dictionary map;
    map["$class"] = MakeClassDescription("LineMessagingSubsystem.MessageMentionMap");
    // The integers are int64_t on purpose: in an object's own fields these stay in place, as
    // startPos0:i0 shows, while the text of mid0 moves to the table and leaves a reference such as
    // @4.
    map["mentionCount"] = int64_t{1};
    map["startPos0"] = int64_t{0};
    map["endPos0"] = int64_t{5};
    map["mid0"] = std::string("u1234");
    return map;
}

}  // namespace

// Each case fixes the complete object table, and with it the numbering: '$null' is 0, the
// dictionary class 1, then come the keys in sorted order, then the values, and last the dictionary
// that refers to them.
TEST(KeyedArchive, ObjectTablesOfTheDocumentedShapes) {
    struct Case {
        const char* name;
        Plist::Dictionary content;
        std::vector<std::string> objects;
        const char* root;
    };
    // The root for a single entry whose key and value are both new texts: the key takes 2 and the
    // value 3, which makes this dictionary object 4.
    const std::string dictOf1 = "{$class:@1,NS.keys:[@2],NS.objects:[@3]}";
    std::vector<Case> cases;
    // The value goes in as UTF-16 and is read back as UTF-8, so U+00E9 is expected as the two
    // bytes C3 A9.
    cases.push_back({"utf16 value", {{"FLEX_JSON", std::u16string(u"{\"a\":\"\u00e9\"}")}},
                     {"'$null'", kDictClass, "'FLEX_JSON'", "'{\"a\":\"\xc3\xa9\"}'", dictOf1}, "{root:@4}"});
    // What an object refers to is numbered before the object itself: the class description is 3,
    // the text of mid0 is 4, the map is 5, and the outer dictionary, which refers to the map, is
    // 6.
    cases.push_back({"mention map", {{"MENTION", MentionMap()}},
                     {"'$null'", kDictClass, "'MENTION'",
                      "{$classes:['LineMessagingSubsystem.MessageMentionMap','NSObject'],"
                      "$classname:'LineMessagingSubsystem.MessageMentionMap'}",
                      "'u1234'", "{$class:@3,endPos0:i5,mentionCount:i1,mid0:@4,startPos0:i0}",
                      "{$class:@1,NS.keys:[@2],NS.objects:[@5]}"},
                     "{root:@6}"});
    // The class description is written even when there is no entry, because the empty root
    // dictionary still refers to it as @1.
    cases.push_back({"empty content", {}, {"'$null'", kDictClass, "{$class:@1,NS.keys:[],NS.objects:[]}"},
                     "{root:@2}"});
    // Equal texts are one object, whether key or value.
    cases.push_back({"equal texts", {{"a", std::string("x")}, {"b", std::string("x")}, {"x", std::string("a")}},
                     {"'$null'", kDictClass, "'a'", "'b'", "'x'", "{$class:@1,NS.keys:[@2,@3,@4],NS.objects:[@4,@4,@2]}"},
                     "{root:@5}"});
    // The constant "1" given twice is one object; a text "1" stays apart.
    cases.push_back({"constant and text", {{"BOT_CHECK", "1"}, {"SPEC_REV", "1"}, {"seq", std::string("1")}},
                     {"'$null'", kDictClass, "'BOT_CHECK'", "'SPEC_REV'", "'seq'", "'1'", "'1'",
                      "{$class:@1,NS.keys:[@2,@3,@4],NS.objects:[@5,@5,@6]}"},
                     "{root:@7}"});
    // The constant "$null" gets no object of its own: it refers to object 0, so after the key at 2
    // the dictionary is already object 3.
    cases.push_back({"constant $null", {{"targetName", "$null"}},
                     {"'$null'", kDictClass, "'targetName'", "{$class:@1,NS.keys:[@2],NS.objects:[@0]}"}, "{root:@3}"});
    // A 64-bit integer that is a value of an archived dictionary becomes an
    // object of its own (in an object's own fields it stays in place, as the
    // mention map shows); 32-bit integers, booleans and reals are objects.
    cases.push_back({"numbers", {{"i32", int32_t{1}}, {"i64", int64_t{7}}, {"ok", true}, {"r", 2.5}},
                     {"'$null'", kDictClass, "'i32'", "'i64'", "'ok'", "'r'", "i1", "i7", "T", "r2.500000",
                      "{$class:@1,NS.keys:[@2,@3,@4,@5],NS.objects:[@6,@7,@8,@9]}"},
                     "{root:@10}"});
    // The checks below are EXPECTs, so one failing case does not hide the others, and the trace
    // names the case in each failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Archived archived = ArchiveAndRead(c.content);
        EXPECT_EQ(archived.objects, c.objects);
        EXPECT_EQ(archived.top, c.root);
        EXPECT_EQ(archived.archiver, "'NSKeyedArchiver'");
        EXPECT_EQ(archived.version, "i100000");
    }
}

// Checks the sharing by counting instead of by a full table, so it holds whatever numbers the
// nested objects get.
TEST(KeyedArchive, NestedArchivedDictionariesShareTheOneClassDescription) {
    // The empty attribute sits inside inner, which goes into content below. With the root that
    // makes three archived dictionaries on three levels.
    Plist::Dictionary inner{{"category", std::string("original")}, {"attribute", MakeArchivedDictionary({})}};
    Plist::Dictionary content{{"OBS_CONTENT_INFO", MakeArchivedDictionary(inner)}, {"_thumbnailDataIndex", int32_t{1}}};
    const Archived archived = ArchiveAndRead(content);
    // An ASSERT, since the next line indexes the vector and must not run on a shorter one.
    ASSERT_GE(archived.objects.size(), 3u);
    EXPECT_EQ(archived.objects[1], kDictClass);
    int descriptions = 0;
    // The comparison adds 0 or 1. A description written once per dictionary would give 3 here.
    for (const std::string& object : archived.objects) descriptions += object == kDictClass;
    EXPECT_EQ(descriptions, 1);
    // Every archived dictionary names class @1, and the root is the last object.
    int dictionaries = 0;
    // rfind with position 0 matches only at the start of the text. The comma in the prefix keeps a
    // reference like @10 from counting as @1.
    for (const std::string& object : archived.objects) dictionaries += object.rfind("{$class:@1,", 0) == 0;
    EXPECT_EQ(dictionaries, 3);
    // The nested dictionaries are written before the one that holds them, which leaves the root at
    // the highest index, size minus one.
    EXPECT_EQ(archived.top, "{root:@" + std::to_string(archived.objects.size() - 1) + "}");
}

// Equality looks at the kind first and the value second. The tables above show the same rule: the
// constant "1" and the text "1" take objects 5 and 6.
TEST(KeyedArchive, ValuesOfDifferentKindsAreNeverEqual) {
    EXPECT_TRUE(AreValuesEqual(std::string("1"), std::string("1")));
    EXPECT_TRUE(AreValuesEqual(static_cast<const char*>("1"), static_cast<const char*>("1")));
    EXPECT_FALSE(AreValuesEqual(static_cast<const char*>("1"), std::string("1")));
    // The same number in two widths is two kinds, which matters because 32-bit and 64-bit integers
    // are placed differently in an archive.
    EXPECT_FALSE(AreValuesEqual(int32_t{1}, int64_t{1}));
    // A UID and an integer of the same value mean different things, a reference and a number, so
    // they must not be merged.
    EXPECT_FALSE(AreValuesEqual(uint64_t{1}, int64_t{1}));
    EXPECT_FALSE(AreValuesEqual(std::u16string(u"a"), std::string("a")));
    EXPECT_TRUE(AreValuesEqual(Plist::Array{uint64_t{2}}, Plist::Array{uint64_t{2}}));
    // A common beginning is not enough: the second array has one more element, so the lengths have
    // to agree too.
    EXPECT_FALSE(AreValuesEqual(Plist::Array{uint64_t{2}}, Plist::Array{uint64_t{2}, uint64_t{3}}));
    // The values are equal here and only the keys differ, so a comparison of the values alone
    // would fail this line.
    EXPECT_FALSE(AreValuesEqual(Plist::Dictionary{{"a", int64_t{1}}}, Plist::Dictionary{{"b", int64_t{1}}}));
}

TEST(KeyedArchive, AKindTheWriterCannotWriteThrows) {
    std::vector<char> bytes;
    // The content can hold a vector<int> because boost::any takes any copyable type, so the
    // unsupported kind shows up only when the archive is built.
    EXPECT_THROW(BuildKeyedArchivePlist({{"x", std::vector<int>{1}}}, bytes), Plist::Error);
}

TEST(KeyedArchive, PythonReadsItAsNSKeyedArchiverData) {
    // The probe imports plistlib as well, so a python without that module skips the test instead
    // of failing it.
    if (!plisttest::HaveProgram("python3", {"-c", "import plistlib"})) GTEST_SKIP() << "python3 with plistlib not found";
    testsupport::TempDir dir;
    std::vector<char> bytes;
    BuildKeyedArchivePlist({{"MENTION", MentionMap()}, {"replyOriginalMessageId", std::string("100200")}}, bytes);
    const fs::path file = dir / "archive.bplist";
    // The string is built from iterators because the archive holds zero bytes, at which a string
    // made from a plain char pointer would end.
    testsupport::WriteFile(file, std::string(bytes.begin(), bytes.end()));
    // Resolves the root's keys and values through the UIDs, as an unarchiver does.
    const char* script =
        "import plistlib, sys\n"
        "a = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "o = a['$objects']\n"
        "assert a['$archiver'] == 'NSKeyedArchiver' and o[0] == '$null' and a['$version'] == 100000\n"
        "r = a['$top']['root']\n"
        "assert isinstance(r, plistlib.UID)\n"
        "d = o[r.data]\n"
        "assert o[d['$class'].data]['$classname'] == 'NSDictionary'\n"
        "for k, v in zip(d['NS.keys'], d['NS.objects']):\n"
        "    v = o[v.data]\n"
        "    if isinstance(v, dict):\n"
        "        v = {f: (o[x.data] if isinstance(x, plistlib.UID) else x) for f, x in v.items() if f != '$class'}\n"
        "        v = sorted(v.items())\n"
        "    print(o[k.data], v)\n";
    std::string output;
    // A failing assert in the script ends python with a nonzero status, so the test stops here
    // before the output is compared.
    ASSERT_EQ(plisttest::RunProgram({"python3", "-c", script, file.string()}, &output), 0);
    // The lines follow the sorted keys, with 'M' before 'r'. The fields of the map are sorted by
    // the script itself, and its $class is left out.
    EXPECT_EQ(output,
              "MENTION [('endPos0', 5), ('mentionCount', 1), ('mid0', 'u1234'), ('startPos0', 0)]\n"
              "replyOriginalMessageId 100200\n");
}

// The archive written straight from its values is byte for byte the one of
// the value tree, in the cases where objects are shared or not: equal texts,
// a value equal to a key, empty texts, both booleans, a text and a constant
// of the same characters, non-ASCII and UTF-16 texts, equal and empty nested
// dictionaries, more than 255 objects (two-byte references), and
// integers of both widths; and an archive of the objects of the one before
// it with values of other lengths.
TEST(KeyedArchive, DictionaryArchiveWritesTheBytesOfTheValueTree) {
    using Fill = std::function<void(Plist::Dictionary&, DictionaryArchive&)>;
    // Makes a step that puts one entry into both forms, the value tree and the direct archive, so
    // the two cannot drift apart.
    auto text = [](const std::string& key, const std::string& value) -> Fill {
        // Captured by value, because key and value are references to arguments that are gone by
        // the time the step runs.
        return [=](Plist::Dictionary& d, DictionaryArchive& a) {
            d[key] = value;
            a.Text(key, value);
        };
    };
    auto picture = [&](const std::string& animated, const std::string& width, const std::string& height) -> Fill {
        return [=](Plist::Dictionary& d, DictionaryArchive& a) {
            // The tree's nested dictionary has to hold exactly what the calls between Open and
            // Close below give the archive; a field added to one side only makes the bytes differ.
            Plist::Dictionary inner{{"category", std::string("original")},
                                    {"animated", animated == "true"},
                                    {"extension", std::string("jpg")},
                                    {"fileSize", std::string("")},
                                    {"width", width},
                                    {"height", height},
                                    {"resized", true},
                                    {"attribute", MakeArchivedDictionary(Plist::Dictionary())}};
            d["_thumbnailDataIndex"] = int32_t{1};
            d["OBS_CONTENT_INFO"] = MakeArchivedDictionary(std::move(inner));
            // The calls are not in key order: '_' sorts after 'O', and category is given before
            // animated. The expected bytes come from a sorted dictionary, so the archive has to
            // order its entries itself.
            a.Int32("_thumbnailDataIndex", 1);
            // Entries given from here on belong to the nested dictionary, until the Close that
            // matches this Open.
            a.Open("OBS_CONTENT_INFO");
            a.Text("category", "original");
            a.Bool("animated", animated == "true");
            a.Text("extension", "jpg");
            a.Text("fileSize", "");
            a.Text("width", width);
            a.Text("height", height);
            a.Bool("resized", true);
            // Open followed at once by Close stands for the empty archived dictionary of the tree.
            // The second Close then ends OBS_CONTENT_INFO.
            a.Open("attribute");
            a.Close();
            a.Close();
        };
    };
    // The order of the cases counts for the reused archive. The pictures go from short values to
    // longer ones, to 70,000 bytes, which is past what a two-byte length can hold, and back to the
    // short ones.
    const std::vector<std::pair<const char*, std::vector<Fill>>> cases = {
        {"empty", {}},
        {"picture", {picture("false", "1280", "960")}},
        {"picture of longer and non-ASCII values", {picture("false", "123456789012345678901234", "\xc3\xa9")}},
        {"picture of a value of 70,000 bytes", {picture("false", std::string(70000, '7'), "1")}},
        {"picture after that one", {picture("false", "1280", "960")}},
        {"thumbnail index of a video or a location",
         {[](Plist::Dictionary& d, DictionaryArchive& a) {
             d["_thumbnailDataIndex"] = int32_t{1};
             a.Int32("_thumbnailDataIndex", 1);
         }}},
        {"sticker answering a message",
         {text("STKID", "52002734"), text("STKPKGID", "11537"), text("STKOPT", "A"), text("STKTXT", ""),
          text("STKVER", "100"), text("seq", "100"), text("replyOriginalMessageId", "100")}},
        {"square animated picture", {picture("true", "1080", "1080")}},
        {"value equal to a key", {picture("false", "width", "height")}},
        {"picture with a link",
         {picture("false", "1", "1"), text("DOWNLOAD_URL", "https://x/"), text("AGENT_LINK", ""),
          [](Plist::Dictionary& d, DictionaryArchive& a) {
              d["AGENT_NAME"] = std::u16string(u"\u00e9t\u00e9");
              a.Utf16("AGENT_NAME", u"\u00e9t\u00e9");
          },
          [](Plist::Dictionary& d, DictionaryArchive& a) {
              d["EMPTY_UTF16"] = std::u16string();
              a.Utf16("EMPTY_UTF16", std::u16string());
          },
          text("PREVIEW_URL", "")}},
        {"text and constant of the same characters",
         {text("a", "$null"), text("b", "x"),
          [](Plist::Dictionary& d, DictionaryArchive& a) {
              // The cast stores a constant, while b holds a std::string of the same character, so
              // the two must stay separate objects.
              d["c"] = static_cast<const char*>("x");
              a.ConstText("c", "x");
          },
          [](Plist::Dictionary& d, DictionaryArchive& a) {
              d["d"] = static_cast<const char*>("$null");
              a.ConstText("d", "$null");
          }}},
        {"non-ASCII and invalid UTF-8", {text("name", "Fran\xc3\xa7ois"), text("bad", "a\xff"), text("bad2", "a\xfe")}},
        {"integers",
         {[](Plist::Dictionary& d, DictionaryArchive& a) {
             // The first two hold the same number in different widths and so count as unequal. 1
             // << 40 needs eight bytes and 1 fits in one, which covers both ends of the integer
             // encoding.
             d["i32"] = int32_t{-7};
             d["i64"] = int64_t{-7};
             d["big"] = int64_t{1} << 40;
             d["one"] = int64_t{1};
             a.Int32("i32", -7);
             a.Int64("i64", -7);
             a.Int64("big", int64_t{1} << 40);
             a.Int64("one", 1);
         }}},
        {"equal nested dictionaries",
         {[](Plist::Dictionary& d, DictionaryArchive& a) {
             // Both keys get a dictionary built separately but equal in content, so the direct
             // archive has to come to the same decision about sharing as the tree does.
             for (const char* key : {"x", "y"}) {
                 d[key] = MakeArchivedDictionary(Plist::Dictionary{{"k", std::string("v")}});
                 a.Open(key);
                 a.Text("k", "v");
                 a.Close();
             }
         }}},
        {"300 entries",
         {[](Plist::Dictionary& d, DictionaryArchive& a) {
             // The values are only the seven texts "0" to "6". With '$null', the class, 300 keys
             // and the root that makes 310 objects. The keys arrive unsorted as well, since
             // "key10" sorts before "key2".
             for (int i = 0; i < 300; ++i) {
                 const std::string key = "key" + std::to_string(i);
                 d[key] = std::to_string(i % 7);
                 a.Text(key, std::to_string(i % 7));
             }
         }}},
    };
    // Also through one archive for all cases, as the converter keeps one: an
    // archive of the objects of the one before it (the pictures one after
    // the other) is written from that one's bytes.
    DictionaryArchive reused;
    for (const auto& [name, fills] : cases) {
        SCOPED_TRACE(name);
        // Each step fills a tree and an archive together, so running the steps for the reused
        // archive needs a second tree, which is then left unused.
        Plist::Dictionary tree, ignored;
        DictionaryArchive direct;
        // Drops the entries of the case before. Without it the next picture would give its keys a
        // second time, and Write refuses that.
        reused.Clear();
        for (const Fill& fill : fills) {
            fill(tree, direct);
            fill(ignored, reused);
        }
        std::vector<char> expected, written, again;
        BuildKeyedArchivePlist(tree, expected);
        direct.Write(written);
        EXPECT_EQ(written, expected);
        reused.Write(again);
        EXPECT_EQ(again, expected);
    }
}

// A value tree cannot hold a key twice, so this has no counterpart above. Text takes the second
// entry without complaint, and the error comes from Write.
TEST(KeyedArchive, DictionaryArchiveRefusesAKeyGivenTwice) {
    DictionaryArchive archive;
    archive.Text("seq", "1");
    archive.Text("seq", "2");
    std::vector<char> bytes;
    EXPECT_THROW(archive.Write(bytes), Plist::Error);
}
