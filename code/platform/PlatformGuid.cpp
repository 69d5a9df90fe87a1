#include "platform/PlatformGuid.h"

#include <cstring>
#include <random>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {

// 16 random bytes from the system in one call where it offers one: the
// converters make a GUID per media item, and a std::random_device opened per
// GUID costs tens of microseconds on some machines.
bool SystemRandomBytes(uint8_t* bytes, size_t count) {
#if defined(__linux__)
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
#else
    (void)bytes;
    (void)count;
    return false;
#endif
}

}  // namespace

int32_t CreatePlatformGuid(PlatformGuid* guid) {
    if (!guid) return -1;
    uint8_t bytes[16];
    if (!SystemRandomBytes(bytes, sizeof bytes)) {
        try {
            std::random_device device;
            for (size_t i = 0; i < sizeof bytes; i += 4) {
                uint32_t word = device();
                std::memcpy(bytes + i, &word, 4);
            }
        } catch (...) {
            return -1;
        }
    }
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
    return 0;
}
