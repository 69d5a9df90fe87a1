/*
 * Gives one index-addressed array interface over two stores: a CoreFoundation array in container_,
 * or a native tree reached through ref_. native_ chooses between them and is settled during
 * construction, because counts, index checks and element lookups all branch on it. The typed
 * getters and setters, loading and serializing go to WrapperOps, which receives the wrapper plus
 * the reader, maker or number type that fits the value. An index out of range makes a lookup fail,
 * but tells the storing helpers to append.
 */
#include "plist/CPListArray.h"

#include <cstdlib>
#include <limits>

#include "plist/CPListDictionary.h"

using namespace plistaccess;

// native_ keeps its default of false, so the wrapper works on container_. ResolveNativeBacking is
// not consulted on this path, so CoreFoundation is asked for here.
CPListArray::CPListArray(CFMutableArrayRef array, bool owned) : owned_(owned), container_(array) {
    EnsureCoreFoundation();
}

CPListArray::CPListArray(const std::string& path, PlistBacking backing) { InitFromPath(path, backing); }

CPListArray::CPListArray(const std::u16string& path, PlistBacking backing) {
    InitFromPath(WideToUtf8(path), backing);
}

CPListArray::CPListArray(NativeRef ref) : native_(true), ref_(std::move(ref)) {}

// The outcome of the load is not passed on, so code that builds an array from a path checks
// IsValid afterwards. A failed load does not fall through to MakeEmpty, unlike in
// CPListDictionary, where it yields an empty container.
void CPListArray::InitFromPath(const std::string& path, PlistBacking backing) {
    native_ = ResolveNativeBacking(backing);
    if (!path.empty()) {
        LoadFromFile(path);
        return;
    }
    WrapperOps::MakeEmpty(*this);
}

CPListArray::~CPListArray() { Clear(); }

bool CPListArray::IsValid() const { return native_ ? ref_.Array() != nullptr : container_ != nullptr; }

int32_t CPListArray::GetCount() const {
    if (native_) {
        const Plist::Array* array = ref_.Array();
        // size() is a size_t while counts and indexes here are int32_t, hence the clamp.
        return array ? ClampCount(array->size()) : 0;
    }
    return container_ ? cfapi::CFArrayGetCount(container_) : 0;
}

// GetCount gives 0 when nothing is held, so a true result also proves that the active backing has
// a container. With three elements, 0 to 2 pass while -1 and 3 fail.
bool CPListArray::IsValidIndex(int32_t index) const { return index >= 0 && index < GetCount(); }

bool CPListArray::RemoveAt(int32_t index) {
    if (!IsValidIndex(index)) return false;
    if (native_) {
        // No null check is needed after IsValidIndex. Later elements move down by one: removing
        // index 1 from three leaves the former index 2 at 1, so a loop that removes several should
        // run from the end.
        Plist::Array* array = ref_.Array();
        array->erase(array->begin() + index);
    } else {
        cfapi::CFArrayRemoveValueAtIndex(container_, index);
    }
    return true;
}

void CPListArray::Clear() { WrapperOps::Clear(*this); }

bool CPListArray::LoadFromFile(const std::string& path) { return WrapperOps::LoadFromFile(*this, path); }

bool CPListArray::Save(const std::string& path) const { return WrapperOps::Save(*this, path); }

bool CPListArray::SaveAs(const std::string& path, bool binary) const {
    // Starts as null so that WriteSerialized gets a defined pointer even if serializing fails and
    // the length is 0.
    char* buffer = nullptr;
    const int32_t length = binary ? ToBinaryData(buffer) : ToXmlData(buffer);
    return WriteSerialized(path, buffer, length);
}

int32_t CPListArray::ToBinaryData(char*& buffer) const { return WrapperOps::ToBuffer(*this, true, buffer); }

int32_t CPListArray::ToXmlData(char*& buffer) const { return WrapperOps::ToBuffer(*this, false, buffer); }

bool CPListArray::LoadFromData(const void* bytes, int32_t length) {
    return WrapperOps::LoadFromData(*this, bytes, length, false);
}

bool CPListArray::LoadFromXmlData(const void* bytes, int32_t length) {
    return WrapperOps::LoadFromData(*this, bytes, length, true);
}

// The result is borrowed from the array, following CoreFoundation's Get rule: the caller must not
// release it, and must retain it to keep it past a change to the array.
CFTypeRef CPListArray::CFElement(int32_t index) const {
    if (native_ || !container_ || !IsValidIndex(index)) return nullptr;
    return cfapi::CFArrayGetValueAtIndex(container_, index);
}

// Although the method is const, the pointer leads to the stored element itself, so writing through
// it changes the list. It must not be kept across a removal or an insertion.
boost::any* CPListArray::NativeElement(int32_t index) const {
    Plist::Array* array = native_ ? ref_.Array() : nullptr;
    if (!array || index < 0 || static_cast<size_t>(index) >= array->size()) return nullptr;
    return &(*array)[static_cast<size_t>(index)];
}

// Requires a non-null container_. An index of 7 in a three-element array is not an error: the
// value is appended and lands at index 3.
bool CPListArray::PlaceCF(int32_t index, CFTypeRef value) {
    if (IsValidIndex(index)) {
        const void* values[1] = {value};
        // A range of length 1 replaced by one value swaps the element in place, so the count and
        // the other indexes stay as they are.
        cfapi::CFArrayReplaceValues(container_, CFRange{index, 1}, values, 1);
    } else {
        cfapi::CFArrayAppendValue(container_, value);
    }
    return true;
}

bool CPListArray::StoreCF(int32_t index, CFTypeRef value) { return WrapperOps::StoreCF(*this, index, value); }

bool CPListArray::StoreNative(int32_t index, boost::any value) {
    Plist::Array* array = ref_.Array();
    if (!array) return false;
    if (index >= 0 && static_cast<size_t>(index) < array->size()) {
        (*array)[static_cast<size_t>(index)] = std::move(value);
    } else {
        // Indexes are int32_t, so growth stops at 2147483647 elements. Replacing an existing
        // element is still possible at that size.
        if (array->size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
        array->push_back(std::move(value));
    }
    return true;
}

CPListArray* CPListArray::GetArray(int32_t index) const { return WrapperOps::GetNested<CPListArray>(*this, index); }

CPListDictionary* CPListArray::GetDictionary(int32_t index) const {
    return WrapperOps::GetNested<CPListDictionary>(*this, index);
}

// Both readers are handed over, one per backing, and must agree on what they write to out. The
// other non-numeric getters follow the same pattern.
bool CPListArray::GetBool(int32_t index, bool& out) const {
    return WrapperOps::Get(*this, index, NativeGetBool, CFGetBool, out);
}

bool CPListArray::GetData(int32_t index, std::string& out) const {
    return WrapperOps::Get(*this, index, NativeGetData, CFGetData, out);
}

bool CPListArray::GetDate(int32_t index, std::string& out) const {
    return WrapperOps::Get(*this, index, NativeGetDate, CFGetDate, out);
}

// The CFNumber type constant has to match the C++ type of out, since CoreFoundation uses it to
// decide how many bytes to write. Change the two together, here and in the getters below.
bool CPListArray::GetDouble(int32_t index, double& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberDoubleType, out);
}
bool CPListArray::GetFloat(int32_t index, float& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberFloatType, out);
}
bool CPListArray::GetInt8(int32_t index, int8_t& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberCharType, out);
}
bool CPListArray::GetInt16(int32_t index, int16_t& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberShortType, out);
}
bool CPListArray::GetInt(int32_t index, int32_t& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberIntType, out);
}
// long is 32 bits wide on Windows and 64 on most other 64-bit systems, so the range depends on the
// platform. GetInt64 has a fixed width.
bool CPListArray::GetLong(int32_t index, long& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberLongType, out);
}
bool CPListArray::GetInt64(int32_t index, int64_t& out) const {
    return WrapperOps::GetNumber(*this, index, kCFNumberLongLongType, out);
}

bool CPListArray::GetUID(int32_t index, uint32_t& out) const {
    return WrapperOps::Get(*this, index, NativeGetUID, CFGetUID, out);
}

bool CPListArray::GetString(int32_t index, std::string& out) const {
    return WrapperOps::Get(*this, index, NativeGetString, CFGetString, out);
}

// The template argument decides which kind of container is looked for or created at the index.
CPListArray* CPListArray::SetArray(int32_t index) { return WrapperOps::SetNested<CPListArray>(*this, index); }

CPListDictionary* CPListArray::SetDictionary(int32_t index) {
    return WrapperOps::SetNested<CPListDictionary>(*this, index);
}

bool CPListArray::SetBool(int32_t index, bool value) { return WrapperOps::SetBool(*this, index, value); }

// The makers capture bytes by reference, so they have to run before this call returns. The native
// one copies the whole range, which keeps embedded zero bytes.
bool CPListArray::SetData(int32_t index, const std::string& bytes) {
    return WrapperOps::Store(
        *this, index, [&] { return Plist::Data(bytes.begin(), bytes.end()); }, [&] { return CFMakeData(bytes); });
}

bool CPListArray::SetDate(int32_t index, const std::string& text) {
    return WrapperOps::SetDate(*this, index, text);
}

bool CPListArray::SetCurrentDate(int32_t index) {
    return WrapperOps::Store(*this, index, NativeCurrentDate, CFMakeCurrentDate);
}

bool CPListArray::SetDouble(int32_t index, double value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberDoubleType, value);
}
bool CPListArray::SetFloat(int32_t index, float value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberFloatType, value);
}
bool CPListArray::SetInt8(int32_t index, int8_t value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberCharType, value);
}
bool CPListArray::SetInt16(int32_t index, int16_t value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberShortType, value);
}
bool CPListArray::SetInt(int32_t index, int32_t value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberIntType, value);
}
bool CPListArray::SetLong(int32_t index, long value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberLongType, value);
}
bool CPListArray::SetInt64(int32_t index, int64_t value) {
    return WrapperOps::SetNumber(*this, index, kCFNumberLongLongType, value);
}

// Empty text is accepted here, whereas CPListDictionary::SetString refuses it.
bool CPListArray::SetString(int32_t index, const std::string& text) {
    return WrapperOps::Store(
        *this, index, [&] { return text; }, [&] { return CFMakeString(text); });
}
