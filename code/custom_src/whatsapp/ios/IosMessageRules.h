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
// Inline, as is the status below: the writers ask them once per message.
inline int32_t GroupEventType(int32_t kind, bool hasMediaText, const std::string& chatJid,
                              const std::string& targetJids, const std::string& caption, const std::string& name) {
    switch (kind) {
    case 0: return hasMediaText ? 2 : 0;
    case 2: case 4: return 2;
    case 3: return 8;
    case 5: case 10: return 7;
    case 6: return 12;
    case 7: return 10;
    case 8: case 16: return 4;
    case 9: return targetJids.find(';') != std::string::npos ? 50 : 2;
    case 11: case 30: return 3;
    case 12: case 15: return 1;
    case 13:
        if (chatJid == caption) return 5;
        if (chatJid == name) return 6;
        return 0;
    case 14: return 9;
    case 18: case 26: return 26;
    case 19: return 25;
    case 20: return 30;
    case 21: return 17;
    case 22: return 15;
    case 24: return 11;
    case 25: return 18;
    case 28: return 38;
    case 29: return 32;
    case 31: return 21;
    case 32: return 20;
    case 33: return 19;
    case 34: return 41;
    case 35: return 40;
    case 36: return 16;
    default: return 0;
    }
}

// ZMESSAGESTATUS of an ordinary message from the Android status.
inline int64_t ConvertMessageStatus(int64_t status, bool fromMe, bool isGroup) {
    switch (status) {
    case 4: return 1;
    case 5: case 13: return 8;
    case 1: case 7: return 3;
    case 0:
        if (fromMe) return 3;
        return isGroup ? 8 : 10;
    default:
        return 0;
    }
}

// Whether the media item of a message of the neutral kind `kind` (media kind
// `mediaKind`) keeps the message's caption, when it has one, in ZTITLE, where
// the app and the readers of its stores look for it: a text's link preview (its
// title), a picture's, a video's, a GIF's and a live location's caption.
inline bool CaptionInTitle(int32_t kind, int32_t mediaKind) {
    if (kind == 0) return true;
    if (kind != 1) return false;
    switch (mediaKind) {
    case 0: case 2: case 6: case 8:
        return true;
    default:
        return false;
    }
}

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
