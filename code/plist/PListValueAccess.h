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
#include <typeinfo>
#include <utility>
#include <vector>

#include "plist/CFLoader.h"
#include "plist/Plist.h"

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


// ---- what both wrappers do alike ----

// Whether a wrapper asking for `requested` is to use the native backing.
bool ResolveNativeBacking(PlistBacking requested);
// A container size as the wrappers' 32-bit counts give it.
int32_t ClampCount(size_t size);
// Writes `length` serialized bytes to the UTF-8 path and frees `buffer`; nothing
// serialized is a failure, not an empty file.
bool WriteSerialized(const std::string& path, char* buffer, int32_t length);

// The CoreFoundation side of each native container kind.
template <typename Native>
struct ContainerKind;

template <>
struct ContainerKind<Plist::Array> {
    using CFRef = CFMutableArrayRef;
    static CFTypeID TypeID() { return cfapi::CFArrayGetTypeID(); }
    static CFRef New() { return CFNewArray(); }
};

template <>
struct ContainerKind<Plist::Dictionary> {
    using CFRef = CFMutableDictionaryRef;
    static CFTypeID TypeID() { return cfapi::CFDictionaryGetTypeID(); }
    static CFRef New() { return CFNewDictionary(); }
};

// The operations whose logic is the same for an array and a dictionary, written
// once over what each wrapper has: `native_`, `owned_`, `container_`, `ref_`,
// NativeElement/CFElement/StoreNative/StoreCF/PlaceCF by its own key, and
// NewSlot (where a new nested container goes). A wrapper befriends this.
struct WrapperOps {
    template <typename W>
    using KindOf = ContainerKind<typename W::NativeType>;

    template <typename W>
    static void MakeEmpty(W& w) {
        if (w.native_) {
            w.ref_ = NativeRef(typename W::NativeType());
        } else {
            w.container_ = KindOf<W>::New();
            w.owned_ = w.container_ != nullptr;
        }
    }

    template <typename W>
    static void Clear(W& w) {
        if (w.native_) {
            w.ref_.Reset();
            return;
        }
        if (w.container_ && w.owned_) cfapi::CFRelease(w.container_);
        w.container_ = nullptr;
        w.owned_ = false;
    }

    template <typename W>
    static bool AdoptNative(W& w, bool read, boost::any root) {
        if (!read || root.type() != typeid(typename W::NativeType)) return false;
        w.ref_ = NativeRef(std::move(root));
        return true;
    }

    // Takes a mutable copy of `list` when it is of the wrapper's kind; releases `list`.
    template <typename W>
    static bool AdoptCF(W& w, CFPropertyListRef list) {
        if (!list) return false;
        if (CFIsKind(list, KindOf<W>::TypeID())) {
            w.container_ = static_cast<typename KindOf<W>::CFRef>(const_cast<void*>(CFMutableDeepCopy(list)));
            w.owned_ = w.container_ != nullptr;
        }
        cfapi::CFRelease(list);
        return w.container_ != nullptr;
    }

    template <typename W>
    static bool LoadFromFile(W& w, const std::string& path) {
        w.Clear();
        if (w.native_) {
            boost::any root;
            const bool read = NativeLoadFile(path, root);
            return AdoptNative(w, read, std::move(root));
        }
        return AdoptCF(w, LoadPlistFromFile(path));
    }

    // The native reader takes either form, so `xmlOnly` binds CoreFoundation only.
    template <typename W>
    static bool LoadFromData(W& w, const void* bytes, int32_t length, bool xmlOnly) {
        if (w.native_) {
            boost::any root;
            const bool parsed = NativeParse(bytes, length, root);
            w.Clear();
            return AdoptNative(w, parsed, std::move(root));
        }
        CFPropertyListRef list = CFParse(bytes, length, xmlOnly);
        w.Clear();
        return AdoptCF(w, list);
    }

    template <typename W>
    static int32_t ToBuffer(const W& w, bool binary, char*& buffer) {
        if (w.native_) {
            const boost::any* node = w.ref_.Resolve();
            return node && node->type() == typeid(typename W::NativeType) ? NativeToBuffer(*node, binary, buffer)
                                                                           : 0;
        }
        if (!w.container_) return 0;
        return CFToBuffer(w.container_, binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0,
                          buffer);
    }

    template <typename W>
    static bool Save(const W& w, const std::string& path) {
        if (!w.IsValid() || path.empty()) return false;
        if (!w.native_) return SavePlistToFile(w.container_, path);
        char* buffer = nullptr;
        const int32_t length = ToBuffer(w, true, buffer);
        return WriteSerialized(path, buffer, length);
    }

    // A typed value of the element under `key`, by the converter of each backing.
    template <typename W, typename Key, typename T>
    static bool Get(const W& w, const Key& key, bool (*fromNative)(const boost::any*, T&),
                    bool (*fromCF)(CFTypeRef, T&), T& out) {
        return w.native_ ? fromNative(w.NativeElement(key), out) : fromCF(w.CFElement(key), out);
    }

    template <typename W, typename Key, typename T>
    static bool GetNumber(const W& w, const Key& key, CFIndex kind, T& out) {
        return plistaccess::GetNumber(w.native_, w.NativeElement(key), w.CFElement(key), kind, out);
    }

    // Stores the value the backing's maker builds; only the maker of the backing
    // in use runs (CoreFoundation may not be loaded at all).
    template <typename W, typename Key, typename MakeNative, typename MakeCF>
    static bool Store(W& w, const Key& key, MakeNative makeNative, MakeCF makeCF) {
        if (w.native_) return w.StoreNative(key, makeNative());
        return w.container_ && w.StoreCF(key, makeCF());
    }

    template <typename W, typename Key, typename T>
    static bool SetNumber(W& w, const Key& key, CFIndex kind, T value) {
        return Store(w, key, [&] { return NativeNumber(value); }, [&] { return CFMakeNumber(kind, &value); });
    }

    template <typename W, typename Key>
    static bool SetDate(W& w, const Key& key, const std::string& text) {
        if (w.native_) {
            boost::any date;
            return NativeMakeDate(text, date) && w.StoreNative(key, std::move(date));
        }
        return w.container_ && w.StoreCF(key, CFMakeDate(text));
    }

    // Booleans are shared constants: placed, never released.
    template <typename W, typename Key>
    static bool SetBool(W& w, const Key& key, bool value) {
        if (w.native_) return w.StoreNative(key, value);
        if (!w.container_) return false;
        CFBooleanRef object = value ? CFTable().booleanTrue : CFTable().booleanFalse;
        return object && w.PlaceCF(key, object);
    }

    // CoreFoundation's value placed in the wrapper's container, which keeps its own
    // reference; `value` is released here either way.
    template <typename W, typename Key>
    static bool StoreCF(W& w, const Key& key, CFTypeRef value) {
        if (!value) return false;
        const bool placed = w.container_ && w.PlaceCF(key, value);
        cfapi::CFRelease(value);
        return placed;
    }

    // A new wrapper (not owning) of the nested container of kind `Child` under
    // `key`; null when there is none of that kind.
    template <typename Child, typename W, typename Key>
    static Child* GetNested(const W& w, const Key& key) {
        if (w.native_) {
            const boost::any* element = w.NativeElement(key);
            if (!element || element->type() != typeid(typename Child::NativeType)) return nullptr;
            return new Child(w.ref_.Child(key));
        }
        CFTypeRef element = w.CFElement(key);
        if (!CFIsKind(element, KindOf<Child>::TypeID())) return nullptr;
        return new Child(static_cast<typename KindOf<Child>::CFRef>(const_cast<void*>(element)), false);
    }

    // The nested container of kind `Child` under `key`, made (replacing a value of
    // another kind) when there is none.
    template <typename Child, typename W, typename Key>
    static Child* SetNested(W& w, const Key& key) {
        if (!w.IsValid()) return nullptr;
        if (w.native_) {
            const boost::any* element = w.NativeElement(key);
            if (element && element->type() == typeid(typename Child::NativeType)) return new Child(w.ref_.Child(key));
            const auto at = w.NewSlot(key, element != nullptr);
            if (!w.StoreNative(at, typename Child::NativeType())) return nullptr;
            return new Child(w.ref_.Child(at));
        }
        CFTypeRef element = w.CFElement(key);
        if (CFIsKind(element, KindOf<Child>::TypeID()))
            return new Child(static_cast<typename KindOf<Child>::CFRef>(const_cast<void*>(element)), false);
        typename KindOf<Child>::CFRef created = KindOf<Child>::New();
        if (!created) return nullptr;
        if (!w.PlaceCF(key, created)) {
            cfapi::CFRelease(created);
            return nullptr;
        }
        // The container keeps its own reference; the wrapper releases this one.
        return new Child(created, true);
    }
};

}  // namespace plistaccess
