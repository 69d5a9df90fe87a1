// A property-list array behind typed, index-addressed getters and setters.
//
// Two backings: CoreFoundation's mutable arrays where that library is loaded,
// and otherwise a tree of our own reader (Plist.h). Wrappers built from a path or
// empty pick one when they are built (PlistBacking::kAutomatic); wrappers handed
// out for nested containers share their parent's backing. Every operation of a
// wrapper that holds nothing fails: IsValid false, counts 0, getters false.
#pragma once

#include <cstdint>
#include <string>

#include "plist/PListValueAccess.h"

class CPListDictionary;

class CPListArray {
public:
    // Wraps a CoreFoundation array; `owned` when this wrapper is to release it.
    CPListArray(CFMutableArrayRef array, bool owned);
    // Loads the file at the UTF-8 `path`; holds nothing when that fails. An empty
    // path gives a new empty array.
    explicit CPListArray(const std::string& path, PlistBacking backing = PlistBacking::kAutomatic);
    explicit CPListArray(const std::u16string& path, PlistBacking backing = PlistBacking::kAutomatic);
    virtual ~CPListArray();
    CPListArray(const CPListArray&) = delete;
    CPListArray& operator=(const CPListArray&) = delete;

    bool IsValid() const;
    bool IsCoreFoundationBacked() const { return !native_; }
    int32_t GetCount() const;
    bool IsValidIndex(int32_t index) const;
    bool RemoveAt(int32_t index);
    // Drops what is held (releasing it when owned); the wrapper then holds nothing.
    void Clear();
    bool LoadFromFile(const std::string& path);
    // Binary form to the UTF-8 path.
    bool Save(const std::string& path) const;
    bool SaveAs(const std::string& path, bool binary) const;
    // The serialized list in a buffer from the C allocator (free it with free()),
    // followed by a zero byte that the returned length does not count. 0 on failure.
    int32_t ToBinaryData(char*& buffer) const;
    int32_t ToXmlData(char*& buffer) const;
    // Replace what is held by the list in `bytes`; true when it is an array.
    bool LoadFromData(const void* bytes, int32_t length);
    bool LoadFromXmlData(const void* bytes, int32_t length);

    // Nested containers: a new wrapper the caller deletes, not owning what it wraps.
    CPListArray* GetArray(int32_t index) const;
    CPListDictionary* GetDictionary(int32_t index) const;
    bool GetBool(int32_t index, bool& out) const;
    bool GetData(int32_t index, std::string& out) const;
    // "yyyy-MM-dd HH:mm:ss" in the machine's time zone.
    bool GetDate(int32_t index, std::string& out) const;
    bool GetDouble(int32_t index, double& out) const;
    bool GetFloat(int32_t index, float& out) const;
    bool GetInt8(int32_t index, int8_t& out) const;
    bool GetInt16(int32_t index, int16_t& out) const;
    bool GetInt(int32_t index, int32_t& out) const;
    bool GetLong(int32_t index, long& out) const;
    bool GetInt64(int32_t index, int64_t& out) const;
    bool GetUID(int32_t index, uint32_t& out) const;
    bool GetString(int32_t index, std::string& out) const;

    // Get or create a nested container at `index` (appended when the index is not
    // valid, replacing an element of another kind); the caller deletes the wrapper.
    CPListArray* SetArray(int32_t index);
    CPListDictionary* SetDictionary(int32_t index);
    // Each replaces the element at a valid index, else appends.
    bool SetBool(int32_t index, bool value);
    bool SetData(int32_t index, const std::string& bytes);
    bool SetDate(int32_t index, const std::string& text);
    bool SetCurrentDate(int32_t index);
    bool SetDouble(int32_t index, double value);
    bool SetFloat(int32_t index, float value);
    bool SetInt8(int32_t index, int8_t value);
    bool SetInt16(int32_t index, int16_t value);
    bool SetInt(int32_t index, int32_t value);
    bool SetLong(int32_t index, long value);
    bool SetInt64(int32_t index, int64_t value);
    bool SetString(int32_t index, const std::string& text);

private:
    friend class CPListDictionary;
    friend struct plistaccess::WrapperOps;
    using NativeType = Plist::Array;
    explicit CPListArray(plistaccess::NativeRef ref);

    void InitFromPath(const std::string& path, PlistBacking backing);
    CFTypeRef CFElement(int32_t index) const;
    boost::any* NativeElement(int32_t index) const;
    // Replaces the element at a valid index, else appends; the array takes its own
    // reference to `value`.
    bool PlaceCF(int32_t index, CFTypeRef value);
    // Stores a new CoreFoundation value (released here) or a native value.
    bool StoreCF(int32_t index, CFTypeRef value);
    bool StoreNative(int32_t index, boost::any value);
    // Where a new nested container for `index` goes: there when it holds an element.
    int32_t NewSlot(int32_t index, bool present) const { return present ? index : GetCount(); }

    bool native_ = false;
    bool owned_ = false;
    CFMutableArrayRef container_ = nullptr;
    plistaccess::NativeRef ref_;
};
