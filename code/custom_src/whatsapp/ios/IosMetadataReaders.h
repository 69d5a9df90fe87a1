// Readers of what an iOS message's media item keeps in ZMETADATA (protobuf-style
// fields): the forwarded mark, the mentioned JIDs, the quoted message and the
// disappearing-message duration. The class-based iOS reader and the legacy
// iOS-to-Android converter read the blob through these. Every read is checked
// against the blob's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "custom_src/whatsapp/WhatsappDataManager.h"

namespace IosMetadataReaders {

// Whether the message was forwarded (field 17 = 1; an own message also needs
// field 21 naming a user JID after it).
bool IsForwarded(const std::vector<char>& metadata, bool fromMe);
// Where the fields after the direct path and the quote's key and sender begin;
// -1 for a blob too short to hold any.
int32_t SkipMetadataHeader(const std::vector<char>& metadata);
// Appends the mentioned user JIDs (field 8, after the header), joined by ','.
void MentionedJids(const std::vector<char>& metadata, std::string& out);
// The quoted message's key, sender, chat and text into the record.
void QuotedInfo(const std::vector<char>& metadata, WhatsappDataStorage::WhatsappMsg& msg);
// The disappearing-message setting (field 36) into the record's text in
// seconds ("0" for switched off); kind 38 when the blob holds none.
void EphemeralDuration(const std::vector<char>& metadata, WhatsappDataStorage::WhatsappMsg& msg);

}  // namespace IosMetadataReaders
