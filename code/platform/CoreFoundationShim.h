// What the property-list wrappers need of the platform to use Apple's
// CoreFoundation library at run time: the few CoreFoundation types and constants
// they call with, and the finding, loading and symbol lookup of the library.
//
// On the field platform the library ships with Apple's support packages; on this
// one it does not exist, so LocateCoreFoundation reports that it is not found and
// nothing is ever loaded.
#pragma once

#include <cstdint>
#include <string>

// ---- CoreFoundation's calling types (references are opaque pointers) ----
using CFTypeRef = const void*;
using CFIndex = int32_t;  // a 32-bit signed count on the field platform
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using CFHashCode = unsigned long;
using Boolean = unsigned char;
using UInt8 = uint8_t;
using CFStringEncoding = uint32_t;
using CFAbsoluteTime = double;
using CFTimeInterval = double;

struct CFOpaqueAllocator;
struct CFOpaqueString;
struct CFOpaqueArray;
struct CFOpaqueDictionary;
struct CFOpaqueBoolean;
struct CFOpaqueNumber;
struct CFOpaqueData;
struct CFOpaqueDate;
struct CFOpaqueDateFormatter;
struct CFOpaqueTimeZone;
struct CFOpaqueLocale;
struct CFOpaqueURL;
struct CFOpaqueReadStream;
struct CFOpaqueWriteStream;
struct CFOpaqueError;
struct CFOpaqueKeyedArchiverUID;

using CFAllocatorRef = const CFOpaqueAllocator*;
using CFStringRef = const CFOpaqueString*;
using CFArrayRef = const CFOpaqueArray*;
using CFMutableArrayRef = CFOpaqueArray*;
using CFDictionaryRef = const CFOpaqueDictionary*;
using CFMutableDictionaryRef = CFOpaqueDictionary*;
using CFBooleanRef = const CFOpaqueBoolean*;
using CFNumberRef = const CFOpaqueNumber*;
using CFDataRef = const CFOpaqueData*;
using CFDateRef = const CFOpaqueDate*;
using CFDateFormatterRef = CFOpaqueDateFormatter*;
using CFTimeZoneRef = const CFOpaqueTimeZone*;
using CFLocaleRef = const CFOpaqueLocale*;
using CFURLRef = const CFOpaqueURL*;
using CFReadStreamRef = CFOpaqueReadStream*;
using CFWriteStreamRef = CFOpaqueWriteStream*;
using CFErrorRef = CFOpaqueError*;
using CFKeyedArchiverUIDRef = const CFOpaqueKeyedArchiverUID*;
using CFPropertyListRef = CFTypeRef;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

struct CFGregorianDate {
    int32_t year;
    int8_t month;
    int8_t day;
    int8_t hour;
    int8_t minute;
    double second;
};

struct CFArrayCallBacks {
    CFIndex version;
    const void* (*retain)(CFAllocatorRef allocator, const void* value);
    void (*release)(CFAllocatorRef allocator, const void* value);
    CFStringRef (*copyDescription)(const void* value);
    Boolean (*equal)(const void* value1, const void* value2);
};

struct CFDictionaryKeyCallBacks {
    CFIndex version;
    const void* (*retain)(CFAllocatorRef allocator, const void* value);
    void (*release)(CFAllocatorRef allocator, const void* value);
    CFStringRef (*copyDescription)(const void* value);
    Boolean (*equal)(const void* value1, const void* value2);
    CFHashCode (*hash)(const void* value);
};

struct CFDictionaryValueCallBacks {
    CFIndex version;
    const void* (*retain)(CFAllocatorRef allocator, const void* value);
    void (*release)(CFAllocatorRef allocator, const void* value);
    CFStringRef (*copyDescription)(const void* value);
    Boolean (*equal)(const void* value1, const void* value2);
};

// The constants the wrappers pass.
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFIndex kCFURLPOSIXPathStyle = 0;
constexpr CFIndex kCFURLWindowsPathStyle = 2;
constexpr CFIndex kCFStreamStatusOpen = 2;
constexpr CFOptionFlags kCFPropertyListImmutable = 0;
constexpr CFIndex kCFPropertyListXMLFormat_v1_0 = 100;
constexpr CFIndex kCFPropertyListBinaryFormat_v1_0 = 200;
constexpr CFIndex kCFNumberCharType = 7;
constexpr CFIndex kCFNumberShortType = 8;
constexpr CFIndex kCFNumberIntType = 9;
constexpr CFIndex kCFNumberLongType = 10;
constexpr CFIndex kCFNumberLongLongType = 11;
constexpr CFIndex kCFNumberFloatType = 12;
constexpr CFIndex kCFNumberDoubleType = 13;
constexpr CFIndex kCFDateFormatterFullStyle = 4;

namespace CoreFoundationShim {

// The full path of the CoreFoundation library when this machine has one, else
// empty. Only folders that need an administrator to change are considered.
std::string LocateCoreFoundation();

// Loads the library at `path` so that the libraries beside it are found first.
// Returns the module handle, or null.
void* LoadModule(const std::string& path);

// The address of an exported function or data symbol, or null.
void* FindSymbol(void* module, const char* name);

}  // namespace CoreFoundationShim
