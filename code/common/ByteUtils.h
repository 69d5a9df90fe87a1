// Byte-level conversions shared by the converters: hexadecimal text, integers as byte
// sequences, Core Data dates, and the serialized string blobs of the Android store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Lower-case hexadecimal, two digits per byte, high half first.
std::string BytesToHex(const std::vector<char>& bytes);
std::string BytesToHex(const unsigned char* bytes, size_t size);

// Appends every byte of `source` to `destination`.
void AppendBytes(const std::vector<char>& source, std::vector<char>& destination);

// The `count` lowest bytes of `value`, most significant first when `bigEndian` is set.
// A count of 0 or below gives an empty vector; a count above the width is capped at it.
std::vector<char> IntToBytes64(uint64_t value, int32_t count, bool bigEndian);
std::vector<char> IntToBytes32(uint32_t value, int32_t count, bool bigEndian);

// Base-128 (the protocol-buffer varint), lowest seven bits first, the top bit
// set on every byte but the last; 0 is one zero byte.
std::vector<char> EncodeVarint(uint64_t value);
// A base-128 varint (the protocol-buffer form) at `pos` of the bytes before `end`:
// `pos` moves past it. False, `pos` unchanged, when it runs up to `end` or over
// ten bytes.
bool ReadVarint(const std::vector<char>& bytes, size_t end, size_t& pos, uint64_t& value);

// Core Data date (seconds since 2001-01-01 UTC) to Unix milliseconds, the nearest
// one: a date the phone wrote from whole milliseconds is seldom exact in binary, and
// truncating would put a message one millisecond early whenever it lies just below.
// Values outside the 64-bit range (and NaN) are clamped instead of overflowing.
int64_t AppleTimeToUnixMs(double appleTime);
// Unix milliseconds to a Core Data date that keeps them (the phone keeps fractions of
// a second), and that AppleTimeToUnixMs turns back into the same milliseconds.
double UnixMsToAppleTime(int64_t unixMs);

// The strings of a serialized string list blob, joined with ';'. An unusable blob gives
// an empty text; a truncated or odd one gives the elements read before the fault.
std::string ParseJavaSerializedBlob(const std::vector<char>& blob);
// The same walk, appending each element to `out`.
void ParseJavaSerializedList(const std::vector<char>& blob, std::vector<std::string>& out);
// The string of a serialized single-string blob, or an empty text.
std::string ReadJavaSerializedString(const std::vector<char>& blob);
