// Rules of the ZWAMESSAGE columns an Android-to-iOS conversion writes, shared by
// the class-based writer and the legacy converter: the group-event type of a
// message, its status, the section texts of its time and the contact-card texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IosMessageRules {

// ZGROUPEVENTTYPE of a message of the neutral message kind `kind` (the kinds
// the Android reader gives: 0 a text, 1 media, 2 to 36 the events; the legacy
// converter translates its own kinds to these). `hasMediaText`: the message
// has a media URL, caption or name (a text's link preview); `targetJids` the
// JIDs an add or remove event names (';' between several); the chat JID, the
// caption and the name tell which side of a number change a kind-13 event is.
int32_t GroupEventType(int32_t kind, bool hasMediaText, const std::string& chatJid, const std::string& targetJids,
                       const std::string& caption, const std::string& name);

// ZMESSAGESTATUS of an ordinary message from the Android status.
int64_t ConvertMessageStatus(int64_t status, bool fromMe, bool isGroup);

// The time in the machine's local time zone through a strftime format; empty
// when the platform cannot convert it.
std::string FormatLocalTime(int64_t unixSeconds, const char* format);
// "YYYY-MM" of the local time (ZSECTIONID); empty when it cannot be converted.
std::string SectionId(int64_t unixSeconds);

// The vCards of a contact message's bytes ("BEGIN:VCARD" to "END:VCARD"),
// joined by the vCard separator.
std::string ExtractVCards(const std::vector<char>& bytes);
// The number of "BEGIN:VCARD" in a text.
int32_t VCardCount(const std::string& text);
// The "FN:" name of a single card; for several, every name of every card, each
// after the name separator.
std::string VCardNames(const std::string& text);

}  // namespace IosMessageRules
