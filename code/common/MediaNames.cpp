#include "common/MediaNames.h"

#include <cctype>

#include "common/Sha1.h"

std::string GetMediaNameExtension(const std::string& name) {
    const size_t lastSeparator = name.find_last_of("/\\");
    std::string component = lastSeparator == std::string::npos ? name : name.substr(lastSeparator + 1);
    // A drive prefix belongs to the root, not to the file name ("C:photo.jpg").
    if (lastSeparator == std::string::npos && component.size() >= 2 && component[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(component[0]))) {
        component.erase(0, 2);
    }
    // What follows a ':' names a stream of the file, not the file.
    const size_t colon = component.find(':');
    if (colon != std::string::npos) component.resize(colon);
    if (component == "..") return {};
    const size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = component.substr(dot);
    // Any byte outside printable ASCII ends the extension. Non-ASCII names are thereby
    // handled alike whether they are UTF-8 or in a legacy code page.
    for (size_t i = 0; i < extension.size(); ++i) {
        const auto c = static_cast<unsigned char>(extension[i]);
        if (c < 32 || c > 126) {
            extension.resize(i);
            break;
        }
    }
    return extension;
}

std::string GetIOSMediaRelativePath(const std::string& name, const std::string& folder) {
    const std::string hash = GetSha1HexString(name);
    std::string path = "Media/";
    path += folder;
    path += '/';
    path += hash[0];
    path += '/';
    path += hash[1];
    path += '/';
    path += hash;
    path += GetMediaNameExtension(name);
    return path;
}
