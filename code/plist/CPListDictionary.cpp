#include "CPListDictionary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "CPListArray.h"

using namespace plistaccess;

namespace {

bool ResolveNative(PlistBacking requested) {
    const bool loaded = EnsureCoreFoundation();
    if (requested == PlistBacking::kAutomatic) return !loaded;
    return requested == PlistBacking::kNative;
}

// A CoreFoundation key text for one lookup; released with the object.
class CFKey {
public:
    explicit CFKey(const std::string& key) : key_(CFMakeString(key)) {}
    ~CFKey() {
        if (key_) cfapi::CFRelease(key_);
    }
    CFKey(const CFKey&) = delete;
    CFKey& operator=(const CFKey&) = delete;
    CFStringRef get() const { return key_; }

private:
    CFStringRef key_;
};

}  // namespace

CPListDictionary::CPListDictionary(const std::string& path, PlistBacking backing) { InitFromPath(path, backing); }

CPListDictionary::CPListDictionary(CFMutableDictionaryRef dictionary, bool owned)
    : owned_(owned), dictionary_(dictionary) {
    EnsureCoreFoundation();
}

CPListDictionary::CPListDictionary(const std::u16string& path, PlistBacking backing) {
    InitFromPath(WideToUtf8(path), backing);
}

CPListDictionary::CPListDictionary(NativeRef ref) : native_(true), ref_(std::move(ref)) {}

void CPListDictionary::InitFromPath(const std::string& path, PlistBacking backing) {
    native_ = ResolveNative(backing);
    if (!path.empty() && LoadFromFile(path)) return;
    if (native_) {
        ref_ = NativeRef(Plist::Dictionary());
    } else {
        dictionary_ = CFNewDictionary();
        owned_ = dictionary_ != nullptr;
    }
}

CPListDictionary::~CPListDictionary() { Clear(); }

bool CPListDictionary::IsValid() const {
    return native_ ? ref_.Dictionary() != nullptr : dictionary_ != nullptr;
}

int32_t CPListDictionary::GetCount() const {
    if (native_) {
        const Plist::Dictionary* dict = ref_.Dictionary();
        if (!dict) return 0;
        return static_cast<int32_t>(std::min<size_t>(dict->size(), std::numeric_limits<int32_t>::max()));
    }
    return dictionary_ ? cfapi::CFDictionaryGetCount(dictionary_) : 0;
}

bool CPListDictionary::ContainsKey(const std::string& key) const {
    if (native_) return NativeElement(key) != nullptr;
    if (!dictionary_) return false;
    CFKey cfKey(key);
    return cfKey.get() && cfapi::CFDictionaryContainsKey(dictionary_, cfKey.get());
}

bool CPListDictionary::RemoveValue(const std::string& key) {
    if (native_) {
        Plist::Dictionary* dict = ref_.Dictionary();
        return dict && dict->erase(key) > 0;
    }
    if (!ContainsKey(key)) return false;
    CFKey cfKey(key);
    cfapi::CFDictionaryRemoveValue(dictionary_, cfKey.get());
    return true;
}

void CPListDictionary::Clear() {
    if (native_) {
        ref_.Reset();
        return;
    }
    if (dictionary_ && owned_) cfapi::CFRelease(dictionary_);
    dictionary_ = nullptr;
    owned_ = false;
}

bool CPListDictionary::LoadFromFile(const std::string& path) {
    Clear();
    if (native_) {
        boost::any root;
        if (!NativeLoadFile(path, root) || root.type() != typeid(Plist::Dictionary)) return false;
        ref_ = NativeRef(std::move(root));
        return true;
    }
    CFPropertyListRef list = LoadPlistFromFile(path);
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFDictionaryGetTypeID())) {
        dictionary_ = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = dictionary_ != nullptr;
    }
    cfapi::CFRelease(list);
    return dictionary_ != nullptr;
}

bool CPListDictionary::Save(const std::string& path) const {
    if (!IsValid() || path.empty()) return false;
    if (!native_) return SavePlistToFile(dictionary_, path);
    char* buffer = nullptr;
    const int32_t length = ToBinaryData(buffer);
    if (length <= 0 || !buffer) {
        std::free(buffer);
        return false;
    }
    std::ofstream file(std::filesystem::u8path(path), std::ios::out | std::ios::binary | std::ios::trunc);
    bool written = false;
    if (file.is_open()) {
        file.write(buffer, length);
        written = static_cast<bool>(file);
    }
    std::free(buffer);
    return written;
}

int32_t CPListDictionary::GetKeysAndValues(const void**& keys, const void**& values) const {
    const int32_t count = GetCount();
    if (count <= 0) return 0;
    auto** keyArray = static_cast<const void**>(std::malloc(sizeof(void*) * static_cast<size_t>(count)));
    auto** valueArray = static_cast<const void**>(std::malloc(sizeof(void*) * static_cast<size_t>(count)));
    if (!keyArray || !valueArray) {
        std::free(keyArray);
        std::free(valueArray);
        return 0;
    }
    if (native_) {
        int32_t i = 0;
        for (const auto& entry : *ref_.Dictionary()) {
            if (i == count) break;
            keyArray[i] = &entry.first;
            valueArray[i] = &entry.second;
            ++i;
        }
    } else {
        cfapi::CFDictionaryGetKeysAndValues(dictionary_, keyArray, valueArray);
    }
    keys = keyArray;
    values = valueArray;
    return count;
}

int32_t CPListDictionary::ToBinaryData(char*& buffer) const {
    if (native_) {
        const boost::any* node = ref_.Resolve();
        return node && node->type() == typeid(Plist::Dictionary) ? NativeToBuffer(*node, true, buffer) : 0;
    }
    return dictionary_ ? CFToBuffer(dictionary_, kCFPropertyListBinaryFormat_v1_0, buffer) : 0;
}

int32_t CPListDictionary::ToXmlData(char*& buffer) const {
    if (native_) {
        const boost::any* node = ref_.Resolve();
        return node && node->type() == typeid(Plist::Dictionary) ? NativeToBuffer(*node, false, buffer) : 0;
    }
    return dictionary_ ? CFToBuffer(dictionary_, kCFPropertyListXMLFormat_v1_0, buffer) : 0;
}

bool CPListDictionary::LoadFromData(const void* bytes, int32_t length) {
    if (native_) {
        boost::any root;
        const bool parsed = NativeParse(bytes, length, root);
        Clear();
        if (!parsed || root.type() != typeid(Plist::Dictionary)) return false;
        ref_ = NativeRef(std::move(root));
        return true;
    }
    CFPropertyListRef list = CFParse(bytes, length, false);
    Clear();
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFDictionaryGetTypeID())) {
        dictionary_ = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = dictionary_ != nullptr;
    }
    cfapi::CFRelease(list);
    return dictionary_ != nullptr;
}

bool CPListDictionary::LoadFromXmlData(const void* bytes, int32_t length) {
    if (native_) return LoadFromData(bytes, length);
    CFPropertyListRef list = CFParse(bytes, length, true);
    Clear();
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFDictionaryGetTypeID())) {
        dictionary_ = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = dictionary_ != nullptr;
    }
    cfapi::CFRelease(list);
    return dictionary_ != nullptr;
}

CFTypeRef CPListDictionary::CFElement(const std::string& key) const {
    if (native_ || !dictionary_) return nullptr;
    CFKey cfKey(key);
    return cfKey.get() ? cfapi::CFDictionaryGetValue(dictionary_, cfKey.get()) : nullptr;
}

boost::any* CPListDictionary::NativeElement(const std::string& key) const {
    Plist::Dictionary* dict = native_ ? ref_.Dictionary() : nullptr;
    if (!dict) return nullptr;
    auto found = dict->find(key);
    return found == dict->end() ? nullptr : &found->second;
}

bool CPListDictionary::StoreCF(const std::string& key, CFTypeRef value) {
    if (!value) return false;
    CFKey cfKey(key);
    if (!dictionary_ || !cfKey.get()) {
        cfapi::CFRelease(value);
        return false;
    }
    if (cfapi::CFDictionaryContainsKey(dictionary_, cfKey.get())) {
        cfapi::CFDictionaryReplaceValue(dictionary_, cfKey.get(), value);
    } else {
        cfapi::CFDictionaryAddValue(dictionary_, cfKey.get(), value);
    }
    cfapi::CFRelease(value);  // the dictionary keeps its own reference
    return true;
}

bool CPListDictionary::StoreNative(const std::string& key, boost::any value) {
    Plist::Dictionary* dict = ref_.Dictionary();
    if (!dict) return false;
    dict->insert_or_assign(key, std::move(value));
    return true;
}

template <typename T>
bool CPListDictionary::GetNumber(const std::string& key, CFIndex kind, T& out) const {
    return plistaccess::GetNumber(native_, NativeElement(key), CFElement(key), kind, out);
}

template <typename T>
bool CPListDictionary::SetNumber(const std::string& key, CFIndex kind, T value) {
    if (native_) return StoreNative(key, NativeNumber(value));
    if (!dictionary_) return false;
    return StoreCF(key, CFMakeNumber(kind, &value));
}

CPListArray* CPListDictionary::GetArray(const std::string& key) const {
    if (native_) {
        const boost::any* element = NativeElement(key);
        if (!element || element->type() != typeid(Plist::Array)) return nullptr;
        return new CPListArray(ref_.Child(key));
    }
    CFTypeRef element = CFElement(key);
    if (!CFIsKind(element, cfapi::CFArrayGetTypeID())) return nullptr;
    return new CPListArray(static_cast<CFMutableArrayRef>(const_cast<void*>(element)), false);
}

CPListDictionary* CPListDictionary::GetDictionary(const std::string& key) const {
    if (native_) {
        const boost::any* element = NativeElement(key);
        if (!element || element->type() != typeid(Plist::Dictionary)) return nullptr;
        return new CPListDictionary(ref_.Child(key));
    }
    CFTypeRef element = CFElement(key);
    if (!CFIsKind(element, cfapi::CFDictionaryGetTypeID())) return nullptr;
    return new CPListDictionary(static_cast<CFMutableDictionaryRef>(const_cast<void*>(element)), false);
}

bool CPListDictionary::GetBool(const std::string& key, bool& out) const {
    return native_ ? NativeGetBool(NativeElement(key), out) : CFGetBool(CFElement(key), out);
}

bool CPListDictionary::GetData(const std::string& key, std::string& out) const {
    return native_ ? NativeGetData(NativeElement(key), out) : CFGetData(CFElement(key), out);
}

bool CPListDictionary::GetDate(const std::string& key, std::string& out) const {
    return native_ ? NativeGetDate(NativeElement(key), out) : CFGetDate(CFElement(key), out);
}

bool CPListDictionary::GetDouble(const std::string& key, double& out) const {
    return GetNumber(key, kCFNumberDoubleType, out);
}
bool CPListDictionary::GetFloat(const std::string& key, float& out) const {
    return GetNumber(key, kCFNumberFloatType, out);
}
bool CPListDictionary::GetInt8(const std::string& key, int8_t& out) const {
    return GetNumber(key, kCFNumberCharType, out);
}
bool CPListDictionary::GetInt16(const std::string& key, int16_t& out) const {
    return GetNumber(key, kCFNumberShortType, out);
}
bool CPListDictionary::GetInt(const std::string& key, int32_t& out) const {
    return GetNumber(key, kCFNumberIntType, out);
}
bool CPListDictionary::GetLong(const std::string& key, long& out) const {
    return GetNumber(key, kCFNumberLongType, out);
}
bool CPListDictionary::GetInt64(const std::string& key, int64_t& out) const {
    return GetNumber(key, kCFNumberLongLongType, out);
}

bool CPListDictionary::GetUID(const std::string& key, uint32_t& out) const {
    return native_ ? NativeGetUID(NativeElement(key), out) : CFGetUID(CFElement(key), out);
}

bool CPListDictionary::GetString(const std::string& key, std::string& out) const {
    return native_ ? NativeGetString(NativeElement(key), out) : CFGetString(CFElement(key), out);
}

CPListArray* CPListDictionary::SetArray(const std::string& key) {
    if (!IsValid()) return nullptr;
    if (native_) {
        boost::any* element = NativeElement(key);
        if (!element || element->type() != typeid(Plist::Array)) {
            if (!StoreNative(key, Plist::Array())) return nullptr;
        }
        return new CPListArray(ref_.Child(key));
    }
    CFTypeRef element = CFElement(key);
    if (CFIsKind(element, cfapi::CFArrayGetTypeID()))
        return new CPListArray(static_cast<CFMutableArrayRef>(const_cast<void*>(element)), false);
    CFMutableArrayRef created = CFNewArray();
    CFKey cfKey(key);
    if (!created || !cfKey.get()) {
        if (created) cfapi::CFRelease(created);
        return nullptr;
    }
    if (element) {
        cfapi::CFDictionaryReplaceValue(dictionary_, cfKey.get(), created);
    } else {
        cfapi::CFDictionaryAddValue(dictionary_, cfKey.get(), created);
    }
    return new CPListArray(created, true);
}

CPListDictionary* CPListDictionary::SetDictionary(const std::string& key) {
    if (!IsValid()) return nullptr;
    if (native_) {
        boost::any* element = NativeElement(key);
        if (!element || element->type() != typeid(Plist::Dictionary)) {
            if (!StoreNative(key, Plist::Dictionary())) return nullptr;
        }
        return new CPListDictionary(ref_.Child(key));
    }
    CFTypeRef element = CFElement(key);
    if (CFIsKind(element, cfapi::CFDictionaryGetTypeID()))
        return new CPListDictionary(static_cast<CFMutableDictionaryRef>(const_cast<void*>(element)), false);
    CFMutableDictionaryRef created = CFNewDictionary();
    CFKey cfKey(key);
    if (!created || !cfKey.get()) {
        if (created) cfapi::CFRelease(created);
        return nullptr;
    }
    if (element) {
        cfapi::CFDictionaryReplaceValue(dictionary_, cfKey.get(), created);
    } else {
        cfapi::CFDictionaryAddValue(dictionary_, cfKey.get(), created);
    }
    return new CPListDictionary(created, true);
}

bool CPListDictionary::SetBool(const std::string& key, bool value) {
    if (native_) return StoreNative(key, value);
    if (!dictionary_) return false;
    CFBooleanRef object = value ? CFTable().booleanTrue : CFTable().booleanFalse;
    CFKey cfKey(key);
    if (!object || !cfKey.get()) return false;
    if (cfapi::CFDictionaryContainsKey(dictionary_, cfKey.get())) {
        cfapi::CFDictionaryReplaceValue(dictionary_, cfKey.get(), object);
    } else {
        cfapi::CFDictionaryAddValue(dictionary_, cfKey.get(), object);
    }
    return true;
}

bool CPListDictionary::SetData(const std::string& key, const std::string& bytes) {
    if (native_) return StoreNative(key, Plist::Data(bytes.begin(), bytes.end()));
    return dictionary_ && StoreCF(key, CFMakeData(bytes));
}

bool CPListDictionary::SetDate(const std::string& key, const std::string& text) {
    if (native_) {
        boost::any date;
        return NativeMakeDate(text, date) && StoreNative(key, std::move(date));
    }
    return dictionary_ && StoreCF(key, CFMakeDate(text));
}

bool CPListDictionary::SetCurrentDate(const std::string& key) {
    if (native_) return StoreNative(key, NativeCurrentDate());
    return dictionary_ && StoreCF(key, CFMakeCurrentDate());
}

bool CPListDictionary::SetDouble(const std::string& key, double value) {
    return SetNumber(key, kCFNumberDoubleType, value);
}
bool CPListDictionary::SetFloat(const std::string& key, float value) {
    return SetNumber(key, kCFNumberFloatType, value);
}
bool CPListDictionary::SetInt8(const std::string& key, int8_t value) {
    return SetNumber(key, kCFNumberCharType, value);
}
bool CPListDictionary::SetInt16(const std::string& key, int16_t value) {
    return SetNumber(key, kCFNumberShortType, value);
}
bool CPListDictionary::SetInt(const std::string& key, int32_t value) {
    return SetNumber(key, kCFNumberIntType, value);
}
bool CPListDictionary::SetLong(const std::string& key, long value) {
    return SetNumber(key, kCFNumberLongType, value);
}
bool CPListDictionary::SetInt64(const std::string& key, int64_t value) {
    return SetNumber(key, kCFNumberLongLongType, value);
}

bool CPListDictionary::SetString(const std::string& key, const std::string& text) {
    if (text.empty()) return false;
    if (native_) return StoreNative(key, text);
    return dictionary_ && StoreCF(key, CFMakeString(text));
}
