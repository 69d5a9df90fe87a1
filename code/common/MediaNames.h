// Where the iOS WhatsApp store expects a media file: named by the SHA-1 of its name.
#pragma once

#include <string>

// "Media/" + folder + "/" + h[0] + "/" + h[1] + "/" + h + extension, where h is the
// SHA-1 hex text of every byte of `name` (folders and extension included) and the
// extension is the one of the name's last component (see GetMediaNameExtension).
std::string GetIOSMediaRelativePath(const std::string& name, const std::string& folder);

// The extension of the last component of `name` (after the last '/' or '\\', a leading
// drive "X:" dropped, cut at a ':'), from its last '.'; none when the component has no
// dot, only a leading one, or is "..". Cut at the first byte outside printable ASCII.
std::string GetMediaNameExtension(const std::string& name);
