// SHA-1 digests and their hexadecimal text (backup file ids, media file names).
#pragma once

#include <cstdint>
#include <string>

constexpr int kSha1DigestLength = 20;

// Writes the 20-byte digest of `length` bytes to `digest`. A null `bytes` or a length
// below 1 hashes the empty input.
void Sha1Digest(const char* bytes, int32_t length, unsigned char* digest);

// The digest of the text's bytes as 40 lower-case hex digits.
std::string GetSha1HexString(const std::string& text);
