/*
 * Gives one string-keyed dictionary interface over a CoreFoundation dictionary in container_ or a
 * native map reached through ref_, with native_ choosing between them. Direct operations branch on
 * that flag, and the CoreFoundation side turns each key into a temporary CFString for the length
 * of the call. Typed access, nesting, loading and serializing are passed to WrapperOps with the
 * key and the reader, maker or number type for the value. Storing under a key that exists replaces
 * its value, and otherwise adds an entry.
 */
#include "plist/CPListDictionary.h"

#include <cstdlib>

#include "plist/CPListArray.h"

using namespace plistaccess;

namespace {

// A CoreFoundation key text for one lookup; released with the object.
class CFKey {
public:
    // The conversion may yield null, so users test get() before handing the key to CoreFoundation.
    explicit CFKey(const std::string& key) : key_(CFMakeString(key)) {}
    ~CFKey() {
        // CFRelease must not be given null, which is what a failed conversion leaves here.
        if (key_) cfapi::CFRelease(key_);
    }
    // A copy would hold the same reference and release it a second time.
    CFKey(const CFKey&) = delete;
    CFKey& operator=(const CFKey&) = delete;
    // Borrowed: the reference is good only while this object lives, so keep the CFKey in a named
    // local for as long as the key is used.
    CFStringRef get() const { return key_; }

private:
    CFStringRef key_;
};

}  // namespace

CPListDictionary::CPListDictionary(const std::string& path, PlistBacking backing) { InitFromPath(path, backing); }

// native_ stays at its default of false, so lookups go to container_. As this path skips
// ResolveNativeBacking, it asks for CoreFoundation itself.
CPListDictionary::CPListDictionary(CFMutableDictionaryRef dictionary, bool owned)
    : owned_(owned), container_(dictionary) {
    EnsureCoreFoundation();
}

CPListDictionary::CPListDictionary(const std::u16string& path, PlistBacking backing) {
    InitFromPath(WideToUtf8(path), backing);
}

CPListDictionary::CPListDictionary(NativeRef ref) : native_(true), ref_(std::move(ref)) {}

// The backing is settled before anything is loaded into it. An empty path and a failed load both
// end in MakeEmpty, so a caller cannot tell a missing file from an empty one by looking at the
// result. CPListArray does not fall back this way after a failed load.
void CPListDictionary::InitFromPath(const std::string& path, PlistBacking backing) {
    native_ = ResolveNativeBacking(backing);
    if (!path.empty() && LoadFromFile(path)) return;
    WrapperOps::MakeEmpty(*this);
}

CPListDictionary::~CPListDictionary() { Clear(); }

bool CPListDictionary::IsValid() const {
    return native_ ? ref_.Dictionary() != nullptr : container_ != nullptr;
}

int32_t CPListDictionary::GetCount() const {
    if (native_) {
        const Plist::Dictionary* dict = ref_.Dictionary();
        return dict ? ClampCount(dict->size()) : 0;
    }
    return container_ ? cfapi::CFDictionaryGetCount(container_) : 0;
}

// Tests for the key alone, so it is true whatever kind of value is stored. A key that cannot be
// converted to a CFString counts as absent.
bool CPListDictionary::ContainsKey(const std::string& key) const {
    if (native_) return NativeElement(key) != nullptr;
    if (!container_) return false;
    CFKey cfKey(key);
    return cfKey.get() && cfapi::CFDictionaryContainsKey(container_, cfKey.get());
}

bool CPListDictionary::RemoveValue(const std::string& key) {
    if (native_) {
        Plist::Dictionary* dict = ref_.Dictionary();
        // erase returns how many entries went, so an absent key gives false.
        return dict && dict->erase(key) > 0;
    }
    // CFDictionaryRemoveValue reports nothing and ignores an absent key, so presence is tested
    // first to get a truthful result. The test also covers a null container_.
    if (!ContainsKey(key)) return false;
    CFKey cfKey(key);
    cfapi::CFDictionaryRemoveValue(container_, cfKey.get());
    return true;
}

void CPListDictionary::Clear() { WrapperOps::Clear(*this); }

bool CPListDictionary::LoadFromFile(const std::string& path) { return WrapperOps::LoadFromFile(*this, path); }

bool CPListDictionary::Save(const std::string& path) const { return WrapperOps::Save(*this, path); }

// On success the caller owns the two arrays and frees each with free(), but not what their entries
// point to. Slot i of one belongs to slot i of the other. A return of 0 means empty or out of
// memory, and leaves keys and values untouched, so they should be initialized beforehand.
int32_t CPListDictionary::GetKeysAndValues(const void**& keys, const void**& values) const {
    const int32_t count = GetCount();
    if (count <= 0) return 0;
    // count is at least 1 here. With 8-byte pointers, three entries take 24 bytes in each array.
    auto** keyArray = static_cast<const void**>(std::malloc(sizeof(void*) * static_cast<size_t>(count)));
    auto** valueArray = static_cast<const void**>(std::malloc(sizeof(void*) * static_cast<size_t>(count)));
    if (!keyArray || !valueArray) {
        // One allocation may have succeeded. free() accepts null, so both can be passed without a
        // test.
        std::free(keyArray);
        std::free(valueArray);
        return 0;
    }
    if (native_) {
        int32_t i = 0;
        // The dereference relies on the count above: a positive one means that the map exists.
        for (const auto& entry : *ref_.Dictionary()) {
            // The count was clamped to int32_t, so the loop must stop at the size of the arrays
            // even if the map holds more.
            if (i == count) break;
            // These are addresses inside the map, a key and a boost::any, whereas the other branch
            // fills in CoreFoundation references. The caller has to know the backing before
            // casting, and must not use the pointers after an entry is removed or the dictionary
            // is cleared.
            keyArray[i] = &entry.first;
            valueArray[i] = &entry.second;
            ++i;
        }
    } else {
        cfapi::CFDictionaryGetKeysAndValues(container_, keyArray, valueArray);
    }
    keys = keyArray;
    values = valueArray;
    return count;
}

int32_t CPListDictionary::ToBinaryData(char*& buffer) const { return WrapperOps::ToBuffer(*this, true, buffer); }

int32_t CPListDictionary::ToXmlData(char*& buffer) const { return WrapperOps::ToBuffer(*this, false, buffer); }

bool CPListDictionary::LoadFromData(const void* bytes, int32_t length) {
    return WrapperOps::LoadFromData(*this, bytes, length, false);
}

bool CPListDictionary::LoadFromXmlData(const void* bytes, int32_t length) {
    return WrapperOps::LoadFromData(*this, bytes, length, true);
}

// The result is borrowed from the dictionary and must not be released by the caller. It does not
// depend on the temporary key, which is gone on return.
CFTypeRef CPListDictionary::CFElement(const std::string& key) const {
    if (native_ || !container_) return nullptr;
    CFKey cfKey(key);
    return cfKey.get() ? cfapi::CFDictionaryGetValue(container_, cfKey.get()) : nullptr;
}

// Returns the stored value itself, not a copy, so a write through the pointer changes the
// dictionary even though the method is const.
boost::any* CPListDictionary::NativeElement(const std::string& key) const {
    Plist::Dictionary* dict = native_ ? ref_.Dictionary() : nullptr;
    if (!dict) return nullptr;
    auto found = dict->find(key);
    return found == dict->end() ? nullptr : &found->second;
}

// Requires a non-null container_. Returns false only when the key cannot be converted, and then
// nothing has changed.
bool CPListDictionary::PlaceCF(const std::string& key, CFTypeRef value) {
    CFKey cfKey(key);
    if (!cfKey.get()) return false;
    // The two calls are not interchangeable: CFDictionaryAddValue does nothing if the key exists,
    // and CFDictionaryReplaceValue does nothing if it does not.
    if (cfapi::CFDictionaryContainsKey(container_, cfKey.get())) {
        cfapi::CFDictionaryReplaceValue(container_, cfKey.get(), value);
    } else {
        cfapi::CFDictionaryAddValue(container_, cfKey.get(), value);
    }
    return true;
}

bool CPListDictionary::StoreCF(const std::string& key, CFTypeRef value) {
    return WrapperOps::StoreCF(*this, key, value);
}

bool CPListDictionary::StoreNative(const std::string& key, boost::any value) {
    Plist::Dictionary* dict = ref_.Dictionary();
    if (!dict) return false;
    // Unlike insert, this overwrites the value of an existing key, which matches what PlaceCF
    // does.
    dict->insert_or_assign(key, std::move(value));
    return true;
}

CPListArray* CPListDictionary::GetArray(const std::string& key) const {
    return WrapperOps::GetNested<CPListArray>(*this, key);
}

CPListDictionary* CPListDictionary::GetDictionary(const std::string& key) const {
    return WrapperOps::GetNested<CPListDictionary>(*this, key);
}

bool CPListDictionary::GetBool(const std::string& key, bool& out) const {
    return WrapperOps::Get(*this, key, NativeGetBool, CFGetBool, out);
}

bool CPListDictionary::GetData(const std::string& key, std::string& out) const {
    return WrapperOps::Get(*this, key, NativeGetData, CFGetData, out);
}

bool CPListDictionary::GetDate(const std::string& key, std::string& out) const {
    return WrapperOps::Get(*this, key, NativeGetDate, CFGetDate, out);
}

// As in CPListArray, the CFNumber constant must describe the type of out exactly, because it sets
// how many bytes CoreFoundation writes.
bool CPListDictionary::GetDouble(const std::string& key, double& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberDoubleType, out);
}
bool CPListDictionary::GetFloat(const std::string& key, float& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberFloatType, out);
}
bool CPListDictionary::GetInt8(const std::string& key, int8_t& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberCharType, out);
}
bool CPListDictionary::GetInt16(const std::string& key, int16_t& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberShortType, out);
}
bool CPListDictionary::GetInt(const std::string& key, int32_t& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberIntType, out);
}
// The width of long varies by platform, 32 bits on Windows, so GetInt64 is the choice for values
// that need 64 bits everywhere.
bool CPListDictionary::GetLong(const std::string& key, long& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberLongType, out);
}
bool CPListDictionary::GetInt64(const std::string& key, int64_t& out) const {
    return WrapperOps::GetNumber(*this, key, kCFNumberLongLongType, out);
}

bool CPListDictionary::GetUID(const std::string& key, uint32_t& out) const {
    return WrapperOps::Get(*this, key, NativeGetUID, CFGetUID, out);
}

bool CPListDictionary::GetString(const std::string& key, std::string& out) const {
    return WrapperOps::Get(*this, key, NativeGetString, CFGetString, out);
}

CPListArray* CPListDictionary::SetArray(const std::string& key) {
    return WrapperOps::SetNested<CPListArray>(*this, key);
}

CPListDictionary* CPListDictionary::SetDictionary(const std::string& key) {
    return WrapperOps::SetNested<CPListDictionary>(*this, key);
}

bool CPListDictionary::SetBool(const std::string& key, bool value) { return WrapperOps::SetBool(*this, key, value); }

// Both makers refer to bytes rather than copying it up front, so they must run before this call
// returns. The native one copies from begin to end, zero bytes included.
bool CPListDictionary::SetData(const std::string& key, const std::string& bytes) {
    return WrapperOps::Store(
        *this, key, [&] { return Plist::Data(bytes.begin(), bytes.end()); }, [&] { return CFMakeData(bytes); });
}

bool CPListDictionary::SetDate(const std::string& key, const std::string& text) {
    return WrapperOps::SetDate(*this, key, text);
}

bool CPListDictionary::SetCurrentDate(const std::string& key) {
    return WrapperOps::Store(*this, key, NativeCurrentDate, CFMakeCurrentDate);
}

// The constant has to match the type of value, and the getter of the same width uses the same
// constant. Keep each pair in step.
bool CPListDictionary::SetDouble(const std::string& key, double value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberDoubleType, value);
}
bool CPListDictionary::SetFloat(const std::string& key, float value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberFloatType, value);
}
bool CPListDictionary::SetInt8(const std::string& key, int8_t value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberCharType, value);
}
bool CPListDictionary::SetInt16(const std::string& key, int16_t value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberShortType, value);
}
bool CPListDictionary::SetInt(const std::string& key, int32_t value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberIntType, value);
}
bool CPListDictionary::SetLong(const std::string& key, long value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberLongType, value);
}
bool CPListDictionary::SetInt64(const std::string& key, int64_t value) {
    return WrapperOps::SetNumber(*this, key, kCFNumberLongLongType, value);
}

bool CPListDictionary::SetString(const std::string& key, const std::string& text) {
    // Empty text is refused before the dictionary is touched: an existing entry keeps its old
    // value. Use RemoveValue to drop an entry.
    if (text.empty()) return false;
    return WrapperOps::Store(
        *this, key, [&] { return text; }, [&] { return CFMakeString(text); });
}
