// The WhatsApp Business twin of the Android-to-iOS driver: the same conversion
// into the Business ChatStorage.sqlite, with the labels store and the Business
// backup domain in the media list.
#pragma once

#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"

namespace WhatsappBusinessAn2iOS {

class RestoreAn2iOSWhatsappBusiness : public WhatsappAn2iOS::RestoreAn2iOSWhatsapp {
public:
    RestoreAn2iOSWhatsappBusiness(const std::string& sourceFolder, const std::string& outputFolder,
                                  ProgressHandle progress);
};

}  // namespace WhatsappBusinessAn2iOS
