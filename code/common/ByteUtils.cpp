/*
 * Turns bytes, integers and dates into the forms the stores keep and back again. Hexadecimal,
 * varint and Apple-date conversions stand alone, while the two integer encoders share LowBytes,
 * which differs for them only in its width cap. Serialized string lists go through one walker that
 * checks bounds and hands each element to a callback; the two list parsers differ only in what
 * that callback does. Nothing here keeps state between calls, and malformed input yields an empty,
 * partial or false result instead of an exception.
 */
#include "common/ByteUtils.h"

#include <cmath>
#include <limits>

std::string BytesToHex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    // Written in place: a media path's digest is turned into text for every media message.
    std::string out(2 * size, '0');
    for (size_t i = 0; i < size; ++i) {
        // The high half goes first, so byte 0x2F becomes '2' then 'f'.
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string BytesToHex(const std::vector<char>& bytes) {
    return BytesToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void AppendBytes(const std::vector<char>& source, std::vector<char>& destination) {
    destination.insert(destination.end(), source.begin(), source.end());
}

namespace {

// Takes byte i of the value by shifting it down 8 * i bits, then places it from the front or the
// back. For 0x0102 and a count of 2, big-endian gives 01 02 and little-endian 02 01.
std::vector<char> LowBytes(uint64_t value, int32_t count, int32_t width, bool bigEndian) {
    std::vector<char> out;
    if (count <= 0) return out;
    // The cap also keeps the shift below 64 bits, since a shift by the full width is undefined.
    if (count > width) count = width;
    out.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const auto b = static_cast<char>((value >> (8 * i)) & 0xFF);
        out[static_cast<size_t>(bigEndian ? count - 1 - i : i)] = b;
    }
    return out;
}

uint32_t ReadBigEndian32(const unsigned char* p) {
    // Each byte is widened to uint32_t first; left as a promoted int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The four count bytes fill offsets 53 to 56, so a blob of at least 57 bytes always has a readable
// count.
constexpr size_t kListCountOffset = 53;
constexpr size_t kListFirstElement = 57;
constexpr unsigned char kStringTag = 0x74;      // 't': string record, 2-byte length
constexpr unsigned char kLongStringTag = 0x7C;  // '|': long string record, 8-byte length

// Walks the elements of a serialized string list, handing each to `sink` with a flag
// telling whether it is the last one the count announces.
template <typename Sink>
void WalkSerializedList(const std::vector<char>& blob, Sink sink) {
    if (blob.size() < kListFirstElement) return;
    const auto* data = reinterpret_cast<const unsigned char*>(blob.data());
    // Read as signed, so a count with its top bit set turns negative and is refused by the next
    // test.
    const auto count = static_cast<int32_t>(ReadBigEndian32(data + kListCountOffset));
    if (count <= 0) return;
    size_t pos = kListFirstElement;
    const size_t size = blob.size();
    for (int32_t i = 0; i < count; ++i) {
        if (pos >= size) return;
        const unsigned char tag = data[pos];
        size_t lengthSize;
        if (tag == kStringTag) {
            lengthSize = 2;
        } else if (tag == kLongStringTag) {
            lengthSize = 8;
        } else {
            return;
        }
        // Cannot wrap around, because pos < size was tested above.
        if (size - pos - 1 < lengthSize) return;
        uint32_t length;
        if (lengthSize == 2) {
            length = (uint32_t{data[pos + 1]} << 8) | uint32_t{data[pos + 2]};
        } else {
            length = ReadBigEndian32(data + pos + 5);  // the low 32 bits of the 8-byte length
        }
        const size_t textStart = pos + 1 + lengthSize;
        // Compared by subtraction so that a huge announced length cannot overflow an addition and
        // slip past the test.
        if (size - textStart < length) return;
        sink(std::string(blob.data() + textStart, length), i == count - 1);
        pos = textStart + length;
    }
}

}  // namespace

std::vector<char> IntToBytes64(uint64_t value, int32_t count, bool bigEndian) {
    return LowBytes(value, count, 8, bigEndian);
}

std::vector<char> IntToBytes32(uint32_t value, int32_t count, bool bigEndian) {
    return LowBytes(value, count, 4, bigEndian);
}

// Emits seven bits per byte. 300 gives 0xAC 0x02: the low group 0x2C with the continuation bit,
// then 2. The do-while form makes 0 produce its single byte.
std::vector<char> EncodeVarint(uint64_t value) {
    std::vector<char> bytes;
    do {
        uint8_t group = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) group |= 0x80;
        bytes.push_back(static_cast<char>(group));
    } while (value != 0);
    return bytes;
}

bool ReadVarint(const std::vector<char>& bytes, size_t end, size_t& pos, uint64_t& value) {
    if (end > bytes.size()) end = bytes.size();
    uint64_t result = 0;
    // A working position: `pos` and `value` are written only once the last byte has been found.
    size_t at = pos;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= end) return false;
        const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
        // The cast comes before the shift because an int would be too narrow for the later groups.
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            value = result;
            pos = at;
            return true;
        }
    }
    return false;  // more than ten bytes: no varint of 64 bits
}

namespace {
constexpr int64_t kAppleEpochMs = 978307200000LL;  // 2001-01-01T00:00:00Z in Unix milliseconds
}  // namespace

int64_t AppleTimeToUnixMs(double appleTime) {
    // Date 1.5 becomes 978307201.5 seconds and then 978307201500 milliseconds.
    const double ms = std::round((appleTime + 978307200.0) * 1000.0);
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
    if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ms);
}

double UnixMsToAppleTime(int64_t unixMs) {
    // The epoch is taken off in whole milliseconds first, so that one division
    // gives the nearest date there is.
    if (unixMs < std::numeric_limits<int64_t>::min() + kAppleEpochMs)
        return static_cast<double>(unixMs) / 1000.0 - 978307200.0;
    // 978307201500 gives 1500 / 1000.0 = 1.5. The branch above takes the values so low that this
    // subtraction would overflow.
    return static_cast<double>(unixMs - kAppleEpochMs) / 1000.0;
}

std::string ParseJavaSerializedBlob(const std::vector<char>& blob) {
    std::string result;
    // The separator follows every element but the last announced one, so "a" and "b" give "a;b".
    WalkSerializedList(blob, [&result](std::string&& text, bool last) {
        result += text;
        if (!last) result.push_back(';');
    });
    return result;
}

void ParseJavaSerializedList(const std::vector<char>& blob, std::vector<std::string>& out) {
    WalkSerializedList(blob, [&out](std::string&& text, bool) { out.push_back(std::move(text)); });
}

// Expects four header bytes, the short string tag, a two-byte big-endian length and then the text.
// After the header, 74 00 02 68 69 reads as "hi". The long string tag is not accepted here.
std::string ReadJavaSerializedString(const std::vector<char>& blob) {
    if (blob.size() <= 5) return {};
    const auto* data = reinterpret_cast<const unsigned char*>(blob.data());
    if (data[4] != kStringTag) return {};
    if (blob.size() < 7) return {};
    const size_t length = (size_t{data[5]} << 8) | size_t{data[6]};
    if (blob.size() < 7 + length) return {};
    return std::string(blob.data() + 7, length);
}
