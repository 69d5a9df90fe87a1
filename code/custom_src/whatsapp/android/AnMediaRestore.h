// The media list an iOS-to-Android conversion or an Android merge hands the
// host: {"media_restore": [{"local_path", "destination_path"}, ...]}. The
// class-based writer, the legacy converter and the Android merge all build it
// here; each writes the document out by its own writer settings.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

// One media file for the host: the copy inside the iOS backup and where it
// goes on the Android device.
struct MediaRestorePair {
    std::string local_path;
    std::string destination_path;
};

namespace AnMediaRestore {

// The document; "media_restore" is null, not [], for no file: the host reads
// null as "nothing to copy". Each pair is let go as it goes into the document
// (a caller that moves its list in does not hold both at once).
Json::Value Document(std::vector<MediaRestorePair> pairs);

}  // namespace AnMediaRestore
