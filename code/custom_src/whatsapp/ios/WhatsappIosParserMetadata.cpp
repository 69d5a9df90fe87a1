// What a message's media item keeps in ZMETADATA: a sequence of protobuf-style
// fields (a one-byte tag, then for a text a one-byte length and its bytes). The
// readers take the forwarded mark, the mentioned JIDs, the quoted message and
// the disappearing-message duration out of it. Every read is checked against the
// blob's length: the bytes come from the backup and may be cut short.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

namespace {

using Bytes = std::vector<char>;

unsigned At(const Bytes& bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Position of the first occurrence of `pattern`, or npos.
size_t Find(const Bytes& bytes, std::initializer_list<unsigned> pattern, size_t from = 0) {
    if (from > bytes.size()) return std::string::npos;
    auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(),
                             pattern.end(), [](char b, unsigned p) { return static_cast<unsigned char>(b) == p; });
    return found == bytes.end() ? std::string::npos : static_cast<size_t>(found - bytes.begin());
}

// The content of the length-prefixed field whose tag stands at `at`, when its
// length byte and all of its content lie inside the blob; `end` is the position
// after it.
bool ReadField(const Bytes& bytes, size_t at, std::string& content, size_t& end) {
    if (at + 1 >= bytes.size()) return false;
    const size_t length = At(bytes, at + 1);
    if (at + 2 + length > bytes.size()) return false;
    content.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    end = at + 2 + length;
    return true;
}

bool HoldsUserJid(const std::string& text) { return text.find(kUserJidSuffix) != std::string::npos; }

}  // namespace

bool WhatsappIosParserAlgorithm::_IsForwarded(const Bytes& metadata, bool fromMe) {
    if (!fromMe) return metadata.size() > 2 && Find(metadata, {0x88, 0x01, 0x01}) != std::string::npos;
    // An own message counts as forwarded only when field 17 = 1 is followed by
    // field 21 naming a user JID.
    if (metadata.size() <= 6) return false;
    const size_t at = Find(metadata, {0x88, 0x01, 0x01, 0xAA, 0x01});
    if (at == std::string::npos) return false;
    std::string content;
    size_t end = 0;
    return ReadField(metadata, at + 4, content, end) && HoldsUserJid(content);
}

int32_t WhatsappIosParserAlgorithm::_SkipMetadataHeader(const Bytes& metadata) {
    const size_t size = metadata.size();
    if (size < 3) return -1;
    if (At(metadata, 0) != 0x22) return 0;
    size_t position = 2 + At(metadata, 1);
    if (position >= size || At(metadata, position) != 0x2A) return static_cast<int32_t>(position);
    const size_t afterField5 = position + 2 + (position + 1 < size ? At(metadata, position + 1) : 0);
    if (afterField5 + 2 > size) return static_cast<int32_t>(afterField5) - 1;
    if (At(metadata, afterField5) != 0x32) return static_cast<int32_t>(afterField5);
    return static_cast<int32_t>(afterField5 + 2 + At(metadata, afterField5 + 1));
}

void WhatsappIosParserAlgorithm::_GetMentionedJids(const Bytes& metadata, std::string& out) {
    const int32_t start = _SkipMetadataHeader(metadata);
    if (start < 0) return;
    size_t position = static_cast<size_t>(start);
    std::string joined;
    std::string content;
    size_t end = 0;
    while (position < metadata.size() && At(metadata, position) == 0x42 &&
           ReadField(metadata, position, content, end)) {
        if (!HoldsUserJid(content)) break;
        if (!joined.empty()) joined += ',';
        joined += content;
        position = end;
    }
    out += joined;
}

void WhatsappIosParserAlgorithm::_GetQuotedInfo(const Bytes& metadata, WhatsappDataStorage::WhatsappMsg& msg) {
    const size_t size = metadata.size();
    if (size <= 2) return;
    size_t field5 = 0;
    if (At(metadata, 0) == 0x22) {
        field5 = 2 + At(metadata, 1);
        if (field5 >= size || At(metadata, field5) != 0x2A) return;
    } else if (At(metadata, 0) != 0x2A) {
        return;
    }
    std::string quotedKey;
    size_t position = 0;
    if (!ReadField(metadata, field5, quotedKey, position)) return;
    msg.quotedKeyId = quotedKey;

    // The quoted message's sender: field 6 or 7 right after, and a field 7 after
    // that one wins.
    std::string candidate;
    std::string content;
    size_t end = 0;
    if (position < size && (At(metadata, position) == 0x32 || At(metadata, position) == 0x3A) &&
        ReadField(metadata, position, content, end)) {
        candidate = content;
        if (end < size && At(metadata, end) == 0x3A && ReadField(metadata, end, content, end)) candidate = content;
    }
    msg.quotedSenderJid = candidate.empty() ? msg.chatJid : candidate;
}

void WhatsappIosParserAlgorithm::_GetEphemeralDuration(const Bytes& metadata, WhatsappDataStorage::WhatsappMsg& msg) {
    // Field 36 holds the duration in seconds as a varint: 90 days, 7 days, 1 day;
    // any other value reads as "switched off".
    if (metadata.size() <= 2) {
        msg.kind = 38;
        return;
    }
    if (Find(metadata, {0xA0, 0x02, 0x80, 0xCE, 0xDA, 0x03}) != std::string::npos)
        msg.text = "7776000";
    else if (Find(metadata, {0xA0, 0x02, 0x80, 0xF5, 0x24}) != std::string::npos)
        msg.text = "604800";
    else if (Find(metadata, {0xA0, 0x02, 0x80, 0xA3, 0x05}) != std::string::npos)
        msg.text = "86400";
    else if (Find(metadata, {0xA0, 0x02}) != std::string::npos)
        msg.text = "0";
    else if (metadata.size() == 7 && At(metadata, 0) == 0x98 && At(metadata, 1) == 0x02)
        msg.text = "0";
    else
        msg.kind = 38;
}
