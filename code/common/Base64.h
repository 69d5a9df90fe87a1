// Standard Base64 (RFC 4648 alphabet) for blobs that travel inside JSON texts.
#pragma once

#include <cstdint>
#include <string>

// The standard alphabet; a character's index is its 6-bit value. Constant-initialized,
// so it is usable from any other unit's start-up code.
inline constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes from the start of `text` up to the first '=' or the first character outside
// the alphabet (whitespace and line breaks end the decoding). A trailing group of two or
// three characters gives one or two bytes; a single leftover character gives nothing.
std::string Base64Decode(const std::string& text);

// Encodes `length` bytes, padded with '=' to a multiple of four characters.
// A null pointer or a length below 1 gives an empty text.
std::string Base64Encode(const char* bytes, int32_t length);
