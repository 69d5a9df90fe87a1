// The byte values of the legacy message row, taken from the message record:
// the builders themselves are the shared ones of AnLegacyRowBlobs, which the
// legacy iOS-to-Android converter uses as well.
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/StringUtils.h"
#include "custom_src/whatsapp/android/AnLegacyRowBlobs.h"
#include "custom_src/whatsapp/android/AnTextRules.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

std::vector<char> WhatsappAnConvertAlgorithm::_BuildJavaStringBlob(const std::string& text) {
    return AnLegacyRowBlobs::BuildJavaStringBlob(text);
}

// The texts go in as they come. _BuildContactListBlob uses the same shared builder, but cleans its
// cards first.
std::vector<char> WhatsappAnConvertAlgorithm::_BuildStringListBlob(const std::vector<char>& multcard,
                                                                   const std::vector<std::string>& texts) {
    return AnLegacyRowBlobs::BuildStringListBlob(multcard, texts);
}

// The std::map hands the participants over sorted by JID, each JID once, whatever order they were
// met in.
std::vector<char> WhatsappAnConvertAlgorithm::_BuildBroadcastBlob(const std::vector<char>& broadcast,
                                                                  const std::map<std::string, int32_t>& participants) {
    return AnLegacyRowBlobs::BuildBroadcastBlob(broadcast, participants);
}

// Gives one string per contact card. The cards are a local list, so erasing characters from them
// leaves the message record as it was.
std::vector<char> WhatsappAnConvertAlgorithm::_BuildContactListBlob(const std::vector<char>& multcard,
                                                                    const Msg& msg) {
    // For a contact message, mimeType carries the vCard text itself and not a MIME type.
    std::vector<std::string> cards = AnTextRules::SplitVcards(msg.media.mimeType);
    static const std::string kPeach = "\xF0\x9F\x8D\x91";  // U+1F351, which the phone's card reader refuses
    for (auto& card : cards) AnTextRules::EraseAll(card, kPeach);
    return AnLegacyRowBlobs::BuildStringListBlob(multcard, cards);
}

bool WhatsappAnConvertAlgorithm::_ReadVarint(const std::vector<char>& bytes, size_t& pos, uint64_t& value) {
    return ReadVarint(bytes, bytes.size(), pos, value);
}

// Gathers the record's values into a MediaThumbValues, so the shared builder needs no knowledge of
// Msg. The path is a separate argument and is not taken from the record here.
std::vector<char> WhatsappAnConvertAlgorithm::_BuildMediaThumbBlob(const std::vector<char>& mediaNew,
                                                                   const std::string& mediaPath, const Msg& msg) {
    const auto& media = msg.media;
    AnLegacyRowBlobs::MediaThumbValues values;
    values.metadata = media.metadata;
    // Voice notes are recorded as Opus; the phone finds their size itself.
    const bool opusNote = media.mediaKind == 1 && media.mimeType == "audio/ogg; codecs=opus";
    // The mimeType must match in full: a kind 1 message with plain "audio/ogg" keeps its recorded
    // size, and so does any other kind.
    values.fileSize = opusNote ? 0 : media.fileSize;
    values.latitude = media.latitude;
    values.longitude = media.longitude;
    // urlDate counts from Apple's reference date, 1 January 2001 UTC, which lies 978307200 seconds
    // after the Unix epoch.
    values.timeMs = AppleTimeToUnixMs(static_cast<double>(media.urlDate));
    values.picture = media.mediaKind == 0 || media.mediaKind == 2 || media.mediaKind == 8;
    // Builds on picture, so it must be set after it. Kind 2 sets both, kind 9 sets the flag alone,
    // and kind 1 sets neither.
    values.flag = values.picture || media.mediaKind == 9;
    return AnLegacyRowBlobs::BuildMediaThumbBlob(mediaNew, mediaPath, values);
}

std::vector<char> WhatsappAnConvertAlgorithm::_BuildUndownloadedThumbBlob(const std::vector<char>& undownload,
                                                                          const Msg& msg) {
    // The media key is the one value of the record that goes in; no path, size or time is passed,
    // unlike in _BuildMediaThumbBlob.
    return AnLegacyRowBlobs::BuildUndownloadedThumbBlob(undownload, msg.media.mediaKey);
}

std::vector<std::string> WhatsappAnConvertAlgorithm::_SplitVcards(const std::string& text) {
    return AnTextRules::SplitVcards(text);
}

// Changes the text in place.
void WhatsappAnConvertAlgorithm::_EraseAll(std::string& text, const std::string& pattern) {
    AnTextRules::EraseAll(text, pattern);
}
