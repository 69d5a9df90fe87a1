// Byte helpers of the tests, written apart from the library's own so that a
// fault in those shows: a protocol-buffer varint, a big-endian number read from
// a blob, and the library's hexadecimal form of a byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ByteUtils.h"

namespace testsupport {

// `value` as a base-128 varint, the lowest seven bits first.
inline std::string Varint(uint64_t value) {
    std::string bytes;
    do {
        uint8_t group = value & 0x7F;
        value >>= 7;
        if (value) group |= 0x80;
        bytes += static_cast<char>(group);
    } while (value);
    return bytes;
}

// The `count` bytes of `bytes` from `at` on, most significant first.
inline uint64_t BigEndian(const std::vector<char>& bytes, size_t at, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// BytesToHex of a byte string.
using ::BytesToHex;
inline std::string BytesToHex(const std::string& bytes) {
    return ::BytesToHex(std::vector<char>(bytes.begin(), bytes.end()));
}

}  // namespace testsupport
