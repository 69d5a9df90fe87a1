// What CPListArray and CPListDictionary share: the conversions of one element
// to and from the wrappers' typed values, for both backings, and the native
// backing's way of naming a container inside a tree. Not for use outside the
// wrappers.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CFLoader.h"
#include "Plist.h"

// Which implementation a wrapper uses.
enum class PlistBacking {
    kAutomatic,       // CoreFoundation when it is loaded, else our own reader and writers
    kCoreFoundation,  // CoreFoundation only (a wrapper holds nothing where it is missing)
    kNative,          // our own reader and writers
};

namespace plistaccess {

// ---- native backing ----

// A tree shared by a wrapper and every wrapper handed out for a container in it.
struct NativeRoot {
    boost::any value;
};

// A container inside a shared tree, named by the keys and indexes leading to it
// from the root. Every use looks the path up again, so a wrapper whose container
// was replaced or removed finds nothing instead of freed memory.
class NativeRef {
public:
    NativeRef() = default;
    explicit NativeRef(boost::any rootValue);

    bool Empty() const { return !root_; }
    boost::any* Resolve() const;
    Plist::Dictionary* Dictionary() const { return boost::any_cast<Plist::Dictionary>(Resolve()); }
    Plist::Array* Array() const { return boost::any_cast<Plist::Array>(Resolve()); }
    NativeRef Child(const std::string& key) const;
    NativeRef Child(int32_t index) const;
    void Reset();

private:
    struct Step {
        std::string key;
        int32_t index = 0;
        bool byKey = false;
    };
    std::shared_ptr<NativeRoot> root_;
    std::vector<Step> path_;
};

bool NativeGetBool(const boost::any* value, bool& out);
bool NativeGetUID(const boost::any* value, uint32_t& out);
bool NativeGetString(const boost::any* value, std::string& out);
bool NativeGetData(const boost::any* value, std::string& out);
bool NativeGetDate(const boost::any* value, std::string& out);
// Any number, converted to the asked kind as a C conversion would (integers
// wrap, reals outside an integer's range saturate).
bool NativeGetInteger(const boost::any* value, int64_t& out);
bool NativeGetReal(const boost::any* value, double& out);
// "yyyy-MM-dd HH:mm:ss" in the machine's time zone; false when it does not parse.
bool NativeMakeDate(const std::string& text, boost::any& out);
// The local wall-clock time labelled as UTC.
boost::any NativeCurrentDate();
// Serialized forms in a C-allocated buffer with a terminating zero byte (not
// counted); 0 and an untouched buffer on failure.
int32_t NativeToBuffer(const boost::any& root, bool binary, char*& buffer);
// Parses either form; false when it cannot be read.
bool NativeParse(const void* bytes, int32_t length, boost::any& out);
bool NativeLoadFile(const std::string& path, boost::any& out);

// ---- CoreFoundation backing ----

bool CFIsKind(CFTypeRef value, CFTypeID kind);
bool CFGetBool(CFTypeRef value, bool& out);
bool CFGetNumber(CFTypeRef value, CFIndex kind, void* out);
bool CFGetUID(CFTypeRef value, uint32_t& out);
bool CFGetString(CFTypeRef value, std::string& out);
bool CFGetData(CFTypeRef value, std::string& out);
bool CFGetDate(CFTypeRef value, std::string& out);

// New objects the caller releases; null on failure.
CFStringRef CFMakeString(const std::string& text);
CFTypeRef CFMakeNumber(CFIndex kind, const void* value);
CFTypeRef CFMakeData(const std::string& bytes);
CFTypeRef CFMakeDate(const std::string& text);
CFTypeRef CFMakeCurrentDate();
CFMutableArrayRef CFNewArray();
CFMutableDictionaryRef CFNewDictionary();

int32_t CFToBuffer(CFPropertyListRef list, CFIndex format, char*& buffer);
// A new property list from bytes (either format, or XML only); the caller releases it.
CFPropertyListRef CFParse(const void* bytes, int32_t length, bool xmlOnly);

// A number of the kind `T` from an element of either backing.
template <typename T>
bool GetNumber(bool native, const boost::any* nativeValue, CFTypeRef cfValue, CFIndex kind, T& out) {
    if (native) {
        if constexpr (std::is_floating_point_v<T>) {
            double value = 0.0;
            if (!NativeGetReal(nativeValue, value)) return false;
            out = static_cast<T>(value);
        } else {
            int64_t value = 0;
            if (!NativeGetInteger(nativeValue, value)) return false;
            out = static_cast<T>(value);
        }
        return true;
    }
    T value{};
    if (!CFGetNumber(cfValue, kind, &value)) return false;
    out = value;
    return true;
}

// The native tree keeps every integer as int64_t and every real as double, the
// types the reader gives, so both writers take a tree the wrappers changed.
template <typename T>
boost::any NativeNumber(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(value);
    } else {
        return static_cast<int64_t>(value);
    }
}

// A deep copy of `list` whose containers are all mutable; the caller releases it.
CFTypeRef CFMutableDeepCopy(CFPropertyListRef list);

}  // namespace plistaccess
