// The byte forms in which an Android message's media fields reach an iOS
// store's ZWAMEDIAITEM (protobuf-style fields, each with its real varint
// length): the media key, the download path and a link preview. Both
// Android-to-iOS converters and the Android media-blob reader build them here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AnMediaForms {

// Field 1 (length-delimited) holding the key.
std::vector<char> KeyForm(const std::vector<char>& key);
// Field 4 holding the direct path, then field 13 = 0, as the app's own stores hold it.
std::vector<char> DirectPathForm(const std::string& directPath);
// Field 1 holding the message text and field 3 holding the page title.
std::vector<char> LinkPreviewForm(const std::string& text, const std::string& title);

}  // namespace AnMediaForms
