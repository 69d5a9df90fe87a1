// The ZMETADATA readers of the iOS reader: those of IosMetadataReaders, which
// the legacy iOS-to-Android converter shares.
#include "custom_src/whatsapp/ios/IosMetadataReaders.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

// Pure forwarding: the parsing rules live in the shared reader, so a change there shows up here
// with no edit.
bool WhatsappIosParserAlgorithm::_IsForwarded(const std::vector<char>& metadata, bool fromMe) {
    return IosMetadataReaders::IsForwarded(metadata, fromMe);
}

// Passes the int32_t back as it comes, with no range check or adjustment on the way.
int32_t WhatsappIosParserAlgorithm::_SkipMetadataHeader(const std::vector<char>& metadata) {
    return IosMetadataReaders::SkipMetadataHeader(metadata);
}

// Nothing clears out here before the call.
void WhatsappIosParserAlgorithm::_GetMentionedJids(const std::vector<char>& metadata, std::string& out) {
    IosMetadataReaders::MentionedJids(metadata, out);
}

// Results land in msg; no status comes back to the caller.
void WhatsappIosParserAlgorithm::_GetQuotedInfo(const std::vector<char>& metadata,
                                                WhatsappDataStorage::WhatsappMsg& msg) {
    IosMetadataReaders::QuotedInfo(metadata, msg);
}

// Also void, so success isn't reported.
void WhatsappIosParserAlgorithm::_GetEphemeralDuration(const std::vector<char>& metadata,
                                                       WhatsappDataStorage::WhatsappMsg& msg) {
    IosMetadataReaders::EphemeralDuration(metadata, msg);
}
