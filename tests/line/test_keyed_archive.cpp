// Keyed archives: the object table of NSKeyedArchiver data, read back from the
// written bytes by the library's reader and by python's plistlib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "plist/KeyedArchive.h"

namespace {

// A compact text of a value read back: 'text', i<integer>, @<uid>, T/F,
// r<real>, d<bytes>, [a,b], {k:v,...}.
std::string Show(const boost::any& value) {
    // Each branch compares the exact stored type before its any_cast, because a cast to any other
    // type would throw. An int32_t, for instance, matches no branch here and ends as "?".
    const std::type_info& type = value.type();
    if (type == typeid(Plist::Dictionary)) {
        std::string out = "{";
        bool first = true;
        // Entries are joined in the dictionary's own iteration order, and the expected strings
        // list their keys in sorted order, so "$classes" comes before "$classname".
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
    if (type == typeid(std::string)) return "'" + boost::any_cast<const std::string&>(value) + "'";
    if (type == typeid(int64_t)) return "i" + std::to_string(boost::any_cast<int64_t>(value));
    // Object references come back as uint64_t and plain integers as int64_t, and the prefix keeps
    // them apart: a reference to entry 3 shows as "@3", the number 3 as "i3".
    if (type == typeid(uint64_t)) return "@" + std::to_string(boost::any_cast<uint64_t>(value));
    if (type == typeid(bool)) return boost::any_cast<bool>(value) ? "T" : "F";
    // std::to_string prints six decimals, so 2.5 becomes "r2.500000".
    if (type == typeid(double)) return "r" + std::to_string(boost::any_cast<double>(value));
    // Only the byte count is shown, so two blobs of equal length give the same text.
    if (type == typeid(Plist::Data)) return "d" + std::to_string(boost::any_cast<const Plist::Data&>(value).size());
    return "?";
}

// Expected text of the class entry that archived dictionaries point to. It sits at index 1 in
// every expected table below, right after '$null'.
const char* const kDictClass = "{$classes:['NSDictionary','NSObject'],$classname:'NSDictionary'}";

struct Archived {
    std::vector<std::string> objects;  // Show() of every "$objects" entry
    std::string top;
    std::string archiver;
    std::string version;
};

// Runs the whole round trip: writes the content to bytes, parses those bytes again and turns the
// root entries into text. A missing entry or an "$objects" that is no array throws, which fails
// the calling test.
Archived ArchiveAndRead(const Plist::Dictionary& content) {
    std::vector<char> bytes;
    BuildKeyedArchivePlist(content, bytes);
    Plist::Dictionary root;
    Plist::readPlist(bytes.data(), static_cast<int64_t>(bytes.size()), root);
    Archived out;
    for (const auto& object : boost::any_cast<const Plist::Array&>(root.at("$objects")))
        out.objects.push_back(Show(object));
    out.top = Show(root.at("$top"));
    out.archiver = Show(root.at("$archiver"));
    out.version = Show(root.at("$version"));
    return out;
}

// An object with a class of its own, unlike the plain dictionaries. The exact types matter: the
// int64_t fields stay inside the object, while the string and the class description become table
// entries that it refers to.
Plist::Dictionary MentionMap() {
    Plist::Dictionary map;
    map["$class"] = MakeClassDescription("LineMessagingSubsystem.MessageMentionMap");
    map["mentionCount"] = int64_t{1};
    map["startPos0"] = int64_t{0};
    map["endPos0"] = int64_t{5};
    map["mid0"] = std::string("u1234");
    return map;
}

}  // namespace

// Each case gives a content, the full table expected for it and the expected "$top". The tables
// follow one order: '$null', the dictionary class, the keys, the values, and the root last.
// Whatever an object refers to is placed before it, so an index changes as soon as an earlier
// entry is added or dropped.
TEST(KeyedArchive, ObjectTablesOfTheDocumentedShapes) {
    struct Case {
        const char* name;
        Plist::Dictionary content;
        std::vector<std::string> objects;
        const char* root;
    };
    // Root of a dictionary with one key and one plain value: the key lands at index 2 and the
    // value at 3, which puts the root itself at 4.
    const std::string dictOf1 = "{$class:@1,NS.keys:[@2],NS.objects:[@3]}";
    std::vector<Case> cases;
    // UTF-16 text reads back as UTF-8, so the single unit 00e9 is expected as the two bytes c3 a9.
    cases.push_back({"utf16 value", {{"FLEX_JSON", std::u16string(u"{\"a\":\"\u00e9\"}")}},
                     {"'$null'", kDictClass, "'FLEX_JSON'", "'{\"a\":\"\xc3\xa9\"}'", dictOf1}, "{root:@4}"});
    // The map's class description is entry 3 and its string entry 4, so the map is 5 and the root
    // 6. The integers take no entry and show as i5, i1 and i0 within the map.
    cases.push_back({"mention map", {{"MENTION", MentionMap()}},
                     {"'$null'", kDictClass, "'MENTION'",
                      "{$classes:['LineMessagingSubsystem.MessageMentionMap','NSObject'],"
                      "$classname:'LineMessagingSubsystem.MessageMentionMap'}",
                      "'u1234'", "{$class:@3,endPos0:i5,mentionCount:i1,mid0:@4,startPos0:i0}",
                      "{$class:@1,NS.keys:[@2],NS.objects:[@5]}"},
                     "{root:@6}"});
    // Even without content the dictionary class and a root with two empty arrays are written, so
    // the root is entry 2.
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
    // The constant adds no entry but refers to the '$null' already at index 0, so the root follows
    // the key directly, at 3.
    cases.push_back({"constant $null", {{"targetName", "$null"}},
                     {"'$null'", kDictClass, "'targetName'", "{$class:@1,NS.keys:[@2],NS.objects:[@0]}"}, "{root:@3}"});
    // A 64-bit integer that is a value of an archived dictionary becomes an
    // object of its own (in an object's own fields it stays in place, as the
    // mention map shows); 32-bit integers, booleans and reals are objects.
    cases.push_back({"numbers", {{"i32", int32_t{1}}, {"i64", int64_t{7}}, {"ok", true}, {"r", 2.5}},
                     {"'$null'", kDictClass, "'i32'", "'i64'", "'ok'", "'r'", "i1", "i7", "T", "r2.500000",
                      "{$class:@1,NS.keys:[@2,@3,@4,@5],NS.objects:[@6,@7,@8,@9]}"},
                     "{root:@10}"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Archived archived = ArchiveAndRead(c.content);
        EXPECT_EQ(archived.objects, c.objects);
        EXPECT_EQ(archived.top, c.root);
        EXPECT_EQ(archived.archiver, "'NSKeyedArchiver'");
        // The version is read back as a 64-bit integer, hence the "i" prefix.
        EXPECT_EQ(archived.version, "i100000");
    }
}

// Nests one archived dictionary in another, the innermost one empty, to check that the class
// description is reused at every depth and not written once per dictionary.
TEST(KeyedArchive, NestedArchivedDictionariesShareTheOneClassDescription) {
    Plist::Dictionary inner{{"category", std::string("original")}, {"attribute", MakeArchivedDictionary({})}};
    Plist::Dictionary content{{"OBS_CONTENT_INFO", MakeArchivedDictionary(inner)}, {"_thumbnailDataIndex", int32_t{1}}};
    const Archived archived = ArchiveAndRead(content);
    // An assertion that ends the test, since the next check indexes the table. Three is the size
    // of the smallest table, that of an empty content.
    ASSERT_GE(archived.objects.size(), 3u);
    EXPECT_EQ(archived.objects[1], kDictClass);
    int descriptions = 0;
    for (const std::string& object : archived.objects) descriptions += object == kDictClass;
    EXPECT_EQ(descriptions, 1);
    // Every archived dictionary names class @1, and the root is the last object.
    int dictionaries = 0;
    // rfind with position 0 matches only at the start of the text, so this is a prefix test. The
    // comma after @1 keeps references such as @10 from counting. The three hits are the root,
    // OBS_CONTENT_INFO and the empty "attribute".
    for (const std::string& object : archived.objects) dictionaries += object.rfind("{$class:@1,", 0) == 0;
    EXPECT_EQ(dictionaries, 3);
    EXPECT_EQ(archived.top, "{root:@" + std::to_string(archived.objects.size() - 1) + "}");
}

// Equality needs the same stored type as well as the same value, so 1 as int32_t differs from 1 as
// int64_t. The table cases above depend on the same distinction when a constant "1" and a text "1"
// get separate entries.
TEST(KeyedArchive, ValuesOfDifferentKindsAreNeverEqual) {
    EXPECT_TRUE(AreValuesEqual(std::string("1"), std::string("1")));
    EXPECT_TRUE(AreValuesEqual(static_cast<const char*>("1"), static_cast<const char*>("1")));
    EXPECT_FALSE(AreValuesEqual(static_cast<const char*>("1"), std::string("1")));
    EXPECT_FALSE(AreValuesEqual(int32_t{1}, int64_t{1}));
    EXPECT_FALSE(AreValuesEqual(uint64_t{1}, int64_t{1}));
    EXPECT_FALSE(AreValuesEqual(std::u16string(u"a"), std::string("a")));
    EXPECT_TRUE(AreValuesEqual(Plist::Array{uint64_t{2}}, Plist::Array{uint64_t{2}}));
    // The shorter array is a prefix of the longer one, so comparing only the shared elements would
    // wrongly find them equal.
    EXPECT_FALSE(AreValuesEqual(Plist::Array{uint64_t{2}}, Plist::Array{uint64_t{2}, uint64_t{3}}));
    EXPECT_FALSE(AreValuesEqual(Plist::Dictionary{{"a", int64_t{1}}}, Plist::Dictionary{{"b", int64_t{1}}}));
}

// A std::vector<int> is not one of the writer's value kinds. The error has to reach the caller as
// Plist::Error, not leave the value silently dropped.
TEST(KeyedArchive, AKindTheWriterCannotWriteThrows) {
    std::vector<char> bytes;
    EXPECT_THROW(BuildKeyedArchivePlist({{"x", std::vector<int>{1}}}, bytes), Plist::Error);
}

TEST(KeyedArchive, PythonReadsItAsNSKeyedArchiverData) {
    // Python is optional on the test machine, so a missing interpreter or module skips the test
    // and does not fail it.
    if (!plisttest::HaveProgram("python3", {"-c", "import plistlib"})) GTEST_SKIP() << "python3 with plistlib not found";
    testsupport::TempDir dir;
    std::vector<char> bytes;
    BuildKeyedArchivePlist({{"MENTION", MentionMap()}, {"replyOriginalMessageId", std::string("100200")}}, bytes);
    const fs::path file = dir / "archive.bplist";
    // Built from the iterator range, which keeps zero bytes that a C string would end at.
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
    // A failed assert in the script makes Python exit with a nonzero code, so this also covers the
    // script's own checks. The output is compared only once the script has succeeded.
    ASSERT_EQ(plisttest::RunProgram({"python3", "-c", script, file.string()}, &output), 0);
    // The script drops '$class', follows UIDs such as that of mid0 to their text and sorts the
    // fields. The two lines come in the order of NS.keys, where upper case sorts before lower
    // case.
    EXPECT_EQ(output,
              "MENTION [('endPos0', 5), ('mentionCount', 1), ('mid0', 'u1234'), ('startPos0', 0)]\n"
              "replyOriginalMessageId 100200\n");
}
