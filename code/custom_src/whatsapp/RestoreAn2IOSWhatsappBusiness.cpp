/*
 * Supplies the Business values as a Flavour to the base driver's constructor, which does all the
 * work.
 */
#include "custom_src/whatsapp/RestoreAn2IOSWhatsappBusiness.h"

#include "common/Constants.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace WhatsappBusinessAn2iOS {

// The media root is null because only the opposite direction uses it. The statement list is held
// by pointer, so it must outlive the driver.
RestoreAn2iOSWhatsappBusiness::RestoreAn2iOSWhatsappBusiness(const std::string& sourceFolder,
                                                             const std::string& outputFolder,
                                                             ProgressHandle progress)
    : RestoreAn2iOSWhatsapp(sourceFolder, outputFolder, progress,
                            Flavour{true, kBusinessChatStorageFileId, nullptr,
                                    &WhatsappIosSchema::BusinessChatStorageStatements(),
                                    "WhatsappBusinessAn2iOS::RestoreAn2iOSWhatsappBusiness"}) {}

}  // namespace WhatsappBusinessAn2iOS
