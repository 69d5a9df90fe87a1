// The base of every restore driver: the request function creates a driver,
// calls _InitObjectResource, then (only when that gave 0) _RunRestore with the
// addresses of the request block's output fields, and deletes it.
#pragma once

#include <cstdint>

namespace ObjectManager {

class ObjectController {
public:
    virtual ~ObjectController() = default;
    virtual uint32_t _InitObjectResource() = 0;
    virtual uint32_t _RunRestore(char** outData, int32_t* outLength) = 0;
};

}  // namespace ObjectManager
