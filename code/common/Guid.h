// 16-byte record identifiers in the text order of their 8-4-4-4-12 form: the first
// 32-bit field big-endian (bytes 0-3), the next two 16-bit fields big-endian (4-5, 6-7),
// then the last eight bytes as they are. The nil GUID has all bytes zero.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

using Guid = std::array<uint8_t, 16>;

struct PlatformGuid;

// The platform's GUID fields in text order (first three fields most significant byte first).
Guid GuidFromPlatformGuid(const PlatformGuid& platform);

// A new random (version 4) GUID.
Guid NewGuidBytes();

// The 36-character lower-case text, e.g. "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string GuidToString(const Guid& guid);
std::string GuidAsString(const Guid& guid);

// The GUID that 32 hex digits describe (either case; '-' skipped anywhere), or the nil
// GUID when the text holds any other character, fewer digits or more.
Guid ParseGuid(const std::string& text);

void ClearGuid(Guid& guid);
// True unless the GUID is nil.
bool IsGuidValid(const Guid& guid);
bool GuidEquals(const Guid& a, const Guid& b);
bool GuidNotEquals(const Guid& a, const Guid& b);
// Byte-wise order as unsigned bytes; the first differing byte decides.
bool GuidLess(const Guid& a, const Guid& b);

// Writes the 36-character text; the stream's flags and fill are left as they were.
void WriteGuid(std::ostream& stream, const Guid& guid);

bool IsHexDigit(char c);
// 0-15 for a hex digit, 0 for anything else.
int HexDigitValue(char c);
// 16 * value(high) + value(low).
uint8_t HexPairToByte(char high, char low);
