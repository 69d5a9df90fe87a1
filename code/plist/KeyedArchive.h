// Keyed archives in the form of Foundation's NSKeyedArchiver, built on the
// property-list value tree and written as a binary list: one flat table of
// objects ("$objects", index 0 the text "$null") that refer to one another by
// UID, "$top" naming the root, and a class description for every archived
// object of a class. iOS apps keep content metadata in this form (the iOS
// LINE store's ZCONTENTMETADATA, for one).
//
// Value kinds, as boost::any holds them, and their place in an object
// dictionary (one holding "$class"):
//   Plist::Dictionary   archived as an object (depth first when it has "$class")
//   Plist::Array        stays in place, each element archived
//   const char*         constant text: archived; distinct from a text of the same characters
//   std::string         text (UTF-8): archived
//   std::u16string      UTF-16 text: archived
//   int64_t             64-bit integer: stays in place
//   int32_t             32-bit integer: archived
//   bool, uint64_t (UID), double, Plist::Date: archived
//   Plist::Data         stays in place
// An archived value equal (same kind, same value) to one already in the table
// reuses that object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plist/Plist.h"

// {"$classes": [name, "NSObject"], "$classname": name}, constant texts.
Plist::Dictionary MakeClassDescription(const char* className);

// The NSDictionary form of `content`: "$class" (its class description),
// "NS.keys" (every key as a text, in key order) and "NS.objects" (a copy of
// every value, in the same order). `content` is not changed.
Plist::Dictionary MakeArchivedDictionary(const Plist::Dictionary& content);
// The same, taking the values of `content` rather than copies.
Plist::Dictionary MakeArchivedDictionary(Plist::Dictionary&& content);

// Whether two values are of the same kind and equal; values of different
// kinds are never equal. Dictionaries compare key by key, arrays element by element.
bool AreValuesEqual(const boost::any& a, const boost::any& b);

class KeyedArchive {
public:
    // {"$archiver": "NSKeyedArchiver", "$objects": ["$null"],
    //  "$top": {"root": UID 0}, "$version": 100000}
    KeyedArchive();
    KeyedArchive(const KeyedArchive&) = delete;
    KeyedArchive& operator=(const KeyedArchive&) = delete;

    // The object index of `value`: an object dictionary goes through
    // ArchiveDictionary, anything else through AddObject.
    uint64_t Archive(boost::any& value);
    // Replaces the values of `object` in place by UIDs (see the kind table)
    // and adds it; every object it refers to is added first.
    uint64_t ArchiveDictionary(Plist::Dictionary& object);
    // The index of the first object equal to `value`, or of its copy appended.
    uint64_t AddObject(const boost::any& value);

    Plist::Dictionary archive;
    Plist::Array& objects;

    // As Archive, but `value` itself (left empty) becomes the new object:
    // for a value that is replaced by its UID right after.
    uint64_t Take(boost::any& value);

private:
    void ArchiveFields(Plist::Dictionary& object);
    uint64_t AddObject(boost::any&& value);

    std::vector<int> kinds_;  // the kind of each object, as far as known
};

// Builds the archive whose root is the NSDictionary form of `content` and
// writes it as a binary property list into `out` (replacing what it held).
// A value of a kind the binary writer cannot write throws Plist::Error.
void BuildKeyedArchivePlist(const Plist::Dictionary& content, std::vector<char>& out);
void BuildKeyedArchivePlist(Plist::Dictionary&& content, std::vector<char>& out);

// An archive of the same form as BuildKeyedArchivePlist's, written straight
// from its values: for content of plain values and nested NSDictionaries
// (MakeArchivedDictionary of such content), which the metadata of most
// messages is. The bytes are those BuildKeyedArchivePlist writes for the same
// content, object sharing included; no value tree is built, so a history of
// many pictures does not pay for one per picture.
//
// Entries go into the dictionary opened last (the root to begin with), in any
// order; the keys of one dictionary must differ. Texts are copied in.
class DictionaryArchive {
public:
    DictionaryArchive();

    void Text(std::string_view key, std::string_view value);       // as std::string
    void ConstText(std::string_view key, std::string_view value);  // as const char* (no NUL in it)
    void Utf16(std::string_view key, const std::u16string& value);
    void Bool(std::string_view key, bool value);
    void Int32(std::string_view key, int32_t value);
    void Int64(std::string_view key, int64_t value);
    // An NSDictionary under `key`, filled by the entries up to its Close.
    void Open(std::string_view key);
    void Close();

    // The binary list, replacing what `out` held. Throws Plist::Error for a
    // key given twice in one dictionary or a dictionary left open.
    void Write(std::vector<char>& out);
    // Empty again, for the next archive (its buffers kept).
    void Clear();

private:
    enum Kind : uint8_t { kText, kConstText, kUtf16, kBool, kInt32, kInt64, kDictionary, kClass };
    struct Span {
        uint32_t at = 0, size = 0;
    };
    struct Entry {
        uint32_t dictionary;  // the one it belongs to
        Kind kind;
        Span key, value;      // value: bytes in pool_; for kDictionary `value.at` is its number
        uint64_t order;       // Order(key)
    };
    struct Object {
        Kind kind;
        Span value;     // bytes in pool_ for a plain value; for kDictionary UIDs in uids_ (class, keys, values)
        uint64_t head;  // Head(value) of a plain value
    };

    Span Keep(const void* data, size_t size);
    void Add(std::string_view key, Kind kind, const void* data, size_t size);
    uint64_t Head(Span value) const;
    // The first eight bytes of a key as a big-endian number (zeros after its
    // end): keys whose numbers differ are in the order of their numbers.
    static uint64_t Order(std::string_view key);
    uint64_t AddObject(Kind kind, Span value);
    static size_t Bucket(Kind kind, uint32_t size, uint64_t head);
    uint64_t Append(Kind kind, Span value, uint64_t head, size_t bucket);
    uint64_t ArchiveDictionary(uint32_t dictionary);
    std::string_view Bytes(Span span) const { return std::string_view(pool_.data() + span.at, span.size); }

    std::string pool_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> open_;  // the dictionaries being filled, innermost last
    uint32_t dictionaries_ = 1;
    std::vector<Object> objects_;
    // Each object's successor in its bucket and each bucket's first and last
    // object, numbered from 1 (0: none).
    std::vector<uint32_t> next_;
    std::array<uint32_t, 64> heads_{};
    std::array<uint32_t, 64> tails_{};
    std::vector<uint64_t> uids_;
    std::vector<uint32_t> members_;      // entries of the dictionaries being archived, by key
    std::vector<uint64_t> references_;  // their references, until the dictionary is added
    std::vector<uint64_t> offsets_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> scratch_;  // a text that goes out as UTF-16

    // What the last archive written was made of, for the next one of the
    // same objects: every object's kind (a dictionary's with its size), the
    // dictionaries' references, which objects are plain values, its bytes up
    // to the offset table and the objects' offsets.
    struct Layout {
        bool valid = false;
        uint64_t root = 0;
        std::vector<uint64_t> shape;
        std::vector<uint64_t> uids;
        std::vector<std::pair<uint64_t, uint32_t>> plain;  // object number, index in objects_
        std::vector<unsigned char> image;
        std::vector<uint64_t> offsets;
        uint64_t tablePosition = 0;
    };
    static uint64_t Shape(const Object& object) {
        return object.kind == kDictionary ? uint64_t{object.value.size} << 8 | uint64_t{object.kind} : uint64_t{object.kind};
    }
    bool SameLayout(uint64_t root) const;
    void RememberLayout(uint64_t root, const unsigned char* image, uint64_t size);
    Layout layout_;
};
