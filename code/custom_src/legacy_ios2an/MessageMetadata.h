// What a message's media item keeps in ZMETADATA: a protocol-buffer message.
// Its fields are read by number wherever they stand, each length as the varint
// it is: the real stores hold direct paths of more than 127 bytes (two length
// bytes) and fields after them, so fixed offsets and one-byte lengths misread
// what follows a long field.
//
//   4  the media file's direct path        5  the quoted message's key id
//   6, 7  the quoted message's JID (7 wins)  8  a mentioned JID (repeated)
//   and, in the product record of a product message: 2 the 16-byte product id,
//   3 title, 4 description, 5 currency code, 6 amount in thousandths, 9 image
//   count, and a second 2 holding the business owner's JID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"

namespace LegacyIos2An {

// A base-128 varint at `position` (advanced past it); false when it runs past
// the end or is longer than 64 bits.
bool ReadVarint(const std::vector<char>& bytes, size_t& position, uint64_t& value);

// One field of a protocol-buffer message.
struct MetadataField {
    uint64_t number = 0;
    uint32_t wireType = 0;  // 0 varint, 1 64-bit, 2 length-delimited, 5 32-bit
    uint64_t value = 0;     // a varint field's value
    size_t begin = 0;       // a length-delimited field's content: [begin, end)
    size_t end = 0;
};
// The field at `position` of the span ending at `end`, `position` then past it;
// false at the span's end or where the bytes do not form a whole field.
bool NextMetadataField(const std::vector<char>& bytes, size_t& position, size_t end, MetadataField& field);

// The quoted message's key (row "quoted_msg_key_id") and the chat it is looked
// up in (row "quoted_msg_jid": its JID field, else the row's own chat), from the
// source row's "media_data". Nothing is stored for a message that quotes none.
void ParseQuotedMessageInfo(const SQLite3Row& source, SQLite3Row& row);
// The product fields of a product message ("product_id", "product_title",
// "product_description", "product_currency_code", "product_amount_1000",
// "product_image_count", "business_owner_jid") from the media row's
// "media_data"; nothing when the blob holds no whole product record.
void ParseProductMetadata(const SQLite3Row& media, SQLite3Row& row);
// The mentioned user JIDs, joined with ",".
std::string ParseMentionedJids(const std::vector<char>& bytes);

}  // namespace LegacyIos2An
