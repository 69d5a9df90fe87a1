// The byte forms in which an Android message's media fields reach an iOS
// store's ZWAMEDIAITEM (protobuf-style fields, each with its real varint
// length): the media key, the download path and a link preview. Both
// Android-to-iOS converters and the Android media-blob reader build them here,
// and test a media file's name by the one rule.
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

// Whether a voice note's file name has an extension: the whole name reads
// "anything, a full stop, at least one more character" with no line break
// anywhere, the test an ECMAScript ".*[.].+" makes, done by hand since a
// regular expression engine that recurses per character could exhaust the
// stack on a long path taken from a store.
bool HasExtensionLikeName(const std::string& name);

}  // namespace AnMediaForms
