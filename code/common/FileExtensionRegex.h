// Whether a media file name has an extension: the whole name is any text, a full stop
// and at least one more character. Used for whole-name matches (std::regex_match) only.
// Kept apart from Constants.h so that units without media names do not build a regex.
#pragma once

#include <regex>

inline const std::regex kFileExtensionRegex{".*[.].+", std::regex::ECMAScript};
