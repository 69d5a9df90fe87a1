// A property-list dictionary behind typed, key-addressed getters and setters.
//
// Two backings: CoreFoundation's mutable dictionaries where that library is loaded,
// and otherwise a tree of our own reader (Plist.h). Wrappers built from a path or
// empty pick one when they are built (PlistBacking::kAutomatic); wrappers handed
// out for nested containers share their parent's backing. Every operation of a
// wrapper that holds nothing fails: IsValid false, counts 0, getters false.
#pragma once

#include <cstdint>
#include <string>

#include "plist/PListValueAccess.h"

class CPListArray;

class CPListDictionary {
public:
    // Loads the file at the UTF-8 `path`; an empty path, or a file that cannot be
    // loaded as a dictionary, gives a new empty dictionary.
    explicit CPListDictionary(const std::string& path, PlistBacking backing = PlistBacking::kAutomatic);
    // Wraps a CoreFoundation dictionary; `owned` when this wrapper is to release it.
    CPListDictionary(CFMutableDictionaryRef dictionary, bool owned);
    explicit CPListDictionary(const std::u16string& path, PlistBacking backing = PlistBacking::kAutomatic);
    virtual ~CPListDictionary();
    CPListDictionary(const CPListDictionary&) = delete;
    CPListDictionary& operator=(const CPListDictionary&) = delete;

    bool IsValid() const;
    bool IsCoreFoundationBacked() const { return !native_; }
    int32_t GetCount() const;
    bool ContainsKey(const std::string& key) const;
    bool RemoveValue(const std::string& key);
    // Drops what is held (releasing it when owned); the wrapper then holds nothing.
    void Clear();
    bool LoadFromFile(const std::string& path);
    // Binary form to the UTF-8 path.
    bool Save(const std::string& path) const;
    // Two C-allocated arrays of `count` borrowed entries (free both with free()):
    // CFStringRef keys and CFTypeRef values when backed by CoreFoundation, else
    // `const std::string*` keys and `const boost::any*` values. Returns the count;
    // 0, with both untouched, for an empty or missing dictionary.
    int32_t GetKeysAndValues(const void**& keys, const void**& values) const;
    // The serialized list in a buffer from the C allocator (free it with free()),
    // followed by a zero byte that the returned length does not count. 0 on failure.
    int32_t ToBinaryData(char*& buffer) const;
    int32_t ToXmlData(char*& buffer) const;
    // Replace what is held by the list in `bytes`; true when it is a dictionary.
    bool LoadFromData(const void* bytes, int32_t length);
    bool LoadFromXmlData(const void* bytes, int32_t length);

    // Nested containers: a new wrapper the caller deletes, not owning what it wraps.
    CPListArray* GetArray(const std::string& key) const;
    CPListDictionary* GetDictionary(const std::string& key) const;
    bool GetBool(const std::string& key, bool& out) const;
    bool GetData(const std::string& key, std::string& out) const;
    // "yyyy-MM-dd HH:mm:ss" in the machine's time zone.
    bool GetDate(const std::string& key, std::string& out) const;
    bool GetDouble(const std::string& key, double& out) const;
    bool GetFloat(const std::string& key, float& out) const;
    bool GetInt8(const std::string& key, int8_t& out) const;
    bool GetInt16(const std::string& key, int16_t& out) const;
    bool GetInt(const std::string& key, int32_t& out) const;
    bool GetLong(const std::string& key, long& out) const;
    bool GetInt64(const std::string& key, int64_t& out) const;
    bool GetUID(const std::string& key, uint32_t& out) const;
    bool GetString(const std::string& key, std::string& out) const;

    // Get or create a nested container under `key` (added when the key is absent,
    // replacing a value of another kind); the caller deletes the wrapper.
    CPListArray* SetArray(const std::string& key);
    CPListDictionary* SetDictionary(const std::string& key);
    // Each replaces the value of a present key, else adds the entry.
    // SetString stores nothing and gives false for an empty text.
    bool SetBool(const std::string& key, bool value);
    bool SetData(const std::string& key, const std::string& bytes);
    bool SetDate(const std::string& key, const std::string& text);
    bool SetCurrentDate(const std::string& key);
    bool SetDouble(const std::string& key, double value);
    bool SetFloat(const std::string& key, float value);
    bool SetInt8(const std::string& key, int8_t value);
    bool SetInt16(const std::string& key, int16_t value);
    bool SetInt(const std::string& key, int32_t value);
    bool SetLong(const std::string& key, long value);
    bool SetInt64(const std::string& key, int64_t value);
    bool SetString(const std::string& key, const std::string& text);

private:
    friend class CPListArray;
    friend struct plistaccess::WrapperOps;
    using NativeType = Plist::Dictionary;
    explicit CPListDictionary(plistaccess::NativeRef ref);

    void InitFromPath(const std::string& path, PlistBacking backing);
    CFTypeRef CFElement(const std::string& key) const;
    boost::any* NativeElement(const std::string& key) const;
    // Replaces the value of a present key, else adds the entry; the dictionary
    // takes its own reference to `value`.
    bool PlaceCF(const std::string& key, CFTypeRef value);
    // Stores a new CoreFoundation value (released here) or a native value.
    bool StoreCF(const std::string& key, CFTypeRef value);
    bool StoreNative(const std::string& key, boost::any value);
    // A new nested container goes under its own key.
    const std::string& NewSlot(const std::string& key, bool) const { return key; }

    bool native_ = false;
    bool owned_ = false;
    CFMutableDictionaryRef container_ = nullptr;
    plistaccess::NativeRef ref_;
};
