/*
 * Converts bytes to Base64 text and back, packing three bytes or four characters into one 24-bit
 * group. Encoding indexes Base64Alphabet while decoding uses the ranges in SixBitValue, so the two
 * must agree on every character.
 */
#include "common/Base64.h"

#include <limits>

namespace {

// Gives -1 outside the alphabet, hence the signed result that the decoder tests before shifting.
int SixBitValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Decode(const std::string& text) {
    std::string out;
    // The walk is bounded by a signed 32-bit count of characters.
    const size_t limit = text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                             ? static_cast<size_t>(std::numeric_limits<int32_t>::max())
                             : text.size();
    // Dividing first keeps the product from overflowing; the 2 covers a partial last group: 7
    // characters reserve 1 * 3 + 2 = 5 bytes.
    out.reserve(limit / 4 * 3 + 2);
    uint32_t group = 0;
    int pending = 0;
    for (size_t i = 0; i < limit; ++i) {
        const int value = SixBitValue(static_cast<unsigned char>(text[i]));
        if (value < 0) break;  // '=' and anything outside the alphabet end the data
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++pending == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            pending = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are filler and dropped: "TQ" gives 19 and
    // 16, the group 1232, and 1232 >> 4 = 77, 'M'.
    if (pending == 2) {
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (pending == 3) {
        // Three characters carry 18 bits, so two bytes remain above 2 filler bits.
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
}

std::string Base64Encode(const char* bytes, int32_t length) {
    std::string out;
    if (!bytes || length <= 0) return out;
    // Read as unsigned, since a negative char would sign-extend and spill ones over the group's
    // other bytes.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    const size_t size = static_cast<size_t>(length);
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(Base64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(Base64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(Base64Alphabet[(group >> 6) & 0x3F]);
        out.push_back(Base64Alphabet[group & 0x3F]);
    }
    const size_t rest = size - i;
    // A lone byte fills 8 of the 12 bits that two characters hold, the rest being zero: 'M'
    // becomes "TQ==".
    if (rest == 1) {
        const uint32_t group = uint32_t{data[i]} << 16;
        out.push_back(Base64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(Base64Alphabet[(group >> 12) & 0x3F]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out.push_back(Base64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(Base64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(Base64Alphabet[(group >> 6) & 0x3F]);
        out += "=";
    }
    return out;
}
