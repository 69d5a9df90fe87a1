#include "CPListArray.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "CPListDictionary.h"

using namespace plistaccess;

namespace {

bool ResolveNative(PlistBacking requested) {
    const bool loaded = EnsureCoreFoundation();
    if (requested == PlistBacking::kAutomatic) return !loaded;
    return requested == PlistBacking::kNative;
}

bool WriteFile(const std::string& path, const char* bytes, int32_t length) {
    std::ofstream file(std::filesystem::u8path(path), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return false;
    file.write(bytes, length);
    return static_cast<bool>(file);
}

}  // namespace

CPListArray::CPListArray(CFMutableArrayRef array, bool owned) : owned_(owned), array_(array) {
    EnsureCoreFoundation();
}

CPListArray::CPListArray(const std::string& path, PlistBacking backing) { InitFromPath(path, backing); }

CPListArray::CPListArray(const std::u16string& path, PlistBacking backing) {
    InitFromPath(WideToUtf8(path), backing);
}

CPListArray::CPListArray(NativeRef ref) : native_(true), ref_(std::move(ref)) {}

void CPListArray::InitFromPath(const std::string& path, PlistBacking backing) {
    native_ = ResolveNative(backing);
    if (!path.empty()) {
        LoadFromFile(path);
        return;
    }
    if (native_) {
        ref_ = NativeRef(Plist::Array());
    } else {
        array_ = CFNewArray();
        owned_ = array_ != nullptr;
    }
}

CPListArray::~CPListArray() { Clear(); }

bool CPListArray::IsValid() const { return native_ ? ref_.Array() != nullptr : array_ != nullptr; }

int32_t CPListArray::GetCount() const {
    if (native_) {
        const Plist::Array* array = ref_.Array();
        if (!array) return 0;
        return static_cast<int32_t>(std::min<size_t>(array->size(), std::numeric_limits<int32_t>::max()));
    }
    return array_ ? cfapi::CFArrayGetCount(array_) : 0;
}

bool CPListArray::IsValidIndex(int32_t index) const { return index >= 0 && index < GetCount(); }

bool CPListArray::RemoveAt(int32_t index) {
    if (!IsValidIndex(index)) return false;
    if (native_) {
        Plist::Array* array = ref_.Array();
        array->erase(array->begin() + index);
    } else {
        cfapi::CFArrayRemoveValueAtIndex(array_, index);
    }
    return true;
}

void CPListArray::Clear() {
    if (native_) {
        ref_.Reset();
        return;
    }
    if (array_ && owned_) cfapi::CFRelease(array_);
    array_ = nullptr;
    owned_ = false;
}

bool CPListArray::LoadFromFile(const std::string& path) {
    Clear();
    if (native_) {
        boost::any root;
        if (!NativeLoadFile(path, root) || root.type() != typeid(Plist::Array)) return false;
        ref_ = NativeRef(std::move(root));
        return true;
    }
    CFPropertyListRef list = LoadPlistFromFile(path);
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFArrayGetTypeID())) {
        array_ = static_cast<CFMutableArrayRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = array_ != nullptr;
    }
    cfapi::CFRelease(list);
    return array_ != nullptr;
}

bool CPListArray::Save(const std::string& path) const {
    if (!IsValid() || path.empty()) return false;
    if (!native_) return SavePlistToFile(array_, path);
    return SaveAs(path, true);
}

bool CPListArray::SaveAs(const std::string& path, bool binary) const {
    char* buffer = nullptr;
    const int32_t length = binary ? ToBinaryData(buffer) : ToXmlData(buffer);
    // Nothing serialized is a failure, not an empty file.
    if (length <= 0 || !buffer) {
        std::free(buffer);
        return false;
    }
    const bool written = WriteFile(path, buffer, length);
    std::free(buffer);
    return written;
}

int32_t CPListArray::ToBinaryData(char*& buffer) const {
    if (native_) {
        const boost::any* node = ref_.Resolve();
        return node && node->type() == typeid(Plist::Array) ? NativeToBuffer(*node, true, buffer) : 0;
    }
    return array_ ? CFToBuffer(array_, kCFPropertyListBinaryFormat_v1_0, buffer) : 0;
}

int32_t CPListArray::ToXmlData(char*& buffer) const {
    if (native_) {
        const boost::any* node = ref_.Resolve();
        return node && node->type() == typeid(Plist::Array) ? NativeToBuffer(*node, false, buffer) : 0;
    }
    return array_ ? CFToBuffer(array_, kCFPropertyListXMLFormat_v1_0, buffer) : 0;
}

bool CPListArray::LoadFromData(const void* bytes, int32_t length) {
    if (native_) {
        boost::any root;
        const bool parsed = NativeParse(bytes, length, root);
        Clear();
        if (!parsed || root.type() != typeid(Plist::Array)) return false;
        ref_ = NativeRef(std::move(root));
        return true;
    }
    CFPropertyListRef list = CFParse(bytes, length, false);
    Clear();
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFArrayGetTypeID())) {
        array_ = static_cast<CFMutableArrayRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = array_ != nullptr;
    }
    cfapi::CFRelease(list);
    return array_ != nullptr;
}

bool CPListArray::LoadFromXmlData(const void* bytes, int32_t length) {
    if (native_) return LoadFromData(bytes, length);
    CFPropertyListRef list = CFParse(bytes, length, true);
    Clear();
    if (!list) return false;
    if (CFIsKind(list, cfapi::CFArrayGetTypeID())) {
        array_ = static_cast<CFMutableArrayRef>(const_cast<void*>(CFMutableDeepCopy(list)));
        owned_ = array_ != nullptr;
    }
    cfapi::CFRelease(list);
    return array_ != nullptr;
}

CFTypeRef CPListArray::CFElement(int32_t index) const {
    if (native_ || !array_ || !IsValidIndex(index)) return nullptr;
    return cfapi::CFArrayGetValueAtIndex(array_, index);
}

boost::any* CPListArray::NativeElement(int32_t index) const {
    Plist::Array* array = native_ ? ref_.Array() : nullptr;
    if (!array || index < 0 || static_cast<size_t>(index) >= array->size()) return nullptr;
    return &(*array)[static_cast<size_t>(index)];
}

bool CPListArray::StoreCF(int32_t index, CFTypeRef value) {
    if (!value) return false;
    if (!array_) {
        cfapi::CFRelease(value);
        return false;
    }
    if (IsValidIndex(index)) {
        const void* values[1] = {value};
        cfapi::CFArrayReplaceValues(array_, CFRange{index, 1}, values, 1);
    } else {
        cfapi::CFArrayAppendValue(array_, value);
    }
    cfapi::CFRelease(value);  // the array keeps its own reference
    return true;
}

bool CPListArray::StoreNative(int32_t index, boost::any value) {
    Plist::Array* array = ref_.Array();
    if (!array) return false;
    if (index >= 0 && static_cast<size_t>(index) < array->size()) {
        (*array)[static_cast<size_t>(index)] = std::move(value);
    } else {
        if (array->size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
        array->push_back(std::move(value));
    }
    return true;
}

template <typename T>
bool CPListArray::GetNumber(int32_t index, CFIndex kind, T& out) const {
    return plistaccess::GetNumber(native_, NativeElement(index), CFElement(index), kind, out);
}

template <typename T>
bool CPListArray::SetNumber(int32_t index, CFIndex kind, T value) {
    if (native_) return StoreNative(index, NativeNumber(value));
    if (!array_) return false;
    return StoreCF(index, CFMakeNumber(kind, &value));
}

CPListArray* CPListArray::GetArray(int32_t index) const {
    if (native_) {
        const boost::any* element = NativeElement(index);
        if (!element || element->type() != typeid(Plist::Array)) return nullptr;
        return new CPListArray(ref_.Child(index));
    }
    CFTypeRef element = CFElement(index);
    if (!CFIsKind(element, cfapi::CFArrayGetTypeID())) return nullptr;
    return new CPListArray(static_cast<CFMutableArrayRef>(const_cast<void*>(element)), false);
}

CPListDictionary* CPListArray::GetDictionary(int32_t index) const {
    if (native_) {
        const boost::any* element = NativeElement(index);
        if (!element || element->type() != typeid(Plist::Dictionary)) return nullptr;
        return new CPListDictionary(ref_.Child(index));
    }
    CFTypeRef element = CFElement(index);
    if (!CFIsKind(element, cfapi::CFDictionaryGetTypeID())) return nullptr;
    return new CPListDictionary(static_cast<CFMutableDictionaryRef>(const_cast<void*>(element)), false);
}

bool CPListArray::GetBool(int32_t index, bool& out) const {
    return native_ ? NativeGetBool(NativeElement(index), out) : CFGetBool(CFElement(index), out);
}

bool CPListArray::GetData(int32_t index, std::string& out) const {
    return native_ ? NativeGetData(NativeElement(index), out) : CFGetData(CFElement(index), out);
}

bool CPListArray::GetDate(int32_t index, std::string& out) const {
    return native_ ? NativeGetDate(NativeElement(index), out) : CFGetDate(CFElement(index), out);
}

bool CPListArray::GetDouble(int32_t index, double& out) const { return GetNumber(index, kCFNumberDoubleType, out); }
bool CPListArray::GetFloat(int32_t index, float& out) const { return GetNumber(index, kCFNumberFloatType, out); }
bool CPListArray::GetInt8(int32_t index, int8_t& out) const { return GetNumber(index, kCFNumberCharType, out); }
bool CPListArray::GetInt16(int32_t index, int16_t& out) const { return GetNumber(index, kCFNumberShortType, out); }
bool CPListArray::GetInt(int32_t index, int32_t& out) const { return GetNumber(index, kCFNumberIntType, out); }
bool CPListArray::GetLong(int32_t index, long& out) const { return GetNumber(index, kCFNumberLongType, out); }
bool CPListArray::GetInt64(int32_t index, int64_t& out) const {
    return GetNumber(index, kCFNumberLongLongType, out);
}

bool CPListArray::GetUID(int32_t index, uint32_t& out) const {
    return native_ ? NativeGetUID(NativeElement(index), out) : CFGetUID(CFElement(index), out);
}

bool CPListArray::GetString(int32_t index, std::string& out) const {
    return native_ ? NativeGetString(NativeElement(index), out) : CFGetString(CFElement(index), out);
}

CPListArray* CPListArray::SetArray(int32_t index) {
    if (!IsValid()) return nullptr;
    if (native_) {
        boost::any* element = NativeElement(index);
        if (element && element->type() == typeid(Plist::Array)) return new CPListArray(ref_.Child(index));
        const int32_t at = element ? index : GetCount();
        if (!StoreNative(at, Plist::Array())) return nullptr;
        return new CPListArray(ref_.Child(at));
    }
    CFTypeRef element = CFElement(index);
    if (CFIsKind(element, cfapi::CFArrayGetTypeID()))
        return new CPListArray(static_cast<CFMutableArrayRef>(const_cast<void*>(element)), false);
    CFMutableArrayRef created = CFNewArray();
    if (!created) return nullptr;
    if (IsValidIndex(index)) {
        const void* values[1] = {created};
        cfapi::CFArrayReplaceValues(array_, CFRange{index, 1}, values, 1);
    } else {
        cfapi::CFArrayAppendValue(array_, created);
    }
    return new CPListArray(created, true);
}

CPListDictionary* CPListArray::SetDictionary(int32_t index) {
    if (!IsValid()) return nullptr;
    if (native_) {
        boost::any* element = NativeElement(index);
        if (element && element->type() == typeid(Plist::Dictionary)) return new CPListDictionary(ref_.Child(index));
        const int32_t at = element ? index : GetCount();
        if (!StoreNative(at, Plist::Dictionary())) return nullptr;
        return new CPListDictionary(ref_.Child(at));
    }
    CFTypeRef element = CFElement(index);
    if (CFIsKind(element, cfapi::CFDictionaryGetTypeID()))
        return new CPListDictionary(static_cast<CFMutableDictionaryRef>(const_cast<void*>(element)), false);
    CFMutableDictionaryRef created = CFNewDictionary();
    if (!created) return nullptr;
    if (IsValidIndex(index)) {
        const void* values[1] = {created};
        cfapi::CFArrayReplaceValues(array_, CFRange{index, 1}, values, 1);
    } else {
        cfapi::CFArrayAppendValue(array_, created);
    }
    return new CPListDictionary(created, true);
}

bool CPListArray::SetBool(int32_t index, bool value) {
    if (native_) return StoreNative(index, value);
    if (!array_) return false;
    CFBooleanRef object = value ? CFTable().booleanTrue : CFTable().booleanFalse;
    if (!object) return false;
    if (IsValidIndex(index)) {
        const void* values[1] = {object};
        cfapi::CFArrayReplaceValues(array_, CFRange{index, 1}, values, 1);
    } else {
        cfapi::CFArrayAppendValue(array_, object);
    }
    return true;
}

bool CPListArray::SetData(int32_t index, const std::string& bytes) {
    if (native_) return StoreNative(index, Plist::Data(bytes.begin(), bytes.end()));
    return array_ && StoreCF(index, CFMakeData(bytes));
}

bool CPListArray::SetDate(int32_t index, const std::string& text) {
    if (native_) {
        boost::any date;
        return NativeMakeDate(text, date) && StoreNative(index, std::move(date));
    }
    return array_ && StoreCF(index, CFMakeDate(text));
}

bool CPListArray::SetCurrentDate(int32_t index) {
    if (native_) return StoreNative(index, NativeCurrentDate());
    return array_ && StoreCF(index, CFMakeCurrentDate());
}

bool CPListArray::SetDouble(int32_t index, double value) { return SetNumber(index, kCFNumberDoubleType, value); }
bool CPListArray::SetFloat(int32_t index, float value) { return SetNumber(index, kCFNumberFloatType, value); }
bool CPListArray::SetInt8(int32_t index, int8_t value) { return SetNumber(index, kCFNumberCharType, value); }
bool CPListArray::SetInt16(int32_t index, int16_t value) { return SetNumber(index, kCFNumberShortType, value); }
bool CPListArray::SetInt(int32_t index, int32_t value) { return SetNumber(index, kCFNumberIntType, value); }
bool CPListArray::SetLong(int32_t index, long value) { return SetNumber(index, kCFNumberLongType, value); }
bool CPListArray::SetInt64(int32_t index, int64_t value) { return SetNumber(index, kCFNumberLongLongType, value); }

bool CPListArray::SetString(int32_t index, const std::string& text) {
    if (native_) return StoreNative(index, text);
    return array_ && StoreCF(index, CFMakeString(text));
}
