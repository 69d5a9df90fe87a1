// The iOS media list: the JSON text that tells the host which folders and
// files to create in the WhatsApp app's domain on the device. Both
// Android-to-iOS conversions (the class-based and the legacy one) and the merge
// into an iOS store write it through this one routine.
#pragma once

#include <string>
#include <vector>

// One file for the iOS media list.
struct IosMediaFile {
    std::string an_device_path;   // the file on the Android device, relative to its media root
    std::string local_path;       // a local file to copy instead (a thumbnail, a profile picture, a backup's copy)
    std::string ios_device_path;  // "Message/" + the file's iOS media path
};

// "//" -> "/", scanning on two characters after each replaced pair (so three
// slashes in a row become two), as the list writes device paths.
std::string NormaliseIosDevicePath(const std::string& path);

// The list text: an array whose first object is the domain itself, then for
// each file (its device path normalised in place, unless `normalise` is false:
// the legacy converter's Business list keeps its paths as they are) every
// folder above it not listed yet and the file, once per device path (the first
// entry of a path wins). A file object carries "local_path" when it has one,
// else "an_device_path" when it has one. `files` is emptied: the text holds it
// all.
std::string BuildIosMediaListText(std::vector<IosMediaFile>& files, const std::string& domain, bool normalise = true);
