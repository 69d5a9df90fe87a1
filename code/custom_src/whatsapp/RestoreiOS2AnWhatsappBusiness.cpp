/*
 * Runs the whole Business conversion through the inherited steps: the only difference is the
 * Flavour handed to the base class's protected constructor.
 */
#include "custom_src/whatsapp/RestoreiOS2AnWhatsappBusiness.h"

#include "common/Constants.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace WhatsappBusinessiOS2An {

// The statement list goes in by address and is read only later, in _InitDstDatabase, so it must
// outlive the driver.
RestoreiOS2AnWhatsappBusiness::RestoreiOS2AnWhatsappBusiness(const std::string& sourceFolder,
                                                             const std::string& outputFolder,
                                                             const std::string& resourceFolder,
                                                             ProgressHandle progress)
    : RestoreiOS2AnWhatsapp(sourceFolder, outputFolder, resourceFolder, progress,
                            Flavour{true, kBusinessChatStorageFileId, kAndroidBusinessRoot,
                                    &WhatsappAndroidSchema::BusinessStatements(),
                                    "WhatsappBusinessiOS2An::RestoreiOS2AnWhatsappBusiness"}) {}

}  // namespace WhatsappBusinessiOS2An
