// CPListDictionary and CPListArray: without CoreFoundation the wrappers that ask
// for it fail cleanly, and the default ones work on our own reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "PlistTestSupport.h"
#include "TestSupport.h"
#include "plist/CFLoader.h"
#include "plist/CPListArray.h"
#include "plist/CPListDictionary.h"
#include "plist/Plist.h"

using namespace plisttest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A keyed archive as the call-history and LINE readers meet them.
Plist::Dictionary KeyedArchive() {
    // UIDs, the uint64_t values, are indexes into "$objects": root 1 is the record, whose "$class"
    // 2 is the class description after it. The last UID, 7, points at no object and is there only
    // to be read from an array. The values suit the getter tests: 2.9 tells truncation from
    // rounding, "big" does not fit in 32 bits, and "blob" starts with a zero byte that would end a
    // C string.
    return Plist::Dictionary{
        {"$archiver", std::string("NSKeyedArchiver")},
        {"$version", int64_t{100000}},
        {"$top", Plist::Dictionary{{"root", uint64_t{1}}}},
        {"$objects",
         Plist::Array{std::string("$null"),
                      Plist::Dictionary{{"$class", uint64_t{2}},
                                        {"duration", 2.9},
                                        {"count", int64_t{5}},
                                        {"big", int64_t{1} << 40},
                                        {"missed", true},
                                        {"peer", std::string("caf\xC3\xA9@s.example")},
                                        {"blob", Plist::Data{'\0', '\x01'}}},
                      Plist::Dictionary{{"$classname", std::string("CallRecord")},
                                        {"$classes", Plist::Array{std::string("CallRecord"), std::string("NSObject")}}},
                      uint64_t{7}}},
    };
}

// `buffer` is a reference because callers write SerializedDump(dict.ToBinaryData(buffer), buffer).
// C++ does not fix the order in which arguments are evaluated, so a pointer passed by value might
// be copied before the call has filled it. Takes over the buffer and frees it.
std::string SerializedDump(int32_t length, char*& buffer) {
    EXPECT_GT(length, 0);
    // EXPECT_GT does not end the function, and indexing the buffer with a failed length would be
    // invalid.
    if (length <= 0) return std::string();
    // The buffer holds one byte more than `length`: a terminating zero that is not counted.
    EXPECT_EQ(buffer[length], '\0');
    const std::string dump = Dump(Read(std::string(buffer, static_cast<size_t>(length))));
    std::free(buffer);
    return dump;
}

}  // namespace

TEST(CoreFoundationLoader, ReportsLibraryNotFound) {
    // Starts out non-null so that the check below shows that a failed load resets it.
    void* module = reinterpret_cast<void*>(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadCoreFoundation(module));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CoreFoundation.dll not found");
    EXPECT_EQ(module, nullptr);
    EXPECT_FALSE(EnsureCoreFoundation());
    EXPECT_FALSE(CFTable().loaded);
}

// The child asks for CoreFoundation three times: twice directly and once through the array. The
// pattern is anchored at both ends, so a second copy of the message would fail the match. Exit
// code 0 also requires that the default dictionary works while the CoreFoundation array does not.
TEST(CoreFoundationLoader, MessageWrittenOncePerProcess) {
    // In this style gtest starts the test binary again for the child. A plain fork would inherit
    // whatever loader state earlier tests had left in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so the first use of the loader happens inside it.
    EXPECT_EXIT(
        {
            EnsureCoreFoundation();
            CPListDictionary dict("");
            CPListArray array("", PlistBacking::kCoreFoundation);
            EnsureCoreFoundation();
            std::fflush(stderr);
            std::_Exit(dict.IsValid() && !array.IsValid() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^CoreFoundation\\.dll not found$");
}

TEST(CPListWrappers, CoreFoundationBackedWrappersFailCleanly) {
    TempDir dir;
    const std::string path = (dir / "list.plist").string();
    // The file is a good list, so the failures below come from the missing library and not from
    // the input.
    WriteFile(path, WriteBinary(KeyedArchive()));

    CPListDictionary fromPath(path, PlistBacking::kCoreFoundation);
    CPListDictionary empty("", PlistBacking::kCoreFoundation);
    // No backing is named here, yet the loop expects this wrapper to count as
    // CoreFoundation-backed too.
    CPListDictionary fromNull(nullptr, false);
    for (CPListDictionary* dict : {&fromPath, &empty, &fromNull}) {
        EXPECT_TRUE(dict->IsCoreFoundationBacked());
        EXPECT_FALSE(dict->IsValid());
        EXPECT_EQ(dict->GetCount(), 0);
        EXPECT_FALSE(dict->ContainsKey("$top"));
        EXPECT_EQ(dict->GetArray("$objects"), nullptr);
        EXPECT_EQ(dict->SetDictionary("x"), nullptr);
        // The two getters fail differently: GetInt leaves the caller's number as it was, while
        // GetString empties the text. Code that relies on a default value must allow for this.
        int32_t number = 42;
        EXPECT_FALSE(dict->GetInt("$version", number));
        EXPECT_EQ(number, 42);
        std::string text = "kept?";
        EXPECT_FALSE(dict->GetString("$archiver", text));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(dict->SetString("k", "v"));
        EXPECT_FALSE(dict->SetInt("k", 1));
        EXPECT_FALSE(dict->LoadFromFile(path));
        EXPECT_FALSE(dict->Save((dir / "out.plist").string()));
        // A failed call returns 0 and leaves the pointer null, so the caller has nothing to free.
        char* buffer = nullptr;
        EXPECT_EQ(dict->ToXmlData(buffer), 0);
        EXPECT_EQ(buffer, nullptr);
        const void** keys = nullptr;
        const void** values = nullptr;
        EXPECT_EQ(dict->GetKeysAndValues(keys, values), 0);
    }
    CPListArray array(path, PlistBacking::kCoreFoundation);
    EXPECT_FALSE(array.IsValid());
    EXPECT_FALSE(array.SetInt(0, 1));
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_FALSE(array.SaveAs((dir / "a.plist").string(), false));
    // A refused save must not leave even an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "out.plist"));
    EXPECT_FALSE(fs::exists(dir / "a.plist"));
}

TEST(CPListWrappers, KeyedArchiveGettersOnOwnReader) {
    TempDir dir;
    const std::string path = (dir / "calls.plist").string();
    WriteFile(path, WriteBinary(KeyedArchive()));

    CPListDictionary archive(path);
    ASSERT_TRUE(archive.IsValid());
    EXPECT_FALSE(archive.IsCoreFoundationBacked());
    EXPECT_EQ(archive.GetCount(), 4);

    // Nested containers come back as new wrapper objects that the caller must delete; a missing
    // key or a value of the wrong kind gives null.
    CPListDictionary* top = archive.GetDictionary("$top");
    ASSERT_NE(top, nullptr);
    uint32_t uid = 0;
    EXPECT_TRUE(top->GetUID("root", uid));
    EXPECT_EQ(uid, 1u);
    delete top;

    CPListArray* objects = archive.GetArray("$objects");
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->GetCount(), 4);
    // With four elements the valid indexes are 0 to 3.
    EXPECT_FALSE(objects->IsValidIndex(-1));
    EXPECT_FALSE(objects->IsValidIndex(4));
    std::string text;
    EXPECT_TRUE(objects->GetString(0, text));
    EXPECT_EQ(text, "$null");
    // Element 1 is a dictionary. As with a missing library, the failed GetString empties `text`,
    // here removing "$null".
    EXPECT_FALSE(objects->GetString(1, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(objects->GetUID(3, uid));
    EXPECT_EQ(uid, 7u);
    // Null covers both cases: element 0 is a text, and index 4 is just past the end.
    EXPECT_EQ(objects->GetDictionary(0), nullptr);
    EXPECT_EQ(objects->GetDictionary(4), nullptr);

    CPListDictionary* record = objects->GetDictionary(1);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->GetUID("$class", uid));
    EXPECT_EQ(uid, 2u);
    int32_t number = -1;
    EXPECT_TRUE(record->GetInt("duration", number));  // a real, converted
    // 2.9 is truncated; rounding would give 3.
    EXPECT_EQ(number, 2);
    double real = 0;
    // Conversion works the other way too: the integer 5 is read as 5.0.
    EXPECT_TRUE(record->GetDouble("count", real));
    EXPECT_EQ(real, 5.0);
    int64_t wide = 0;
    EXPECT_TRUE(record->GetInt64("big", wide));
    EXPECT_EQ(wide, int64_t{1} << 40);
    bool flag = false;
    EXPECT_TRUE(record->GetBool("missed", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(record->GetString("peer", text));
    EXPECT_EQ(text, "caf\xC3\xA9@s.example");
    EXPECT_TRUE(record->GetData("blob", text));
    // The length is given explicitly because the data starts with a zero byte; a plain literal
    // would make an empty string.
    EXPECT_EQ(text, std::string("\0\x01", 2));
    // The wrong kind leaves the value untouched.
    number = 99;
    // Only integers and reals convert to a number. A bool, a UID and an absent key are refused,
    // each leaving 99 in place.
    EXPECT_FALSE(record->GetInt("missed", number));
    EXPECT_FALSE(record->GetInt("$class", number));
    EXPECT_FALSE(record->GetInt("absent", number));
    EXPECT_EQ(number, 99);
    flag = false;
    EXPECT_FALSE(record->GetBool("count", flag));
    EXPECT_FALSE(record->GetUID("count", uid));
    // Still the 2 read from "$class": the refused GetUID did not write to it.
    EXPECT_EQ(uid, 2u);
    delete record;
    delete objects;

    // An XML list and lists of the other root kind.
    WriteFile(dir / "prefs.xml", "<plist><dict><key>n</key><integer>3</integer></dict></plist>");
    CPListDictionary prefs((dir / "prefs.xml").string());
    EXPECT_TRUE(prefs.GetInt("n", number));
    EXPECT_EQ(number, 3);
    WriteFile(dir / "array.plist", WriteBinary(Plist::Array{true}));
    // The two wrappers differ when the file has the other root kind: the dictionary ends up valid
    // but empty, while the array below is invalid.
    CPListDictionary notDict((dir / "array.plist").string());
    EXPECT_TRUE(notDict.IsValid());
    EXPECT_EQ(notDict.GetCount(), 0);
    EXPECT_FALSE(CPListArray(path).IsValid());
    EXPECT_FALSE(CPListArray((dir / "missing.plist").string()).IsValid());
    EXPECT_EQ(CPListArray((dir / "array.plist").string()).GetCount(), 1);
    // An empty path makes a valid, empty dictionary, so the failed load is what turns it invalid.
    CPListDictionary damaged("");
    // The signature is right and only what follows is garbage, so the reader must get past the
    // file type check before it fails.
    WriteFile(dir / "damaged.plist", "bplist00" + std::string(50, '\x01'));
    EXPECT_FALSE(damaged.LoadFromFile((dir / "damaged.plist").string()));
    EXPECT_FALSE(damaged.IsValid());
}

TEST(CPListWrappers, SettersAndSerializedForms) {
    TempDir dir;
    CPListDictionary dict("");
    ASSERT_TRUE(dict.IsValid());
    EXPECT_TRUE(dict.SetString("name", "v"));
    // Dictionaries refuse an empty text and store nothing, which is why "empty" is missing from
    // the expected dump.
    EXPECT_FALSE(dict.SetString("empty", ""));
    EXPECT_TRUE(dict.SetInt("int", -7));
    EXPECT_TRUE(dict.SetInt64("wide", int64_t{1} << 40));
    EXPECT_TRUE(dict.SetDouble("real", 0.5));
    EXPECT_TRUE(dict.SetBool("flag", false));
    EXPECT_TRUE(dict.SetData("blob", std::string("\0z", 2)));
    EXPECT_TRUE(dict.SetInt("int", 8));  // replaces
    CPListArray* list = dict.SetArray("list");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->SetInt(0, 1));  // index 0 of an empty array appends
    EXPECT_TRUE(list->SetInt(1, 2));
    // An existing index is replaced, and one past the end appends however far off it is. The list
    // grows as [1], [1,2], [9,2] and, with index 5, [9,2,""].
    EXPECT_TRUE(list->SetInt(0, 9));
    EXPECT_TRUE(list->SetString(5, ""));  // arrays keep empty texts
    // Deleting a wrapper does not remove its container: the list still appears in the parent's
    // dump.
    delete list;
    CPListDictionary* sub = dict.SetDictionary("sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->SetBool("in", true));
    delete sub;
    // A value of another kind is replaced by the container asked for.
    CPListArray* replaced = dict.SetArray("name");
    ASSERT_NE(replaced, nullptr);
    delete replaced;

    // In a dump, s4'blob' is a text of length 4, i an integer, d data in hex, T and F the bools.
    // Keys come out sorted, not in the order they were set. "wide" is 1 << 40, or 1099511627776.
    const std::string expected =
        "{s4'blob':d007a,s4'flag':F,s3'int':i8,s4'list':[i9,i2,s0'',],s4'name':[],s4'real':" + Dump(0.5) +
        ",s3'sub':{s2'in':T,},s4'wide':i1099511627776,}";
    char* buffer = nullptr;
    EXPECT_EQ(SerializedDump(dict.ToBinaryData(buffer), buffer), expected);
    // SerializedDump has freed the first buffer, so the old pointer must not be used again.
    buffer = nullptr;
    EXPECT_EQ(SerializedDump(dict.ToXmlData(buffer), buffer), expected);
    const std::string saved = (dir / "saved.plist").string();
    ASSERT_TRUE(dict.Save(saved));
    EXPECT_EQ(ReadFile(saved).rfind("bplist00", 0), 0u);
    EXPECT_EQ(Dump(Read(ReadFile(saved))), expected);

    const void** keys = nullptr;
    const void** values = nullptr;
    // The two arrays run in parallel and in key order, so index 2 is "int" with its replaced value
    // 8. Keys point to std::string and values to boost::any. Only the two arrays are freed by the
    // caller, not what their elements point to.
    ASSERT_EQ(dict.GetKeysAndValues(keys, values), 8);
    EXPECT_EQ(*static_cast<const std::string*>(keys[0]), "blob");
    EXPECT_EQ(Dump(*static_cast<const boost::any*>(values[2])), "i8");
    std::free(keys);
    std::free(values);

    EXPECT_TRUE(dict.RemoveValue("sub"));
    EXPECT_FALSE(dict.RemoveValue("sub"));
    CPListArray array("");
    EXPECT_TRUE(array.SetString(0, "a"));
    EXPECT_TRUE(array.SaveAs((dir / "array.xml").string(), false));
    EXPECT_EQ(Dump(Read(ReadFile(dir / "array.xml"))), "[s1'a',]");
    EXPECT_TRUE(array.RemoveAt(0));
    EXPECT_FALSE(array.RemoveAt(0));

    const std::string bytes = WriteBinary(Plist::Array{int64_t{4}});
    // Unlike the constructor given a file with an array root, LoadFromData reports the wrong root
    // kind and leaves the dictionary invalid, dropping its earlier content.
    EXPECT_FALSE(dict.LoadFromData(bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_FALSE(dict.IsValid());
    EXPECT_TRUE(array.LoadFromData(bytes.data(), static_cast<int32_t>(bytes.size())));
    int32_t number = 0;
    EXPECT_TRUE(array.GetInt(0, number));
    EXPECT_EQ(number, 4);
}

TEST(CPListWrappers, NestedWrappersSurviveChangesOfTheirParent) {
    CPListDictionary dict("");
    CPListArray* list = dict.SetArray("list");
    ASSERT_NE(list, nullptr);
    CPListDictionary* child = list->SetDictionary(0);
    ASSERT_NE(child, nullptr);
    // Growing the parent moves its elements in memory; the child follows.
    for (int i = 1; i < 2000; ++i) list->SetInt(i, i);
    // Written through the old wrapper and read back through a new one, which proves that both
    // reach the same element after 1999 others were added.
    EXPECT_TRUE(child->SetString("k", "v"));
    CPListDictionary* again = list->GetDictionary(0);
    ASSERT_NE(again, nullptr);
    std::string text;
    EXPECT_TRUE(again->GetString("k", text));
    EXPECT_EQ(text, "v");
    delete again;

    // A removed container is gone for the wrappers handed out for it.
    EXPECT_TRUE(dict.RemoveValue("list"));
    // Both levels must notice: the list that was removed and the dictionary inside it. They refuse
    // calls and do not touch the freed container, but the caller still has to delete them.
    EXPECT_FALSE(list->IsValid());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(child->IsValid());
    EXPECT_FALSE(child->GetString("k", text));
    EXPECT_FALSE(child->SetString("k", "w"));
    delete child;
    delete list;
}

TEST(CPListWrappers, DatesInTheMachinesTimeZone) {
    // POSIX zone strings count hours west of Greenwich, so "-5:30" means 5:30 ahead of UTC.
    ScopedTimeZone zone("IST-5:30");
    CPListDictionary dict("");
    EXPECT_TRUE(dict.SetDate("when", "2020-02-29 13:14:15"));
    // Only the form "YYYY-MM-DD hh:mm:ss" is accepted here. Other separators or a missing time
    // store nothing under the key.
    EXPECT_FALSE(dict.SetDate("bad", "2020/02/29 13:14:15"));
    EXPECT_FALSE(dict.SetDate("bad", "2020-02-29"));
    EXPECT_FALSE(dict.ContainsKey("bad"));
    std::string text;
    EXPECT_TRUE(dict.GetDate("when", text));
    EXPECT_EQ(text, "2020-02-29 13:14:15");
    char* buffer = nullptr;
    Plist::Date utc;
    // SetDate takes local time and stores UTC: 13:14:15 less 5:30 is 07:44:15.
    utc.setIsoText("2020-02-29T07:44:15Z");
    EXPECT_EQ(SerializedDump(dict.ToBinaryData(buffer), buffer), "{s4'when':t" + std::to_string(utc.unixSeconds()) + ",}");

    // The current date is the wall-clock time labelled as UTC.
    EXPECT_TRUE(dict.SetCurrentDate("now"));
    EXPECT_TRUE(dict.GetDate("now", text));
    // The offset counts twice. At 10:00 UTC the wall clock shows 15:30, which is stored as if it
    // were UTC; GetDate then converts that to local time and gives 21:00. `shifted` holds the
    // first step, and the comparison below adds the second.
    const int64_t shifted = static_cast<int64_t>(std::time(nullptr)) + 5 * 3600 + 30 * 60;
    Plist::Date stored;
    // Rebuilds ISO text from "YYYY-MM-DD hh:mm:ss": characters 0 to 9 are the date, 10 is the
    // space, and the time starts at 11.
    stored.setIsoText(text.substr(0, 10) + "T" + text.substr(11) + "Z");
    // The five seconds allow for time passing between SetCurrentDate and std::time.
    EXPECT_LE(std::llabs(stored.unixSeconds() - (shifted + 5 * 3600 + 30 * 60)), 5) << text;
}

TEST(CPListWrappers, TextConversionsKeepEveryCharacter) {
    // The literal is split because a hex escape takes every hex digit that follows: "\xA8b" would
    // be read as one oversized escape and not as a byte and the letter b.
    const std::string utf8 = "a\xE2\x80\xA8" "b\xC3\xA9";  // U+2028 kept, not turned into a line feed
    EXPECT_EQ(Utf8ToWide(utf8), std::u16string(u"a\u2028b\u00e9"));
    EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), utf8);
}
