// Text rules of the Android rows an iOS-to-Android conversion writes, shared by
// the class-based writer and the legacy converter: the contact cards of a
// message, the contact name of a label, a JID's device form and the link test
// of a text.
#pragma once

#include <string>
#include <vector>

#include "common/Constants.h"

namespace AnTextRules {

// The cards of a vCard message's text, split at the separator the iOS reader
// joins them with (empty pieces kept).
std::vector<std::string> SplitVcards(const std::string& text);
// Removes every occurrence of `pattern` (nothing for an empty pattern).
void EraseAll(std::string& text, const std::string& pattern);
// The text before the first "_$!" (the contact name of a vCard message).
std::string FirstContactName(const std::string& text);
// "<user>.0:0@s.whatsapp.net" for a JID holding the user server suffix, else "".
inline std::string DeviceJid(const std::string& jid) {
    const size_t at = jid.find(kUserJidSuffix);
    if (at == std::string::npos) return std::string();
    return jid.substr(0, at) + kDeviceJidMarker + kUserJidSuffix;
}
// Whether a UTF-16 text holds an "http://" or "https://" link: one that starts
// the text or follows white space or punctuation, and is followed by a
// character that is no digit.
bool ContainsUrl(const std::u16string& text);

}  // namespace AnTextRules
