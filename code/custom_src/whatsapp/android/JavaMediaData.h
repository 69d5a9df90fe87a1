// The media object the old Android message table keeps in "thumb_image": a
// Java-serialized com.whatsapp.MediaData. Its byte-array fields (cipherKey,
// hmacKey, iv, mediaKey, refKey) are all 32 or 16 bytes long and stand one
// after the other, so a search for a length finds the wrong one; they are
// told apart only by walking the stream in the order its class description
// gives. This walk reads exactly what that description allows: primitive
// fields, byte arrays, strings, nulls, back references and plain objects with
// block data (java.io.File); anything else ends it without a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace JavaMediaData {

// The bytes of the byte-array field `name` of the serialized object, or
// nothing when the stream is not such an object, has no such field, holds null
// there, or cannot be walked up to it.
std::optional<std::vector<char>> ByteArrayField(const std::vector<char>& blob, const std::string& name);

}  // namespace JavaMediaData
