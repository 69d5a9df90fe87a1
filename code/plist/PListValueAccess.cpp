// Element conversions of the property-list wrappers, for both backings.
#include "plist/PListValueAccess.h"

#include "common/FileUtils.h"
#include "plist/PlistInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace plistaccess {

// ---- native backing ----

NativeRef::NativeRef(boost::any rootValue) : root_(std::make_shared<NativeRoot>()) {
    // Copies of this reference share the one tree through the shared pointer, so a change made
    // through one is seen by the others. The path starts empty, which names the root itself.
    root_->value = std::move(rootValue);
}

// Walks from the root one step at a time. The pointer form of any_cast gives null for another
// type, so a step through a replaced container ends the walk. For the path key "a", index 2, the
// root must be a dictionary, its "a" an array, and that array at least three long. The result
// points into the tree, so use it before the tree is changed and don't keep it.
boost::any* NativeRef::Resolve() const {
    if (!root_) return nullptr;
    boost::any* node = &root_->value;
    for (const Step& step : path_) {
        if (step.byKey) {
            auto* dict = boost::any_cast<Plist::Dictionary>(node);
            if (!dict) return nullptr;
            auto found = dict->find(step.key);
            if (found == dict->end()) return nullptr;
            node = &found->second;
        } else {
            auto* array = boost::any_cast<Plist::Array>(node);
            // A negative index is refused before the cast to size_t, which would turn it into a
            // huge number.
            if (!array || step.index < 0 || static_cast<size_t>(step.index) >= array->size()) return nullptr;
            node = &(*array)[static_cast<size_t>(step.index)];
        }
    }
    return node;
}

// Nothing is looked up here: the child shares the root and has a path one step longer. A missing
// key shows only when Resolve gives null.
NativeRef NativeRef::Child(const std::string& key) const {
    NativeRef child = *this;
    Step step;
    step.key = key;
    step.byKey = true;
    child.path_.push_back(std::move(step));
    return child;
}

// `byKey` keeps its default of false, which sends Resolve down the array branch for this step.
NativeRef NativeRef::Child(int32_t index) const {
    NativeRef child = *this;
    Step step;
    step.index = index;
    child.path_.push_back(std::move(step));
    return child;
}

// Gives up this reference's share only; the tree lives on while another reference holds it.
void NativeRef::Reset() {
    root_.reset();
    path_.clear();
}

namespace {

// Seconds east of UTC of the machine's time zone at `seconds`.
bool LocalOffset(int64_t seconds, long& offset) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &when) != 0) return false;
    std::tm utc{};
    if (gmtime_s(&utc, &when) != 0) return false;
    // Both broken-down times are read as if they were UTC, so their difference is the offset. At
    // 12:00 UTC in a zone two hours ahead, 14:00 minus 12:00 gives 7200.
    offset = static_cast<long>(_mkgmtime(&local) - _mkgmtime(&utc));
#else
    if (!localtime_r(&when, &local)) return false;
    offset = local.tm_gmtoff;
#endif
    return true;
}

// The caller must make sure that `at + count` lies within the text. Signs and spaces are refused,
// and `out` is written only when the whole field is digits.
bool ReadDigits(const std::string& text, size_t at, size_t count, int& out) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

// Only a held bool counts: an integer 1 is refused. On failure `out` keeps its old value, unlike
// the text getters below, which clear it first.
bool NativeGetBool(const boost::any* value, bool& out) {
    const bool* held = boost::any_cast<bool>(value);
    if (!held) return false;
    out = *held;
    return true;
}

// An element counts as a UID by being held as uint64_t; ordinary integers are held as int64_t and
// are refused here. Only the low 32 bits are kept, so 4294967297 gives 1.
bool NativeGetUID(const boost::any* value, uint32_t& out) {
    const uint64_t* held = boost::any_cast<uint64_t>(value);
    if (!held) return false;
    out = static_cast<uint32_t>(*held);
    return true;
}

bool NativeGetString(const boost::any* value, std::string& out) {
    out.clear();
    const std::string* held = boost::any_cast<std::string>(value);
    if (!held) return false;
    out = *held;
    return true;
}

bool NativeGetData(const boost::any* value, std::string& out) {
    out.clear();
    const Plist::Data* held = boost::any_cast<Plist::Data>(value);
    if (!held) return false;
    out.assign(held->begin(), held->end());
    return true;
}

bool NativeGetDate(const boost::any* value, std::string& out) {
    out.clear();
    const Plist::Date* held = boost::any_cast<Plist::Date>(value);
    if (!held) return false;
    long offset = 0;
    // The offset is taken at the stored instant, not at the present one, so a summer date read in
    // winter still shows summer time.
    if (!LocalOffset(held->unixSeconds(), offset)) return false;
    // The UTC text of the shifted instant is the local wall-clock text.
    const std::string iso = Plist::Date::FromUnixSeconds(held->unixSeconds() + offset).isoText();
    const size_t t = iso.find('T');
    // Eight characters must follow the 'T'. In "2024-01-02T03:04:05Z" it is at 10 and the size is
    // 20, at least the 19 needed, which gives "2024-01-02 03:04:05".
    if (t == std::string::npos || iso.size() < t + 9) return false;
    out = iso.substr(0, t) + " " + iso.substr(t + 1, 8);
    return true;
}

bool NativeGetInteger(const boost::any* value, int64_t& out) {
    if (!value) return false;
    if (const int64_t* held = boost::any_cast<int64_t>(value)) {
        out = *held;
        return true;
    }
    double real = 0.0;
    if (const double* held = boost::any_cast<double>(value)) {
        real = *held;
    } else if (const float* held = boost::any_cast<float>(value)) {
        real = *held;
    } else {
        // Types other than int64_t, double and float are left to HeldInteger, whose answer decides
        // whether the element is a number at all.
        return Plist::detail::HeldInteger(*value, out);
    }
    // Casting a NaN or an out-of-range real to an integer is undefined in C++, so those cases are
    // settled first. The upper bound rounds to 2^63 as a double, the first value that does not
    // fit, hence `>=`. So 1e300 gives the maximum, and -2.7 is cut to -2.
    if (std::isnan(real)) {
        out = 0;
    } else if (real >= 9223372036854775807.0) {
        out = std::numeric_limits<int64_t>::max();
    } else if (real <= -9223372036854775808.0) {
        out = std::numeric_limits<int64_t>::min();
    } else {
        out = static_cast<int64_t>(real);
    }
    return true;
}

bool NativeGetReal(const boost::any* value, double& out) {
    if (!value) return false;
    if (const double* held = boost::any_cast<double>(value)) {
        out = *held;
        return true;
    }
    if (const float* held = boost::any_cast<float>(value)) {
        out = *held;
        return true;
    }
    int64_t integer = 0;
    if (!Plist::detail::HeldInteger(*value, integer)) return false;
    // Integers beyond 2^53 in size may be rounded, since a double cannot hold each of them
    // exactly.
    out = static_cast<double>(integer);
    return true;
}

// The length is tested first, which keeps the fixed positions read afterwards within the text.
// `out` is set only on success.
bool NativeMakeDate(const std::string& text, boost::any& out) {
    // yyyy-MM-dd HH:mm:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day) ||
        !ReadDigits(text, 11, 2, hour) || !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
        return false;
    // ReadDigits cannot give a negative number, so hour, minute and second need only an upper
    // bound.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    const int64_t wall = Plist::Date(month, day, year, hour, minute, second, true).unixSeconds();
    // The offset at the wall-clock time read as UTC, corrected once for the
    // offset at the instant it gives.
    long offset = 0;
    if (!LocalOffset(wall, offset)) return false;
    long corrected = offset;
    // The first offset can be wrong near a clock change. Say a zone goes from +1 to +2 hours at
    // 01:00 UTC and the text says 01:30 that day. Read as UTC, 01:30 gives +2, which leads to
    // 23:30 the day before; there the offset is +1, so the stored instant is 00:30 UTC.
    if (!LocalOffset(wall - offset, corrected)) return false;
    out = Plist::Date::FromUnixSeconds(wall - corrected);
    return true;
}

boost::any NativeCurrentDate() {
    const Plist::Date now;
    long offset = 0;
    // Without an offset the plain UTC time is used, because this function has no way to report
    // failure. Otherwise, at 12:00 UTC in a zone two hours ahead, the date made says 14:00 UTC.
    if (!LocalOffset(now.unixSeconds(), offset)) offset = 0;
    return Plist::Date::FromUnixSeconds(now.unixSeconds() + offset);
}

int32_t NativeToBuffer(const boost::any& root, bool binary, char*& buffer) {
    std::vector<char> bytes;
    try {
        if (binary) {
            Plist::writePlistBinary(bytes, root);
        } else {
            Plist::writeXmlPlist(bytes, root);
        }
    } catch (const std::exception&) {
        return 0;
    }
    // Stopping one short of the 32-bit maximum leaves room for the terminating byte as well as the
    // returned count.
    if (bytes.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    // The buffer comes from malloc because it is released with std::free, as WriteSerialized does.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!copy) return 0;
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    buffer = copy;
    return static_cast<int32_t>(bytes.size());
}

bool NativeParse(const void* bytes, int32_t length, boost::any& out) {
    if (!bytes || length <= 0) return false;
    try {
        Plist::readPlist(static_cast<const char*>(bytes), length, out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool NativeLoadFile(const std::string& path, boost::any& out) {
    if (path.empty()) return false;
    try {
        // u8path reads the path as UTF-8 on Windows too, where a narrow string would be taken in
        // the local code page. Binary mode prevents newline translation, which would corrupt a
        // binary list.
        std::ifstream file(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
        if (!file.is_open()) return false;
        Plist::readPlist(file, out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- CoreFoundation backing ----

bool CFIsKind(CFTypeRef value, CFTypeID kind) {
    // The order matters: CFGetTypeID must not be given null, nor be called before the library is
    // loaded.
    return value && CFTable().loaded && cfapi::CFGetTypeID(value) == kind;
}

bool CFGetBool(CFTypeRef value, bool& out) {
    if (!CFIsKind(value, cfapi::CFBooleanGetTypeID())) return false;
    out = cfapi::CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
    return true;
}

// `kind` must describe the very type `out` points to, since the void pointer hides any mismatch
// and a wider kind would write past the variable.
bool CFGetNumber(CFTypeRef value, CFIndex kind, void* out) {
    if (!CFIsKind(value, cfapi::CFNumberGetTypeID())) return false;
    // A lossy conversion still stores the converted value, which is what is wanted.
    cfapi::CFNumberGetValue(static_cast<CFNumberRef>(value), kind, out);
    return true;
}

bool CFGetUID(CFTypeRef value, uint32_t& out) {
    if (!CFIsKind(value, cfapi::CFKeyedArchiverUIDGetTypeID())) return false;
    out = cfapi::CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(value));
    return true;
}

bool CFGetString(CFTypeRef value, std::string& out) {
    out.clear();
    if (!CFIsKind(value, cfapi::CFStringGetTypeID())) return false;
    const auto text = static_cast<CFStringRef>(value);
    const CFIndex units = cfapi::CFStringGetLength(text);
    // The length counts UTF-16 units, and none needs more than four bytes of UTF-8. Five units
    // therefore reserve 21 bytes with the terminator. The sum is done in 64 bits so that it cannot
    // overflow where CFIndex is 32 bits wide.
    const uint64_t size = uint64_t{4} * static_cast<uint64_t>(units < 0 ? 0 : units) + 1;
    if (size > static_cast<uint64_t>(std::numeric_limits<CFIndex>::max())) return false;
    std::string buffer(static_cast<size_t>(size), '\0');
    cfapi::CFStringGetCString(text, &buffer[0], static_cast<CFIndex>(size), kCFStringEncodingUTF8);
    // Cuts off the unused zero padding by searching from the end: "ab" in its 9-byte buffer has
    // its last non-zero byte at 1, so two bytes are kept. An empty string leaves only zeros and is
    // still a success.
    const size_t end = buffer.find_last_not_of('\0');
    out = end == std::string::npos ? std::string() : buffer.substr(0, end + 1);
    return true;
}

bool CFGetData(CFTypeRef value, std::string& out) {
    out.clear();
    if (!CFIsKind(value, cfapi::CFDataGetTypeID())) return false;
    const auto data = static_cast<CFDataRef>(value);
    const CFIndex length = cfapi::CFDataGetLength(data);
    // Empty data is a success with an empty result; only a value of another kind fails.
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        cfapi::CFDataGetBytes(data, CFRange{0, length}, reinterpret_cast<UInt8*>(&out[0]));
    }
    return true;
}

namespace {

// A formatter of "yyyy-MM-dd HH:mm:ss" in the default time zone; release it.
CFDateFormatterRef NewDateFormatter() {
    CFDateFormatterRef formatter =
        cfapi::CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterFullStyle, kCFDateFormatterFullStyle);
    if (!formatter) return nullptr;
    CFStringRef format = cfapi::CFStringCreateWithCString(nullptr, "yyyy-MM-dd HH:mm:ss", kCFStringEncodingUTF8);
    if (format) {
        // The pattern replaces the full styles given at creation. The formatter does not need our
        // reference to it afterwards, so that is released at once.
        cfapi::CFDateFormatterSetFormat(formatter, format);
        cfapi::CFRelease(format);
    }
    return formatter;
}

}  // namespace

bool CFGetDate(CFTypeRef value, std::string& out) {
    out.clear();
    if (!CFIsKind(value, cfapi::CFDateGetTypeID())) return false;
    CFDateFormatterRef formatter = NewDateFormatter();
    if (!formatter) return false;
    CFStringRef text = cfapi::CFDateFormatterCreateStringWithDate(nullptr, formatter, static_cast<CFDateRef>(value));
    // Released before the result is tested, so that the failure path does not leak it.
    cfapi::CFRelease(formatter);
    if (!text) return false;
    const bool ok = CFGetString(text, out);
    cfapi::CFRelease(text);
    return ok;
}

CFStringRef CFMakeString(const std::string& text) {
    // CFIndex can be narrower than size_t, so a length that would not survive the cast is refused.
    if (text.size() > static_cast<size_t>(std::numeric_limits<CFIndex>::max())) return nullptr;
    return cfapi::CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                          static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, 0);
}

CFTypeRef CFMakeNumber(CFIndex kind, const void* value) { return cfapi::CFNumberCreate(nullptr, kind, value); }

CFTypeRef CFMakeData(const std::string& bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<CFIndex>::max())) return nullptr;
    return cfapi::CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                               static_cast<CFIndex>(bytes.size()));
}

CFTypeRef CFMakeDate(const std::string& text) {
    CFDateFormatterRef formatter = NewDateFormatter();
    if (!formatter) return nullptr;
    CFStringRef string = CFMakeString(text);
    CFAbsoluteTime at = 0.0;
    // A null string skips the parse, and the release after it is guarded too because CFRelease
    // must not be given null.
    const bool parsed = string && cfapi::CFDateFormatterGetAbsoluteTimeFromString(formatter, string, nullptr, &at);
    if (string) cfapi::CFRelease(string);
    cfapi::CFRelease(formatter);
    return parsed ? cfapi::CFDateCreate(nullptr, at) : nullptr;
}

CFTypeRef CFMakeCurrentDate() {
    const CFAbsoluteTime now = cfapi::CFAbsoluteTimeGetCurrent();
    CFTimeZoneRef zone = cfapi::CFTimeZoneCopySystem();
    const CFGregorianDate fields = cfapi::CFAbsoluteTimeGetGregorianDate(now, zone);
    if (zone) cfapi::CFRelease(zone);
    // The fields were split in the system zone but are joined with no zone, which means GMT. The
    // local clock reading is thus stored as if it were UTC, matching NativeCurrentDate.
    return cfapi::CFDateCreate(nullptr, cfapi::CFGregorianDateGetAbsoluteTime(fields, nullptr));
}

CFMutableArrayRef CFNewArray() {
    // A capacity of 0 sets no limit. These callbacks make the array retain its elements, which is
    // why StoreCF can release its own reference once a value is placed.
    return cfapi::CFArrayCreateMutable(nullptr, 0, &CFTable().typeArrayCallBacks);
}

CFMutableDictionaryRef CFNewDictionary() {
    return cfapi::CFDictionaryCreateMutable(nullptr, 0, &CFTable().typeDictionaryKeyCallBacks,
                                            &CFTable().typeDictionaryValueCallBacks);
}

// Writes the list to a stream in memory, then copies the collected bytes to a malloc buffer that
// the caller frees. `buffer` and `length` are set together, so if no copy is made the result is 0
// and `buffer` is untouched.
int32_t CFToBuffer(CFPropertyListRef list, CFIndex format, char*& buffer) {
    if (!list) return 0;
    CFWriteStreamRef stream = cfapi::CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr);
    if (!stream || !cfapi::CFWriteStreamOpen(stream) || cfapi::CFWriteStreamGetStatus(stream) != kCFStreamStatusOpen) {
        std::printf("CFWriteStreamOpen error\n");
        if (stream) cfapi::CFRelease(stream);
        return 0;
    }
    cfapi::CFPropertyListWriteToStream(list, stream, format, nullptr);
    int32_t length = 0;
    // A Copy function hands over a reference, so `written` has to be released once its bytes are
    // copied out.
    CFTypeRef written = cfapi::CFWriteStreamCopyProperty(stream, CFTable().streamPropertyDataWritten);
    if (written) {
        const auto data = static_cast<CFDataRef>(written);
        const CFIndex size = cfapi::CFDataGetLength(data);
        const UInt8* bytes = cfapi::CFDataGetBytePtr(data);
        char* copy = size >= 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1)) : nullptr;
        if (copy) {
            if (size > 0 && bytes) std::memcpy(copy, bytes, static_cast<size_t>(size));
            copy[size] = '\0';
            buffer = copy;
            length = size;
        }
        cfapi::CFRelease(written);
    }
    cfapi::CFWriteStreamClose(stream);
    cfapi::CFRelease(stream);
    return length;
}

// CFParse gives immutable lists; AdoptCF runs them through this copy before a wrapper edits them,
// and then releases the original.
CFTypeRef CFMutableDeepCopy(CFPropertyListRef list) {
    // Nested containers must be mutable too: the wrappers handed out for them
    // may be written to.
    constexpr CFOptionFlags kMutableContainers = 1;
    return list ? cfapi::CFPropertyListCreateDeepCopy(nullptr, list, kMutableContainers) : nullptr;
}

CFPropertyListRef CFParse(const void* bytes, int32_t length, bool xmlOnly) {
    if (!bytes || length <= 0 || !CFTable().loaded) return nullptr;
    CFDataRef data = cfapi::CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), length);
    if (!data) return nullptr;
    // Both calls make an immutable list. The first accepts XML only, the second detects the format
    // itself.
    CFPropertyListRef list =
        xmlOnly ? cfapi::CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr)
                : cfapi::CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    cfapi::CFRelease(data);
    return list;
}


// ---- what both wrappers do alike ----

bool ResolveNativeBacking(PlistBacking requested) {
    // Loading is attempted whatever was requested. Only the automatic choice depends on the
    // outcome: an explicit request for CoreFoundation stays with it even when it is missing.
    const bool loaded = EnsureCoreFoundation();
    if (requested == PlistBacking::kAutomatic) return !loaded;
    return requested == PlistBacking::kNative;
}

int32_t ClampCount(size_t size) {
    // A size of 3000000000 gives 2147483647 instead of wrapping to a negative count.
    return static_cast<int32_t>(std::min<size_t>(size, std::numeric_limits<int32_t>::max()));
}

// Takes over `buffer` and frees it on both paths, so the caller must not use it afterwards. It has
// to come from malloc or be null, which std::free accepts.
bool WriteSerialized(const std::string& path, char* buffer, int32_t length) {
    if (length <= 0 || !buffer) {
        std::free(buffer);
        return false;
    }
    const bool written = WriteOutputFile(path, buffer, static_cast<size_t>(length));
    std::free(buffer);
    return written;
}

}  // namespace plistaccess
