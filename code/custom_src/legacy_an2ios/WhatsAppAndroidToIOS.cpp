#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"

#include "common/ResultCodes.h"

uint32_t WhatsAppAndroidToIOSEx(const std::string&, const std::string&, char** mediaJson, int32_t* mediaJsonLen,
                                ProgressHandle) {
    if (mediaJson) *mediaJson = nullptr;
    if (mediaJsonLen) *mediaJsonLen = 0;
    return ResultCode::kArgumentMissing;
}

uint32_t WhatsAppBusinessAndroidToIOSEx(const std::string&, const std::string&, char** mediaJson,
                                        int32_t* mediaJsonLen, ProgressHandle) {
    if (mediaJson) *mediaJson = nullptr;
    if (mediaJsonLen) *mediaJsonLen = 0;
    return ResultCode::kArgumentMissing;
}
