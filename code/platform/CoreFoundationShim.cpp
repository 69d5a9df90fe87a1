// The platform half of the CoreFoundation loader. Apple ships no CoreFoundation
// for this platform, so the lookup finds nothing; loading and symbol lookup are
// kept working for a library given explicitly.
#include "platform/CoreFoundationShim.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace CoreFoundationShim {

std::string LocateCoreFoundation() {
    // Per-user folders are never searched: a library planted there would run
    // with the host's rights.
    return std::string();
}

void* LoadModule(const std::string& path) {
    if (path.empty()) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* FindSymbol(void* module, const char* name) {
    if (!module || !name) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

}  // namespace CoreFoundationShim
