#include "custom_src/whatsapp/ConversionDriver.h"

#include "custom_src/whatsapp/ConversionDriverSteps.h"

namespace WhatsappConversion {

ConversionDriver::ConversionDriver(const std::string& sourceFolder, const std::string& outputFolder,
                                   ProgressHandle progress, const Flavour& flavour, bool iosReads)
    : flavour_(flavour),
      progress_(progress),
      data_manager_(sourceFolder, outputFolder, flavour.business),
      an_manager_(progress, &data_manager_),
      ios_manager_(progress, &data_manager_, iosReads) {
    an_manager_.has_message_table = true;
}

ConversionDriver::~ConversionDriver() { ConversionDriverSteps::CloseStores(data_manager_); }

std::string ConversionDriver::_Name(const char* operation) const {
    return ConversionDriverSteps::Name(flavour_.logName, operation);
}

bool ConversionDriver::_StopRequested(const char* operation) const {
    return ConversionDriverSteps::StopRequested(flavour_.logName, operation);
}

}  // namespace WhatsappConversion
