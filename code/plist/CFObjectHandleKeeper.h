// Owns one CoreFoundation object reference and releases it when it goes.
#pragma once

#include "plist/CFLoader.h"

class CFObjectHandleKeeper {
public:
    explicit CFObjectHandleKeeper(CFTypeRef object = nullptr) : object_(object) {}
    virtual ~CFObjectHandleKeeper() { Release(); }
    CFObjectHandleKeeper(const CFObjectHandleKeeper&) = delete;
    CFObjectHandleKeeper& operator=(const CFObjectHandleKeeper&) = delete;

    // Keeps `object` instead, releasing the one kept before when they differ.
    void Reset(CFTypeRef object) {
        if (object == object_) return;
        Release();
        object_ = object;
    }
    // Hands the kept reference out; the keeper forgets it.
    CFTypeRef Detach() {
        CFTypeRef object = object_;
        object_ = nullptr;
        return object;
    }
    void Release() {
        if (object_) cfapi::CFRelease(object_);
        object_ = nullptr;
    }
    CFTypeRef Get() const { return object_; }

private:
    CFTypeRef object_;
};
