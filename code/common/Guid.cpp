/*
 * Makes, formats, parses and compares 16-byte identifiers. A new one comes from the platform
 * generator, or from a seeded fallback when that reports failure, and then passes through the
 * big-endian conversion, so its bytes stand in the order of its text. Formatting and byte-wise
 * comparison therefore need no reordering. Parsing answers malformed text with the all-zero value,
 * which IsGuidValid rejects just as it rejects a text of 32 zeros.
 */
#include "common/Guid.h"

#include <atomic>
#include <chrono>
#include <iomanip>
#include <random>
#include <thread>

#include "platform/PlatformGuid.h"

namespace {

// Shifting the value makes the result independent of the machine's byte order: 0x1234 with width 2
// gives 0x12, then 0x34.
void PutBigEndian(uint8_t* out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// Used only when the platform generator fails: the id must still be unique, so the
// bytes come from a generator seeded with the time, a per-process counter and the thread.
PlatformGuid FallbackPlatformGuid() {
    static std::atomic<uint64_t> counter{0};
    // seed_seq keeps the low 32 bits of each value. The counter tells apart calls of one thread
    // that fall on the same clock tick.
    std::seed_seq seed{
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
        counter.fetch_add(1) + 1,
        static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())),
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter))};
    std::mt19937_64 engine(seed);
    PlatformGuid g{};
    const uint64_t a = engine();
    const uint64_t b = engine();
    g.Data1 = static_cast<uint32_t>(a);
    g.Data2 = static_cast<uint16_t>(a >> 32);
    // The top four bits become 4, the version of a random GUID: 0xABCD turns into 0x4BCD.
    g.Data3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
    // The top two bits become binary 10, the standard variant: 0xFF turns into 0xBF.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace

Guid NewGuidBytes() {
    PlatformGuid g{};
    if (CreatePlatformGuid(&g) != 0) g = FallbackPlatformGuid();
    return GuidFromPlatformGuid(g);
}

Guid GuidFromPlatformGuid(const PlatformGuid& g) {
    Guid out{};
    PutBigEndian(out.data(), g.Data1, 4);
    PutBigEndian(out.data() + 4, g.Data2, 2);
    PutBigEndian(out.data() + 6, g.Data3, 2);
    for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
    return out;
}

std::string GuidToString(const Guid& guid) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < guid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[guid[i] >> 4]);
        text.push_back(kDigits[guid[i] & 0x0F]);
    }
    return text;
}

std::string GuidAsString(const Guid& guid) { return GuidToString(guid); }

Guid ParseGuid(const std::string& text) {
    Guid out{};
    size_t formed = 0;
    bool pending = false;
    char high = 0;
    for (char c : text) {
        if (c == '-') continue;
        // A 33rd digit is refused here, before it could be stored past the sixteenth byte.
        if (formed >= out.size() || !IsHexDigit(c)) return Guid{};
        if (!pending) {
            high = c;
            pending = true;
        } else {
            out[formed++] = HexPairToByte(high, c);
            pending = false;
        }
    }
    // An unpaired last digit forms no byte: 31 digits leave formed at 15 and give nil.
    if (formed < out.size()) return Guid{};
    return out;
}

void ClearGuid(Guid& guid) { guid.fill(0); }

bool IsGuidValid(const Guid& guid) {
    for (uint8_t b : guid) {
        if (b != 0) return true;
    }
    return false;
}

bool GuidEquals(const Guid& a, const Guid& b) { return a == b; }
bool GuidNotEquals(const Guid& a, const Guid& b) { return a != b; }
bool GuidLess(const Guid& a, const Guid& b) { return a < b; }

void WriteGuid(std::ostream& stream, const Guid& guid) {
    const std::ios_base::fmtflags flags = stream.flags();
    const char fill = stream.fill();
    stream << std::hex << std::nouppercase << std::setfill('0');
    for (size_t i = 0; i < guid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) stream << '-';
        // The width lasts for one insertion, so it is set again for each byte. The cast keeps
        // uint8_t from being printed as a character.
        stream << std::setw(2) << static_cast<unsigned>(guid[i]);
    }
    stream.flags(flags);
    stream.fill(fill);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

uint8_t HexPairToByte(char high, char low) {
    return static_cast<uint8_t>(HexDigitValue(high) * 16 + HexDigitValue(low));
}
