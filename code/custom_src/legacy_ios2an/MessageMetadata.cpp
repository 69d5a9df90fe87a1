/*
 * Walks the protocol-buffer bytes of a media item field by field and copies the values it finds
 * into a message row. NextMetadataField is the one parser: the readers call it until it returns
 * false, so a malformed field ends the walk while the fields before it still count. Quote and
 * mention fields are read at the top level only, whereas the product record is also searched for
 * inside nested fields. A parsed field holds just offsets into the blob, so its content has to be
 * copied out while the blob lives.
 */
#include "custom_src/legacy_ios2an/MessageMetadata.h"

#include "common/ByteUtils.h"
#include "common/Constants.h"

namespace LegacyIos2An {

namespace {

constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kFixed32 = 5;
// How deep a product record is looked for inside other fields.
constexpr int kProductDepth = 4;
constexpr size_t kProductIdLength = 16;

std::string Content(const std::vector<char>& bytes, const MetadataField& field) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(field.begin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(field.end));
}

bool IsText(const MetadataField& field, uint64_t number) {
    return field.number == number && field.wireType == kLengthDelimited;
}

struct Product {
    std::string id, title, description, currency, owner;
    uint64_t amount = 0, images = 0;
    bool hasId = false, hasTitle = false, hasCurrency = false, hasAmount = false, hasImages = false;
};

// The product record in [begin, end), or in a field nested in it.
bool FindProduct(const std::vector<char>& bytes, size_t begin, size_t end, int depth, Product& product) {
    // Collected apart from `product`, which is assigned only once a record is complete, so a
    // failed search leaves the caller's value as it was.
    Product found;
    std::vector<MetadataField> nested;
    MetadataField field;
    size_t position = begin;
    while (NextMetadataField(bytes, position, end, field)) {
        // Wire type 2 covers strings and embedded messages alike, and nothing in the bytes tells
        // them apart, so each such field is kept as a candidate for the deeper search.
        if (field.wireType == kLengthDelimited) nested.push_back(field);
        // The record's fields follow its id; what stands before it is other data.
        if (!found.hasId) {
            // The id and the owner share number 2. The first one of exactly 16 bytes is taken as
            // the id and opens the record; a later non-empty one becomes the owner.
            if (IsText(field, 2) && field.end - field.begin == kProductIdLength) {
                found.id = Content(bytes, field);
                found.hasId = true;
            }
        } else if (IsText(field, 2)) {
            if (found.owner.empty()) found.owner = Content(bytes, field);
        } else if (IsText(field, 3) && !found.hasTitle) {
            found.title = Content(bytes, field);
            found.hasTitle = true;
        } else if (IsText(field, 4) && found.description.empty()) {
            found.description = Content(bytes, field);
        } else if (IsText(field, 5) && !found.hasCurrency) {
            found.currency = Content(bytes, field);
            found.hasCurrency = true;
        } else if (field.number == 6 && field.wireType == kVarint && !found.hasAmount) {
            found.amount = field.value;
            found.hasAmount = true;
        } else if (field.number == 9 && field.wireType == kVarint && !found.hasImages) {
            found.images = field.value;
            found.hasImages = true;
        }
    }
    // Description and owner may be missing and then stay empty; the flags let an amount or image
    // count of 0 pass as present.
    if (found.hasId && found.hasTitle && found.hasCurrency && found.hasAmount && found.hasImages) {
        product = found;
        return true;
    }
    // Starting from depth 4, the search covers the blob itself and four levels of nesting below
    // it. This bound also ends the recursion on bytes that happen to parse as ever deeper fields.
    if (depth <= 0) return false;
    for (const MetadataField& inner : nested)
        if (FindProduct(bytes, inner.begin, inner.end, depth - 1, product)) return true;
    return false;
}

}  // namespace

bool ReadVarint(const std::vector<char>& bytes, size_t& position, uint64_t& value) {
    return ::ReadVarint(bytes, bytes.size(), position, value);
}

bool NextMetadataField(const std::vector<char>& bytes, size_t& position, size_t end, MetadataField& field) {
    if (end > bytes.size()) end = bytes.size();
    if (position >= end) return false;
    // Parsing moves a copy, so `position` stays at the start of a field that turns out not to be
    // whole.
    size_t at = position;
    uint64_t tag = 0;
    if (!ReadVarint(bytes, at, tag) || at > end) return false;
    field = MetadataField();
    // The low three bits are the wire type, the rest the number: a tag of 42 (0x2A) gives number 5
    // and type 2, a tag of 48 (0x30) number 6 and type 0.
    field.number = tag >> 3;
    field.wireType = static_cast<uint32_t>(tag & 7);
    if (field.number == 0) return false;
    switch (field.wireType) {
    case kVarint:
        if (!ReadVarint(bytes, at, field.value) || at > end) return false;
        break;
    case kFixed64:
    case kFixed32: {
        const size_t width = field.wireType == kFixed64 ? 8 : 4;
        if (end - at < width) return false;
        at += width;
        break;
    }
    case kLengthDelimited: {
        uint64_t length = 0;
        // ReadVarint is bounded by the whole blob, not by `end`, so a varint may run out of a
        // nested span. `at > end` must be tested first, or the unsigned `end - at` would wrap.
        // Comparing the length with what remains also avoids an overflow in `at + length`.
        if (!ReadVarint(bytes, at, length) || at > end || length > end - at) return false;
        field.begin = at;
        field.end = at + static_cast<size_t>(length);
        at = field.end;
        break;
    }
    default:
        return false;
    }
    position = at;
    return true;
}

void ParseQuotedMessageInfo(const SQLite3Row& source, SQLite3Row& row) {
    const std::vector<char> bytes = source.GetBlob("media_data");
    // The shortest field with any content takes three bytes: tag, length and one byte.
    if (bytes.size() < 3) return;
    bool quotes = false;
    std::string keyId;
    std::string jid6;
    std::string jid7;
    MetadataField field;
    size_t position = 0;
    while (NextMetadataField(bytes, position, bytes.size(), field)) {
        if (IsText(field, 5) && !quotes) {
            keyId = Content(bytes, field);
            quotes = true;
        } else if (IsText(field, 6) && jid6.empty()) {
            jid6 = Content(bytes, field);
        } else if (IsText(field, 7) && jid7.empty()) {
            jid7 = Content(bytes, field);
        }
    }
    if (!quotes) return;
    row.PutText("quoted_msg_key_id", keyId);
    // Field 7 wins wherever it stands, which is why both are gathered before choosing.
    const std::string jid = !jid7.empty() ? jid7 : jid6;
    row.PutText("quoted_msg_jid", jid.empty() ? row.GetText("key_remote_jid") : jid);
}

void ParseProductMetadata(const SQLite3Row& media, SQLite3Row& row) {
    const std::vector<char> bytes = media.GetBlob("media_data");
    Product product;
    if (bytes.size() < 2 || !FindProduct(bytes, 0, bytes.size(), kProductDepth, product)) return;
    row.PutText("product_id", product.id);
    row.PutText("product_title", product.title);
    row.PutText("product_description", product.description);
    row.PutText("product_currency_code", product.currency);
    row.PutInt64("product_amount_1000", static_cast<int64_t>(product.amount));
    row.PutInt64("product_image_count", static_cast<int64_t>(product.images));
    row.PutText("business_owner_jid", product.owner);
}

std::string ParseMentionedJids(const std::vector<char>& bytes) {
    std::string joined;
    MetadataField field;
    size_t position = 0;
    while (NextMetadataField(bytes, position, bytes.size(), field)) {
        if (!IsText(field, 8)) continue;
        const std::string jid = Content(bytes, field);
        // JIDs without the user suffix are dropped; repeated ones are kept, in the order of the
        // blob.
        if (jid.find(kUserJidSuffix) == std::string::npos) continue;
        if (!joined.empty()) joined += ',';
        joined += jid;
    }
    return joined;
}

}  // namespace LegacyIos2An
