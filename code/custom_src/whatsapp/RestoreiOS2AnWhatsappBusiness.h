// The WhatsApp Business twin of the iOS-to-Android driver: the Business
// ChatStorage.sqlite of the backup, with its labels store, into a msgstore.db
// with the Business tables, and the Business media root on the device.
#pragma once

#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"

namespace WhatsappBusinessiOS2An {

class RestoreiOS2AnWhatsappBusiness : public WhatsappiOS2An::RestoreiOS2AnWhatsapp {
public:
    RestoreiOS2AnWhatsappBusiness(const std::string& sourceFolder, const std::string& outputFolder,
                                  const std::string& resourceFolder, ProgressHandle progress);
};

}  // namespace WhatsappBusinessiOS2An
