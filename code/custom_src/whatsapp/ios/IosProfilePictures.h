// Where an Android-to-iOS conversion puts a chat's profile picture, shared by
// the class-based writer and the legacy converter: the app keeps profile
// pictures at its domain's "Media/Profile", beside (not below) the "Message"
// folder of the message media. A ZWAPROFILEPICTUREITEM row's ZPATH names the
// stem "Media/Profile/<user>-<picture id>", without an extension, as the app's
// own stores hold it; the files are the stem's picture "<stem>.jpg" and its
// small form "<stem>.thumb".
#pragma once

#include <string>

#include "common/FileUtils.h"

namespace IosProfilePictures {

// The files a stem stands for; the one picture an Android backup keeps of a
// chat serves as both.
constexpr const char* kForms[] = {".jpg", ".thumb"};

// The stem of the picture `pictureId` of the chat `jid` (by the JID's user
// part, before its first '@'); empty when the JID has no '@' or the stem would
// not stay below the app's domain (a JID from the store that climbs).
inline std::string PicturePath(const std::string& jid, const std::string& pictureId) {
    const size_t at = jid.find('@');
    if (at == std::string::npos) return std::string();
    std::string path = "Media/Profile/" + jid.substr(0, at) + "-" + pictureId;
    if (!IsSafeRelativePath(path) || path.find('\\') != std::string::npos) return std::string();
    return path;
}

}  // namespace IosProfilePictures
