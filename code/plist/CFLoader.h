// Run-time binding to Apple's CoreFoundation library: a process-wide table of
// its entry points, filled once by the loader when the library is present, and
// the file helpers and text conversions the property-list wrappers use.
//
// The library is never linked: every call goes through the table, and every
// typed call below does nothing (and gives a null or zero result) while its
// entry is empty, so code built on it fails cleanly where CoreFoundation is
// missing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CoreFoundationShim.h"

// Every entry of the table, in load order: X(identifier, exported name).
#define FW_CF_ENTRIES(X) \
    X(CFAllocatorGetTypeID, "CFAllocatorGetTypeID") \
    X(CFAllocatorSetDefault, "CFAllocatorSetDefault") \
    X(CFAllocatorGetDefault, "CFAllocatorGetDefault") \
    X(CFAllocatorCreate, "CFAllocatorCreate") \
    X(CFAllocatorAllocate, "CFAllocatorAllocate") \
    X(CFAllocatorReallocate, "CFAllocatorReallocate") \
    X(CFAllocatorDeallocate, "CFAllocatorDeallocate") \
    X(CFAllocatorGetPreferredSizeForSize, "CFAllocatorGetPreferredSizeForSize") \
    X(CFAllocatorGetContext, "CFAllocatorGetContext") \
    X(CFGetTypeID, "CFGetTypeID") \
    X(CFCopyTypeIDDescription, "CFCopyTypeIDDescription") \
    X(CFRetain, "CFRetain") \
    X(CFRelease, "CFRelease") \
    X(CFGetRetainCount, "CFGetRetainCount") \
    X(CFMakeCollectable, "CFMakeCollectable") \
    X(CFEqual, "CFEqual") \
    X(CFHash, "CFHash") \
    X(CFCopyDescription, "CFCopyDescription") \
    X(CFGetAllocator, "CFGetAllocator") \
    X(CFReadStreamGetTypeID, "CFReadStreamGetTypeID") \
    X(CFWriteStreamGetTypeID, "CFWriteStreamGetTypeID") \
    X(CFReadStreamCreateWithBytesNoCopy, "CFReadStreamCreateWithBytesNoCopy") \
    X(CFWriteStreamCreateWithBuffer, "CFWriteStreamCreateWithBuffer") \
    X(CFWriteStreamCreateWithAllocatedBuffers, "CFWriteStreamCreateWithAllocatedBuffers") \
    X(CFReadStreamCreateWithFile, "CFReadStreamCreateWithFile") \
    X(CFWriteStreamCreateWithFile, "CFWriteStreamCreateWithFile") \
    X(CFStreamCreateBoundPair, "CFStreamCreateBoundPair") \
    X(CFStreamCreatePairWithSocket, "CFStreamCreatePairWithSocket") \
    X(CFStreamCreatePairWithSocketToHost, "CFStreamCreatePairWithSocketToHost") \
    X(CFStreamCreatePairWithPeerSocketSignature, "CFStreamCreatePairWithPeerSocketSignature") \
    X(CFReadStreamGetStatus, "CFReadStreamGetStatus") \
    X(CFWriteStreamGetStatus, "CFWriteStreamGetStatus") \
    X(CFReadStreamCopyError, "CFReadStreamCopyError") \
    X(CFWriteStreamCopyError, "CFWriteStreamCopyError") \
    X(CFReadStreamOpen, "CFReadStreamOpen") \
    X(CFWriteStreamOpen, "CFWriteStreamOpen") \
    X(CFReadStreamClose, "CFReadStreamClose") \
    X(CFWriteStreamClose, "CFWriteStreamClose") \
    X(CFReadStreamHasBytesAvailable, "CFReadStreamHasBytesAvailable") \
    X(CFReadStreamRead, "CFReadStreamRead") \
    X(CFReadStreamGetBuffer, "CFReadStreamGetBuffer") \
    X(CFWriteStreamCanAcceptBytes, "CFWriteStreamCanAcceptBytes") \
    X(CFWriteStreamWrite, "CFWriteStreamWrite") \
    X(CFReadStreamCopyProperty, "CFReadStreamCopyProperty") \
    X(CFWriteStreamCopyProperty, "CFWriteStreamCopyProperty") \
    X(CFReadStreamSetProperty, "CFReadStreamSetProperty") \
    X(CFWriteStreamSetProperty, "CFWriteStreamSetProperty") \
    X(CFReadStreamSetClient, "CFReadStreamSetClient") \
    X(CFWriteStreamSetClient, "CFWriteStreamSetClient") \
    X(CFReadStreamScheduleWithRunLoop, "CFReadStreamScheduleWithRunLoop") \
    X(CFWriteStreamScheduleWithRunLoop, "CFWriteStreamScheduleWithRunLoop") \
    X(CFReadStreamUnscheduleFromRunLoop, "CFReadStreamUnscheduleFromRunLoop") \
    X(CFWriteStreamUnscheduleFromRunLoop, "CFWriteStreamUnscheduleFromRunLoop") \
    X(CFReadStreamGetError, "CFReadStreamGetError") \
    X(CFWriteStreamGetError, "CFWriteStreamGetError") \
    X(CFPropertyListCreateFromXMLData, "CFPropertyListCreateFromXMLData") \
    X(CFPropertyListCreateXMLData, "CFPropertyListCreateXMLData") \
    X(CFPropertyListCreateDeepCopy, "CFPropertyListCreateDeepCopy") \
    X(CFPropertyListIsValid, "CFPropertyListIsValid") \
    X(CFPropertyListWriteToStream, "CFPropertyListWriteToStream") \
    X(CFPropertyListCreateFromStream, "CFPropertyListCreateFromStream") \
    X(CFURLGetTypeID, "CFURLGetTypeID") \
    X(CFURLCreateWithBytes, "CFURLCreateWithBytes") \
    X(CFURLCreateData, "CFURLCreateData") \
    X(CFURLCreateWithString, "CFURLCreateWithString") \
    X(CFURLCreateAbsoluteURLWithBytes, "CFURLCreateAbsoluteURLWithBytes") \
    X(CFURLCreateWithFileSystemPath, "CFURLCreateWithFileSystemPath") \
    X(CFURLCreateFromFileSystemRepresentation, "CFURLCreateFromFileSystemRepresentation") \
    X(CFURLCreateWithFileSystemPathRelativeToBase, "CFURLCreateWithFileSystemPathRelativeToBase") \
    X(CFURLCreateFromFileSystemRepresentationRelativeToBase, "CFURLCreateFromFileSystemRepresentationRelativeToBase") \
    X(CFURLGetFileSystemRepresentation, "CFURLGetFileSystemRepresentation") \
    X(CFURLCopyAbsoluteURL, "CFURLCopyAbsoluteURL") \
    X(CFURLGetString, "CFURLGetString") \
    X(CFURLGetBaseURL, "CFURLGetBaseURL") \
    X(CFURLCanBeDecomposed, "CFURLCanBeDecomposed") \
    X(CFURLCopyScheme, "CFURLCopyScheme") \
    X(CFURLCopyNetLocation, "CFURLCopyNetLocation") \
    X(CFURLCopyPath, "CFURLCopyPath") \
    X(CFURLCopyStrictPath, "CFURLCopyStrictPath") \
    X(CFURLCopyFileSystemPath, "CFURLCopyFileSystemPath") \
    X(CFURLHasDirectoryPath, "CFURLHasDirectoryPath") \
    X(CFURLCopyResourceSpecifier, "CFURLCopyResourceSpecifier") \
    X(CFURLCopyHostName, "CFURLCopyHostName") \
    X(CFURLGetPortNumber, "CFURLGetPortNumber") \
    X(CFURLCopyUserName, "CFURLCopyUserName") \
    X(CFURLCopyPassword, "CFURLCopyPassword") \
    X(CFURLCopyParameterString, "CFURLCopyParameterString") \
    X(CFURLCopyQueryString, "CFURLCopyQueryString") \
    X(CFURLCopyFragment, "CFURLCopyFragment") \
    X(CFURLCopyLastPathComponent, "CFURLCopyLastPathComponent") \
    X(CFURLCopyPathExtension, "CFURLCopyPathExtension") \
    X(CFURLCreateCopyAppendingPathComponent, "CFURLCreateCopyAppendingPathComponent") \
    X(CFURLCreateCopyDeletingLastPathComponent, "CFURLCreateCopyDeletingLastPathComponent") \
    X(CFURLCreateCopyAppendingPathExtension, "CFURLCreateCopyAppendingPathExtension") \
    X(CFURLCreateCopyDeletingPathExtension, "CFURLCreateCopyDeletingPathExtension") \
    X(CFURLGetBytes, "CFURLGetBytes") \
    X(CFURLGetByteRangeForComponent, "CFURLGetByteRangeForComponent") \
    X(CFURLCreateStringByReplacingPercentEscapes, "CFURLCreateStringByReplacingPercentEscapes") \
    X(CFURLCreateStringByReplacingPercentEscapesUsingEncoding, "CFURLCreateStringByReplacingPercentEscapesUsingEncoding") \
    X(CFURLCreateStringByAddingPercentEscapes, "CFURLCreateStringByAddingPercentEscapes") \
    X(CFStringGetTypeID, "CFStringGetTypeID") \
    X(CFStringCreateWithPascalString, "CFStringCreateWithPascalString") \
    X(CFStringCreateWithCString, "CFStringCreateWithCString") \
    X(CFStringCreateWithBytes, "CFStringCreateWithBytes") \
    X(CFStringCreateWithCharacters, "CFStringCreateWithCharacters") \
    X(CFStringCreateWithPascalStringNoCopy, "CFStringCreateWithPascalStringNoCopy") \
    X(CFStringCreateWithCStringNoCopy, "CFStringCreateWithCStringNoCopy") \
    X(CFStringCreateWithBytesNoCopy, "CFStringCreateWithBytesNoCopy") \
    X(CFStringCreateWithCharactersNoCopy, "CFStringCreateWithCharactersNoCopy") \
    X(CFStringCreateWithSubstring, "CFStringCreateWithSubstring") \
    X(CFStringCreateCopy, "CFStringCreateCopy") \
    X(CFStringCreateWithFormat, "CFStringCreateWithFormat") \
    X(CFStringCreateWithFormatAndArguments, "CFStringCreateWithFormatAndArguments") \
    X(CFStringCreateMutable, "CFStringCreateMutable") \
    X(CFStringCreateMutableCopy, "CFStringCreateMutableCopy") \
    X(CFStringCreateMutableWithExternalCharactersNoCopy, "CFStringCreateMutableWithExternalCharactersNoCopy") \
    X(CFStringGetLength, "CFStringGetLength") \
    X(CFStringGetCharacterAtIndex, "CFStringGetCharacterAtIndex") \
    X(CFStringGetCharacters, "CFStringGetCharacters") \
    X(CFStringGetPascalString, "CFStringGetPascalString") \
    X(CFStringGetCString, "CFStringGetCString") \
    X(CFStringGetPascalStringPtr, "CFStringGetPascalStringPtr") \
    X(CFStringGetCStringPtr, "CFStringGetCStringPtr") \
    X(CFStringGetCharactersPtr, "CFStringGetCharactersPtr") \
    X(CFStringGetBytes, "CFStringGetBytes") \
    X(CFStringCreateFromExternalRepresentation, "CFStringCreateFromExternalRepresentation") \
    X(CFStringCreateExternalRepresentation, "CFStringCreateExternalRepresentation") \
    X(CFStringGetSmallestEncoding, "CFStringGetSmallestEncoding") \
    X(CFStringGetFastestEncoding, "CFStringGetFastestEncoding") \
    X(CFStringGetSystemEncoding, "CFStringGetSystemEncoding") \
    X(CFStringGetMaximumSizeForEncoding, "CFStringGetMaximumSizeForEncoding") \
    X(CFStringGetFileSystemRepresentation, "CFStringGetFileSystemRepresentation") \
    X(CFStringGetMaximumSizeOfFileSystemRepresentation, "CFStringGetMaximumSizeOfFileSystemRepresentation") \
    X(CFStringCreateWithFileSystemRepresentation, "CFStringCreateWithFileSystemRepresentation") \
    X(CFStringCompareWithOptions, "CFStringCompareWithOptions") \
    X(CFStringCompare, "CFStringCompare") \
    X(CFStringFindWithOptions, "CFStringFindWithOptions") \
    X(CFStringCreateArrayWithFindResults, "CFStringCreateArrayWithFindResults") \
    X(CFStringFind, "CFStringFind") \
    X(CFStringHasPrefix, "CFStringHasPrefix") \
    X(CFStringHasSuffix, "CFStringHasSuffix") \
    X(CFStringGetRangeOfComposedCharactersAtIndex, "CFStringGetRangeOfComposedCharactersAtIndex") \
    X(CFStringFindCharacterFromSet, "CFStringFindCharacterFromSet") \
    X(CFStringGetLineBounds, "CFStringGetLineBounds") \
    X(CFStringGetParagraphBounds, "CFStringGetParagraphBounds") \
    X(CFStringCreateByCombiningStrings, "CFStringCreateByCombiningStrings") \
    X(CFStringCreateArrayBySeparatingStrings, "CFStringCreateArrayBySeparatingStrings") \
    X(CFStringGetIntValue, "CFStringGetIntValue") \
    X(CFStringGetDoubleValue, "CFStringGetDoubleValue") \
    X(CFStringAppend, "CFStringAppend") \
    X(CFStringAppendCharacters, "CFStringAppendCharacters") \
    X(CFStringAppendPascalString, "CFStringAppendPascalString") \
    X(CFStringAppendCString, "CFStringAppendCString") \
    X(CFStringAppendFormat, "CFStringAppendFormat") \
    X(CFStringAppendFormatAndArguments, "CFStringAppendFormatAndArguments") \
    X(CFStringInsert, "CFStringInsert") \
    X(CFStringDelete, "CFStringDelete") \
    X(CFStringReplace, "CFStringReplace") \
    X(CFStringReplaceAll, "CFStringReplaceAll") \
    X(CFStringFindAndReplace, "CFStringFindAndReplace") \
    X(CFStringSetExternalCharactersNoCopy, "CFStringSetExternalCharactersNoCopy") \
    X(CFStringPad, "CFStringPad") \
    X(CFStringTrim, "CFStringTrim") \
    X(CFStringTrimWhitespace, "CFStringTrimWhitespace") \
    X(CFStringLowercase, "CFStringLowercase") \
    X(CFStringUppercase, "CFStringUppercase") \
    X(CFStringCapitalize, "CFStringCapitalize") \
    X(CFStringNormalize, "CFStringNormalize") \
    X(CFStringFold, "CFStringFold") \
    X(CFStringTransform, "CFStringTransform") \
    X(CFStringIsEncodingAvailable, "CFStringIsEncodingAvailable") \
    X(CFStringGetListOfAvailableEncodings, "CFStringGetListOfAvailableEncodings") \
    X(CFStringGetNameOfEncoding, "CFStringGetNameOfEncoding") \
    X(CFStringConvertEncodingToNSStringEncoding, "CFStringConvertEncodingToNSStringEncoding") \
    X(CFStringConvertNSStringEncodingToEncoding, "CFStringConvertNSStringEncodingToEncoding") \
    X(CFStringConvertEncodingToWindowsCodepage, "CFStringConvertEncodingToWindowsCodepage") \
    X(CFStringConvertWindowsCodepageToEncoding, "CFStringConvertWindowsCodepageToEncoding") \
    X(CFStringConvertIANACharSetNameToEncoding, "CFStringConvertIANACharSetNameToEncoding") \
    X(CFStringConvertEncodingToIANACharSetName, "CFStringConvertEncodingToIANACharSetName") \
    X(CFStringGetMostCompatibleMacStringEncoding, "CFStringGetMostCompatibleMacStringEncoding") \
    X(CFStringMakeConstantString, "__CFStringMakeConstantString") \
    X(CFDictionaryGetTypeID, "CFDictionaryGetTypeID") \
    X(CFDictionaryCreate, "CFDictionaryCreate") \
    X(CFDictionaryCreateCopy, "CFDictionaryCreateCopy") \
    X(CFDictionaryCreateMutable, "CFDictionaryCreateMutable") \
    X(CFDictionaryCreateMutableCopy, "CFDictionaryCreateMutableCopy") \
    X(CFDictionaryGetCount, "CFDictionaryGetCount") \
    X(CFDictionaryGetCountOfKey, "CFDictionaryGetCountOfKey") \
    X(CFDictionaryGetCountOfValue, "CFDictionaryGetCountOfValue") \
    X(CFDictionaryContainsKey, "CFDictionaryContainsKey") \
    X(CFDictionaryContainsValue, "CFDictionaryContainsValue") \
    X(CFDictionaryGetValue, "CFDictionaryGetValue") \
    X(CFDictionaryGetValueIfPresent, "CFDictionaryGetValueIfPresent") \
    X(CFDictionaryGetKeysAndValues, "CFDictionaryGetKeysAndValues") \
    X(CFDictionaryApplyFunction, "CFDictionaryApplyFunction") \
    X(CFDictionaryAddValue, "CFDictionaryAddValue") \
    X(CFDictionarySetValue, "CFDictionarySetValue") \
    X(CFDictionaryReplaceValue, "CFDictionaryReplaceValue") \
    X(CFDictionaryRemoveValue, "CFDictionaryRemoveValue") \
    X(CFDictionaryRemoveAllValues, "CFDictionaryRemoveAllValues") \
    X(CFArrayGetTypeID, "CFArrayGetTypeID") \
    X(CFArrayCreate, "CFArrayCreate") \
    X(CFArrayCreateCopy, "CFArrayCreateCopy") \
    X(CFArrayCreateMutable, "CFArrayCreateMutable") \
    X(CFArrayCreateMutableCopy, "CFArrayCreateMutableCopy") \
    X(CFArrayGetCount, "CFArrayGetCount") \
    X(CFArrayGetCountOfValue, "CFArrayGetCountOfValue") \
    X(CFArrayContainsValue, "CFArrayContainsValue") \
    X(CFArrayGetValueAtIndex, "CFArrayGetValueAtIndex") \
    X(CFArrayGetValues, "CFArrayGetValues") \
    X(CFArrayApplyFunction, "CFArrayApplyFunction") \
    X(CFArrayGetFirstIndexOfValue, "CFArrayGetFirstIndexOfValue") \
    X(CFArrayGetLastIndexOfValue, "CFArrayGetLastIndexOfValue") \
    X(CFArrayBSearchValues, "CFArrayBSearchValues") \
    X(CFArrayAppendValue, "CFArrayAppendValue") \
    X(CFArrayInsertValueAtIndex, "CFArrayInsertValueAtIndex") \
    X(CFArraySetValueAtIndex, "CFArraySetValueAtIndex") \
    X(CFArrayRemoveValueAtIndex, "CFArrayRemoveValueAtIndex") \
    X(CFArrayRemoveAllValues, "CFArrayRemoveAllValues") \
    X(CFArrayReplaceValues, "CFArrayReplaceValues") \
    X(CFArrayExchangeValuesAtIndices, "CFArrayExchangeValuesAtIndices") \
    X(CFArraySortValues, "CFArraySortValues") \
    X(CFArrayAppendArray, "CFArrayAppendArray") \
    X(CFBooleanGetTypeID, "CFBooleanGetTypeID") \
    X(CFBooleanGetValue, "CFBooleanGetValue") \
    X(CFNumberGetTypeID, "CFNumberGetTypeID") \
    X(CFNumberCreate, "CFNumberCreate") \
    X(CFNumberGetType, "CFNumberGetType") \
    X(CFNumberGetByteSize, "CFNumberGetByteSize") \
    X(CFNumberIsFloatType, "CFNumberIsFloatType") \
    X(CFNumberGetValue, "CFNumberGetValue") \
    X(CFNumberCompare, "CFNumberCompare") \
    X(CFKeyedArchiverUIDGetTypeID, "_CFKeyedArchiverUIDGetTypeID") \
    X(CFKeyedArchiverUIDGetValue, "_CFKeyedArchiverUIDGetValue") \
    X(CFDataGetTypeID, "CFDataGetTypeID") \
    X(CFDataCreate, "CFDataCreate") \
    X(CFDataCreateWithBytesNoCopy, "CFDataCreateWithBytesNoCopy") \
    X(CFDataCreateCopy, "CFDataCreateCopy") \
    X(CFDataCreateMutable, "CFDataCreateMutable") \
    X(CFDataCreateMutableCopy, "CFDataCreateMutableCopy") \
    X(CFDataGetLength, "CFDataGetLength") \
    X(CFDataGetBytePtr, "CFDataGetBytePtr") \
    X(CFDataGetMutableBytePtr, "CFDataGetMutableBytePtr") \
    X(CFDataGetBytes, "CFDataGetBytes") \
    X(CFDataSetLength, "CFDataSetLength") \
    X(CFDataIncreaseLength, "CFDataIncreaseLength") \
    X(CFDataAppendBytes, "CFDataAppendBytes") \
    X(CFDataReplaceBytes, "CFDataReplaceBytes") \
    X(CFDataDeleteBytes, "CFDataDeleteBytes") \
    X(CFDateGetTypeID, "CFDateGetTypeID") \
    X(CFDateCreate, "CFDateCreate") \
    X(CFDateGetAbsoluteTime, "CFDateGetAbsoluteTime") \
    X(CFDateGetTimeIntervalSinceDate, "CFDateGetTimeIntervalSinceDate") \
    X(CFDateCompare, "CFDateCompare") \
    X(CFGregorianDateIsValid, "CFGregorianDateIsValid") \
    X(CFGregorianDateGetAbsoluteTime, "CFGregorianDateGetAbsoluteTime") \
    X(CFAbsoluteTimeGetGregorianDate, "CFAbsoluteTimeGetGregorianDate") \
    X(CFAbsoluteTimeAddGregorianUnits, "CFAbsoluteTimeAddGregorianUnits") \
    X(CFAbsoluteTimeGetDifferenceAsGregorianUnits, "CFAbsoluteTimeGetDifferenceAsGregorianUnits") \
    X(CFAbsoluteTimeGetDayOfWeek, "CFAbsoluteTimeGetDayOfWeek") \
    X(CFAbsoluteTimeGetDayOfYear, "CFAbsoluteTimeGetDayOfYear") \
    X(CFAbsoluteTimeGetWeekOfYear, "CFAbsoluteTimeGetWeekOfYear") \
    X(CFDateFormatterGetTypeID, "CFDateFormatterGetTypeID") \
    X(CFDateFormatterCreate, "CFDateFormatterCreate") \
    X(CFDateFormatterGetLocale, "CFDateFormatterGetLocale") \
    X(CFDateFormatterGetDateStyle, "CFDateFormatterGetDateStyle") \
    X(CFDateFormatterGetTimeStyle, "CFDateFormatterGetTimeStyle") \
    X(CFDateFormatterGetFormat, "CFDateFormatterGetFormat") \
    X(CFDateFormatterSetFormat, "CFDateFormatterSetFormat") \
    X(CFDateFormatterCreateStringWithDate, "CFDateFormatterCreateStringWithDate") \
    X(CFDateFormatterCreateStringWithAbsoluteTime, "CFDateFormatterCreateStringWithAbsoluteTime") \
    X(CFDateFormatterCreateDateFromString, "CFDateFormatterCreateDateFromString") \
    X(CFDateFormatterGetAbsoluteTimeFromString, "CFDateFormatterGetAbsoluteTimeFromString") \
    X(CFDateFormatterSetProperty, "CFDateFormatterSetProperty") \
    X(CFDateFormatterCopyProperty, "CFDateFormatterCopyProperty") \
    X(CFTimeZoneGetTypeID, "CFTimeZoneGetTypeID") \
    X(CFTimeZoneCopySystem, "CFTimeZoneCopySystem") \
    X(CFTimeZoneResetSystem, "CFTimeZoneResetSystem") \
    X(CFTimeZoneCopyDefault, "CFTimeZoneCopyDefault") \
    X(CFTimeZoneSetDefault, "CFTimeZoneSetDefault") \
    X(CFTimeZoneCopyKnownNames, "CFTimeZoneCopyKnownNames") \
    X(CFTimeZoneCopyAbbreviationDictionary, "CFTimeZoneCopyAbbreviationDictionary") \
    X(CFTimeZoneSetAbbreviationDictionary, "CFTimeZoneSetAbbreviationDictionary") \
    X(CFTimeZoneCreate, "CFTimeZoneCreate") \
    X(CFTimeZoneCreateWithTimeIntervalFromGMT, "CFTimeZoneCreateWithTimeIntervalFromGMT") \
    X(CFTimeZoneCreateWithName, "CFTimeZoneCreateWithName") \
    X(CFTimeZoneGetName, "CFTimeZoneGetName") \
    X(CFTimeZoneGetData, "CFTimeZoneGetData") \
    X(CFTimeZoneGetSecondsFromGMT, "CFTimeZoneGetSecondsFromGMT") \
    X(CFTimeZoneCopyAbbreviation, "CFTimeZoneCopyAbbreviation") \
    X(CFTimeZoneIsDaylightSavingTime, "CFTimeZoneIsDaylightSavingTime") \
    X(CFTimeZoneGetDaylightSavingTimeOffset, "CFTimeZoneGetDaylightSavingTimeOffset") \
    X(CFTimeZoneGetNextDaylightSavingTimeTransition, "CFTimeZoneGetNextDaylightSavingTimeTransition") \
    X(CFAbsoluteTimeGetCurrent, "CFAbsoluteTimeGetCurrent") \
    X(CFPropertyListCreateWithData, "CFPropertyListCreateWithData")

// Slot numbers of the function table, counted from 0 in list order: CFAllocatorGetTypeID is 0,
// CFGetTypeID is 9 and CFRelease is 12. Inserting or moving a list line renumbers everything after
// it, which is harmless as long as all users are rebuilt with this header and no number is stored.
// The enum is scoped, so CFEntry::CFRelease can share its name with the function cfapi::CFRelease,
// and turning an entry into an array index takes an explicit cast.
enum class CFEntry : int {
// Keeps the identifier and drops the exported name, so the list line for CFRelease expands to the
// single enumerator CFRelease. The loader expands the same list with a macro that keeps only the
// name, and this is what holds numbers and names in step. The two columns are not interchangeable:
// CFStringMakeConstantString is exported with two leading underscores, and the two
// CFKeyedArchiverUID entries with one. A new entry point needs one new list line, and a repeated
// identifier stops the build.
#define FW_CF_ENUM(id, name) id,
    // Each expanded line ends in a comma, so Count follows as the last enumerator and its value
    // equals the number of entries. It sizes the table's array and bounds the loader's loop. An
    // enumerator placed after it would have no slot, and one placed between the list and Count
    // would have a slot but no name, which the loader's static_assert reports.
    FW_CF_ENTRIES(FW_CF_ENUM)
#undef FW_CF_ENUM
    Count
};

// What the process knows about the loaded library. A default-constructed table is the unloaded
// state, and the loader's holder assigns one at exit to get back to it, so a new member needs a
// default that means absent. Reads take no lock. The table is filled inside the one-time
// initialisation of EnsureCoreFoundation, so a thread that has returned from that call sees the
// finished table. A thread that reads it without making that call has no such guarantee against a
// load in progress.
struct CFFunctionTable {
    // Addresses of the exported functions, indexed by CFEntry. They are held as untyped pointers
    // because the signatures differ; CFFunction puts the type back at the call. A slot is null
    // before loading, after the reset at exit, and also in a loaded table when the library lacks
    // that export. Callers therefore test the individual slot, as the cfapi wrappers do, and not
    // only the loaded flag. The addresses point into the library's module and are valid only while
    // it stays loaded.
    void* entries[static_cast<int>(CFEntry::Count)] = {};
    // Copies of the data symbols the wrappers need.
    CFBooleanRef booleanTrue = nullptr;
    // The library exports a variable that holds the reference, and the loader copies that
    // variable's content. This is thus the shared false object itself and can be handed directly
    // to calls such as CFArrayAppendValue. It belongs to the library, so nobody here releases it.
    // Null means that the library or the symbol is missing, which is different from the value
    // false; test for it before storing the reference in a container.
    CFBooleanRef booleanFalse = nullptr;
    // The whole struct is copied, so its address can be passed to CFArrayCreateMutable. With these
    // callbacks an array retains what is added and releases what is removed, so a caller that
    // created an element still has to release its own reference after appending it. If the symbol
    // was missing the struct stays zero, and CoreFoundation then treats elements as plain pointers
    // without retaining them: releasing an element after the append would leave the array with a
    // dangling pointer.
    CFArrayCallBacks typeArrayCallBacks = {};
    // Besides retaining and releasing keys, these callbacks hash and compare them by content. Two
    // separate strings that both read "Name" are therefore the same key, and a lookup may use a
    // freshly made string. With the zero default the keys would be compared by address, and that
    // lookup would miss. Pass this struct together with the value callbacks below to
    // CFDictionaryCreateMutable, so that both halves of a pair are kept alive.
    CFDictionaryKeyCallBacks typeDictionaryKeyCallBacks = {};
    // With these a dictionary retains its values and releases them when they are replaced or
    // removed. A value obtained through CFDictionaryGetValue is only borrowed, so it can die as
    // soon as its key is removed, replaced or the dictionary is released. The typed calls below
    // include no CFRetain; a caller that must keep a value longer can take a copy it owns with
    // CFPropertyListCreateDeepCopy, or fetch CFRetain through CFFunction.
    CFDictionaryValueCallBacks typeDictionaryValueCallBacks = {};
    // Property name for reading back what a memory stream has collected. The order is to make a
    // stream with CFWriteStreamCreateWithAllocatedBuffers, open it, write the list into it, and
    // then pass this name to CFWriteStreamCopyProperty, which returns the bytes as a data object.
    // That result comes from a Copy call, so the caller releases it, whereas this name belongs to
    // the library and is not released.
    CFStringRef streamPropertyDataWritten = nullptr;
    // Set as the last step of a load, after the functions and data symbols have been looked up. It
    // says that the module was found and opened, not that every lookup succeeded: a library
    // without one of the listed exports still gives true here and a null in that slot.
    // SavePlistToFile tests it after EnsureCoreFoundation to give up before it creates a stream.
    bool loaded = false;
};

// The table; empty until EnsureCoreFoundation has loaded the library.
const CFFunctionTable& CFTable();

// Loads CoreFoundation on the first call in the process (once, even when several
// threads call together); later calls only report. True when it is loaded.
bool EnsureCoreFoundation();

// Finds, loads and resolves the library into the table. Writes
// "CoreFoundation.dll not found" to standard error when there is none. `module`
// receives the handle, or null.
bool LoadCoreFoundation(void*& module);

// Gives a table slot its type back. Function is a function pointer type and must match the
// library's real signature exactly; the slot is untyped, so the compiler cannot notice a wrong
// parameter or return type, and calling through one is undefined. The result may be null and has
// to be tested. This is also the way to reach listed entries that have no typed call below, for
// example CFFunction<CFTypeRef(*)(CFTypeRef)>(CFEntry::CFRetain).
template <typename Function>
Function CFFunction(CFEntry entry) {
    // The slot is read afresh on each call, so a call made after the table was emptied sees null,
    // while a pointer kept from earlier would not change. Nothing is loaded here: before the first
    // EnsureCoreFoundation the answer is null. CFEntry::Count is the size of the array and not an
    // entry, so passing it would read one past the end.
    return reinterpret_cast<Function>(CFTable().entries[static_cast<int>(entry)]);
}

// Typed calls of the entries the wrappers use.
namespace cfapi {

// Params and Args carry their own parentheses, so their commas do not split the macro's arguments.
// For CFStringGetLength the body looks up a CFIndex(*)(CFStringRef) and returns function(text), or
// 0 when the slot is null. A fallback can look like a real answer: length 0 is also an empty
// string, and without the library CFGetTypeID and CFStringGetTypeID both give 0, so a type
// comparison would match. Callers that depend on the difference check that the library is loaded
// first.
#define FW_CF_FUNCTION(Name, Ret, Fallback, Params, Args)               \
    inline Ret Name Params {                                             \
        auto function = CFFunction<Ret(*) Params>(CFEntry::Name);        \
        return function ? function Args : Fallback;                      \
    }
// The form for calls without a result. An empty slot makes the call do nothing, and the caller
// gets no sign of it. Calls that fill the caller's memory, such as CFDataGetBytes and
// CFDictionaryGetKeysAndValues, then leave the buffers as they were, so initialise those before
// the call. The pointer is tested in a statement of its own because a void call has no fallback
// value to choose.
#define FW_CF_PROCEDURE(Name, Params, Args)                              \
    inline void Name Params {                                            \
        auto function = CFFunction<void(*) Params>(CFEntry::Name);       \
        if (function) function Args;                                     \
    }

// The test inside guards against a missing function, not a null object: CoreFoundation's CFRelease
// crashes on null, so callers check the reference first, as the file helpers do. For the calls
// below, the library's naming rule decides who releases. Results of Create and Copy calls belong
// to the caller and need one CFRelease; results of Get calls are borrowed from the object they
// came from. The first argument of each line must be a CFEntry name, and its parameter list must
// match the library's own declaration.
FW_CF_PROCEDURE(CFRelease, (CFTypeRef object), (object))
FW_CF_FUNCTION(CFGetTypeID, CFTypeID, 0, (CFTypeRef object), (object))
FW_CF_FUNCTION(CFStringCreateWithCString, CFStringRef, nullptr,
               (CFAllocatorRef allocator, const char* text, CFStringEncoding encoding), (allocator, text, encoding))
FW_CF_FUNCTION(CFStringCreateWithBytes, CFStringRef, nullptr,
               (CFAllocatorRef allocator, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                Boolean external),
               (allocator, bytes, length, encoding, external))
FW_CF_FUNCTION(CFStringGetLength, CFIndex, 0, (CFStringRef text), (text))
FW_CF_FUNCTION(CFStringGetCString, Boolean, 0,
               (CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding),
               (text, buffer, size, encoding))
FW_CF_FUNCTION(CFStringGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFStringMakeConstantString, CFStringRef, nullptr, (const char* text), (text))
FW_CF_FUNCTION(CFURLCreateWithFileSystemPath, CFURLRef, nullptr,
               (CFAllocatorRef allocator, CFStringRef path, CFIndex style, Boolean directory),
               (allocator, path, style, directory))
FW_CF_FUNCTION(CFReadStreamCreateWithFile, CFReadStreamRef, nullptr, (CFAllocatorRef allocator, CFURLRef url),
               (allocator, url))
FW_CF_FUNCTION(CFReadStreamOpen, Boolean, 0, (CFReadStreamRef stream), (stream))
FW_CF_FUNCTION(CFReadStreamGetStatus, CFIndex, 0, (CFReadStreamRef stream), (stream))
FW_CF_PROCEDURE(CFReadStreamClose, (CFReadStreamRef stream), (stream))
FW_CF_FUNCTION(CFWriteStreamCreateWithFile, CFWriteStreamRef, nullptr, (CFAllocatorRef allocator, CFURLRef url),
               (allocator, url))
FW_CF_FUNCTION(CFWriteStreamCreateWithAllocatedBuffers, CFWriteStreamRef, nullptr,
               (CFAllocatorRef allocator, CFAllocatorRef bufferAllocator), (allocator, bufferAllocator))
FW_CF_FUNCTION(CFWriteStreamOpen, Boolean, 0, (CFWriteStreamRef stream), (stream))
FW_CF_FUNCTION(CFWriteStreamGetStatus, CFIndex, 0, (CFWriteStreamRef stream), (stream))
FW_CF_FUNCTION(CFWriteStreamCopyProperty, CFTypeRef, nullptr, (CFWriteStreamRef stream, CFStringRef name),
               (stream, name))
FW_CF_PROCEDURE(CFWriteStreamClose, (CFWriteStreamRef stream), (stream))
FW_CF_FUNCTION(CFPropertyListCreateFromStream, CFPropertyListRef, nullptr,
               (CFAllocatorRef allocator, CFReadStreamRef stream, CFIndex length, CFOptionFlags options,
                CFIndex* format, CFStringRef* error),
               (allocator, stream, length, options, format, error))
FW_CF_FUNCTION(CFPropertyListCreateDeepCopy, CFPropertyListRef, nullptr,
               (CFAllocatorRef allocator, CFPropertyListRef list, CFOptionFlags options), (allocator, list, options))
FW_CF_FUNCTION(CFPropertyListIsValid, Boolean, 0, (CFPropertyListRef list, CFIndex format), (list, format))
FW_CF_FUNCTION(CFPropertyListWriteToStream, CFIndex, 0,
               (CFPropertyListRef list, CFWriteStreamRef stream, CFIndex format, CFStringRef* error),
               (list, stream, format, error))
FW_CF_FUNCTION(CFPropertyListCreateFromXMLData, CFPropertyListRef, nullptr,
               (CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options, CFStringRef* error),
               (allocator, data, options, error))
FW_CF_FUNCTION(CFPropertyListCreateWithData, CFPropertyListRef, nullptr,
               (CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options, CFIndex* format, CFErrorRef* error),
               (allocator, data, options, format, error))
FW_CF_FUNCTION(CFArrayGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFArrayCreateMutable, CFMutableArrayRef, nullptr,
               (CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks),
               (allocator, capacity, callBacks))
FW_CF_FUNCTION(CFArrayCreateMutableCopy, CFMutableArrayRef, nullptr,
               (CFAllocatorRef allocator, CFIndex capacity, CFArrayRef array), (allocator, capacity, array))
FW_CF_FUNCTION(CFArrayGetCount, CFIndex, 0, (CFArrayRef array), (array))
FW_CF_FUNCTION(CFArrayGetValueAtIndex, const void*, nullptr, (CFArrayRef array, CFIndex index), (array, index))
FW_CF_PROCEDURE(CFArrayAppendValue, (CFMutableArrayRef array, const void* value), (array, value))
FW_CF_PROCEDURE(CFArrayReplaceValues, (CFMutableArrayRef array, CFRange range, const void** values, CFIndex count),
                (array, range, values, count))
FW_CF_PROCEDURE(CFArrayRemoveValueAtIndex, (CFMutableArrayRef array, CFIndex index), (array, index))
FW_CF_FUNCTION(CFDictionaryGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFDictionaryCreateMutable, CFMutableDictionaryRef, nullptr,
               (CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
                const CFDictionaryValueCallBacks* valueCallBacks),
               (allocator, capacity, keyCallBacks, valueCallBacks))
FW_CF_FUNCTION(CFDictionaryCreateMutableCopy, CFMutableDictionaryRef, nullptr,
               (CFAllocatorRef allocator, CFIndex capacity, CFDictionaryRef dictionary),
               (allocator, capacity, dictionary))
FW_CF_FUNCTION(CFDictionaryGetCount, CFIndex, 0, (CFDictionaryRef dictionary), (dictionary))
FW_CF_FUNCTION(CFDictionaryContainsKey, Boolean, 0, (CFDictionaryRef dictionary, const void* key),
               (dictionary, key))
FW_CF_FUNCTION(CFDictionaryGetValue, const void*, nullptr, (CFDictionaryRef dictionary, const void* key),
               (dictionary, key))
FW_CF_PROCEDURE(CFDictionaryGetKeysAndValues, (CFDictionaryRef dictionary, const void** keys, const void** values),
                (dictionary, keys, values))
FW_CF_PROCEDURE(CFDictionaryAddValue, (CFMutableDictionaryRef dictionary, const void* key, const void* value),
                (dictionary, key, value))
FW_CF_PROCEDURE(CFDictionaryReplaceValue, (CFMutableDictionaryRef dictionary, const void* key, const void* value),
                (dictionary, key, value))
FW_CF_PROCEDURE(CFDictionaryRemoveValue, (CFMutableDictionaryRef dictionary, const void* key), (dictionary, key))
FW_CF_FUNCTION(CFBooleanGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFBooleanGetValue, Boolean, 0, (CFBooleanRef value), (value))
FW_CF_FUNCTION(CFNumberGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFNumberCreate, CFNumberRef, nullptr, (CFAllocatorRef allocator, CFIndex type, const void* value),
               (allocator, type, value))
FW_CF_FUNCTION(CFNumberGetValue, Boolean, 0, (CFNumberRef number, CFIndex type, void* value), (number, type, value))
FW_CF_FUNCTION(CFKeyedArchiverUIDGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFKeyedArchiverUIDGetValue, uint32_t, 0, (CFKeyedArchiverUIDRef uid), (uid))
FW_CF_FUNCTION(CFDataGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFDataCreate, CFDataRef, nullptr, (CFAllocatorRef allocator, const UInt8* bytes, CFIndex length),
               (allocator, bytes, length))
FW_CF_FUNCTION(CFDataGetLength, CFIndex, 0, (CFDataRef data), (data))
FW_CF_PROCEDURE(CFDataGetBytes, (CFDataRef data, CFRange range, UInt8* buffer), (data, range, buffer))
FW_CF_FUNCTION(CFDataGetBytePtr, const UInt8*, nullptr, (CFDataRef data), (data))
FW_CF_FUNCTION(CFDateGetTypeID, CFTypeID, 0, (), ())
FW_CF_FUNCTION(CFDateCreate, CFDateRef, nullptr, (CFAllocatorRef allocator, CFAbsoluteTime at), (allocator, at))
FW_CF_FUNCTION(CFDateFormatterCreate, CFDateFormatterRef, nullptr,
               (CFAllocatorRef allocator, CFLocaleRef locale, CFIndex dateStyle, CFIndex timeStyle),
               (allocator, locale, dateStyle, timeStyle))
FW_CF_PROCEDURE(CFDateFormatterSetFormat, (CFDateFormatterRef formatter, CFStringRef format), (formatter, format))
FW_CF_FUNCTION(CFDateFormatterCreateStringWithDate, CFStringRef, nullptr,
               (CFAllocatorRef allocator, CFDateFormatterRef formatter, CFDateRef date), (allocator, formatter, date))
FW_CF_FUNCTION(CFDateFormatterGetAbsoluteTimeFromString, Boolean, 0,
               (CFDateFormatterRef formatter, CFStringRef text, CFRange* range, CFAbsoluteTime* at),
               (formatter, text, range, at))
FW_CF_FUNCTION(CFAbsoluteTimeGetGregorianDate, CFGregorianDate, CFGregorianDate{}, (CFAbsoluteTime at, CFTimeZoneRef zone),
               (at, zone))
FW_CF_FUNCTION(CFGregorianDateGetAbsoluteTime, CFAbsoluteTime, 0.0, (CFGregorianDate date, CFTimeZoneRef zone),
               (date, zone))
FW_CF_FUNCTION(CFTimeZoneCopySystem, CFTimeZoneRef, nullptr, (), ())
FW_CF_FUNCTION(CFAbsoluteTimeGetCurrent, CFAbsoluteTime, 0.0, (), ())

#undef FW_CF_FUNCTION
#undef FW_CF_PROCEDURE

}  // namespace cfapi

// Reads a property list file (UTF-8 path) with CoreFoundation; the caller owns
// and releases the result. Null when the file cannot be opened, CoreFoundation
// is not loaded or the content does not validate.
CFPropertyListRef LoadPlistFromFile(const std::string& path);

// Writes `list` in the binary format to the file at the UTF-8 `path`.
bool SavePlistToFile(CFPropertyListRef list, const std::string& path);

// UTF-16 <-> UTF-8 for paths and texts handed to the wrappers. Invalid
// sequences are dropped; every other character is kept as it is.
std::string WideToUtf8(const std::u16string& text);
// Because invalid input is dropped without an error, the conversion cannot always be undone: the
// bytes 41 FF 42 become "AB", which converts back to two bytes. Two different byte strings can
// thus give the same text, and a path that is not valid UTF-8 ends up naming another file. Valid
// text survives the round trip unchanged, embedded zero characters included. The result can have
// fewer units than the input has bytes, so offsets into one do not apply to the other.
std::u16string Utf8ToWide(const std::string& text);
