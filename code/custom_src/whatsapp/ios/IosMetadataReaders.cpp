// What a message's media item keeps in ZMETADATA: a sequence of protobuf-style
// fields (a one-byte tag, then for a text a one-byte length and its bytes). The
// readers take the forwarded mark, the mentioned JIDs, the quoted message and
// the disappearing-message duration out of it. Every read is checked against the
// blob's length: the bytes come from the backup and may be cut short.
#include "custom_src/whatsapp/ios/IosMetadataReaders.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ByteUtils.h"
#include "common/Constants.h"

namespace IosMetadataReaders {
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

// One field of a protocol-buffer message: its number, wire type and, for a
// length-delimited one, where its content lies.
struct ProtoField {
    uint64_t number = 0;
    unsigned wire = 0;
    size_t begin = 0;
    size_t end = 0;
};

// The fields of the message in bytes [from, to), in order, up to the first one
// that does not fit (the fields before it are kept).
void ReadProtoFields(const Bytes& bytes, size_t from, size_t to, std::vector<ProtoField>& fields) {
    size_t pos = from;
    while (pos < to) {
        uint64_t tag = 0;
        if (!ReadVarint(bytes, to, pos, tag)) return;
        ProtoField field;
        field.number = tag >> 3;
        field.wire = static_cast<unsigned>(tag & 7);
        uint64_t value = 0;
        switch (field.wire) {
        case 0:
            if (!ReadVarint(bytes, to, pos, value)) return;
            break;
        case 1:
            if (to - pos < 8) return;
            pos += 8;
            break;
        case 2:
            if (!ReadVarint(bytes, to, pos, value) || value > to - pos) return;
            field.begin = pos;
            field.end = pos + static_cast<size_t>(value);
            pos = field.end;
            break;
        case 5:
            if (to - pos < 4) return;
            pos += 4;
            break;
        default:
            return;  // groups are not used by these blobs
        }
        fields.push_back(field);
    }
}

std::string Content(const Bytes& bytes, const ProtoField& field) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(field.begin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(field.end));
}

}  // namespace

bool IsForwarded(const Bytes& metadata, bool fromMe) {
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

int32_t SkipMetadataHeader(const Bytes& metadata) {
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

void MentionedJids(const Bytes& metadata, std::string& out) {
    const int32_t start = SkipMetadataHeader(metadata);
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

void QuotedInfo(const Bytes& metadata, WhatsappDataStorage::WhatsappMsg& msg) {
    if (metadata.size() <= 2) return;
    // The quote's fields may stand anywhere among the blob's fields: first in a
    // text's blob, after the direct path and the media fields in a media
    // message's. Lengths are varints, as a path longer than 127 bytes shows.
    std::vector<ProtoField> fields;
    ReadProtoFields(metadata, 0, metadata.size(), fields);
    const ProtoField* key = nullptr;
    const ProtoField* sender = nullptr;      // field 6, else field 3 (the app's own stores)
    const ProtoField* chat = nullptr;        // field 7: the chat the quoted message lies in
    const ProtoField* quoted = nullptr;      // field 19: a copy of the quoted message
    for (const ProtoField& field : fields) {
        if (field.wire != 2) continue;
        if (field.number == 5 && !key) key = &field;
        if (!key) continue;
        if (field.number == 6 && !(sender && sender->number == 6)) sender = &field;
        if (field.number == 3 && !sender) sender = &field;
        if (field.number == 7 && !chat) chat = &field;
        if (field.number == 19 && !quoted) quoted = &field;
    }
    if (!key) return;
    msg.quotedKeyId = Content(metadata, *key);

    std::string senderJid = sender ? Content(metadata, *sender) : std::string();
    if (chat) {
        const std::string chatJid = Content(metadata, *chat);
        // A field 7 alone names the sender when it is a user's JID.
        if (!sender && chatJid.find(kGroupJidSuffix) == std::string::npos) senderJid = chatJid;
        if (sender && !chatJid.empty() && chatJid != msg.chatJid) msg.quotedChatJid = chatJid;
    }
    msg.quotedSenderJid = senderJid.empty() ? msg.chatJid : senderJid;

    // The copy of the quoted message: its text (field 1) or the text of an
    // extended text message (field 6, its field 1).
    if (quoted) {
        std::vector<ProtoField> inner;
        ReadProtoFields(metadata, quoted->begin, quoted->end, inner);
        for (const ProtoField& field : inner) {
            if (field.wire != 2) continue;
            if (field.number == 1) {
                msg.quotedText = Content(metadata, field);
                break;
            }
            if (field.number == 6) {
                std::vector<ProtoField> extended;
                ReadProtoFields(metadata, field.begin, field.end, extended);
                for (const ProtoField& part : extended)
                    if (part.wire == 2 && part.number == 1) {
                        msg.quotedText = Content(metadata, part);
                        break;
                    }
                break;
            }
        }
    }
}

void EphemeralDuration(const Bytes& metadata, WhatsappDataStorage::WhatsappMsg& msg) {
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

}  // namespace IosMetadataReaders
