// Giving the memory the heap holds free back to the system.
#pragma once

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(_MSC_VER) || defined(__GLIBC__)
#include <malloc.h>
#endif

// The heap keeps the pages of freed blocks for blocks to come, and a large
// block asked for later takes fresh pages beside them. Called once a large
// working set has been let go, before other large blocks are needed.
inline void PlatformReleaseFreeHeap() {
#if defined(_MSC_VER)
    _heapmin();
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}
