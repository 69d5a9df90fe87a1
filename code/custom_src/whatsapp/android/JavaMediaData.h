// The media object the old Android message table keeps in "thumb_image": a
// Java-serialized com.whatsapp.MediaData. Its byte-array fields (cipherKey,
// hmacKey, iv, mediaKey, refKey) are all 32 or 16 bytes long and stand one
// after the other, so a search for a length finds the wrong one; they are
// told apart only by walking the stream in the order its class description
// gives. This walk reads exactly what that description allows: primitive
// fields, byte arrays, strings, nulls, back references and plain objects with
// block data (java.io.File); anything else ends it without a value. The
// media file's java.io.File is read the same way, by its field.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace JavaMediaData {

// The bytes of the byte-array field `name` of the serialized object, or
// nothing when the stream is not such an object, has no such field, holds null
// there, or cannot be walked up to it.
std::optional<std::vector<char>> ByteArrayField(const std::vector<char>& blob, const std::string& name);
// The path of the java.io.File the field `name` holds (the media file on the
// device, as the app names it), or nothing as above.
std::optional<std::string> FileField(const std::vector<char>& blob, const std::string& name);
// The bytes of a stream that is one serialized byte array (the old table keeps
// a link preview's thumbnail so), or nothing.
std::optional<std::vector<char>> ByteArray(const std::vector<char>& blob);

}  // namespace JavaMediaData
