// Stand-in for the system's GUID generator: a random (version 4) GUID in the
// field layout the system call fills.
#pragma once

#include <cstdint>

struct PlatformGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// Fills `guid` with 16 random bytes, version nibble 4 and the RFC 4122 variant.
// Returns 0 on success (as the system call does), non-zero when no random source works.
int32_t CreatePlatformGuid(PlatformGuid* guid);
