/*
 * Conversions between UTF-8 and UTF-16 run through Boost.Locale, where the method argument decides
 * whether bad input throws or is dropped. The validity test is a strict conversion whose result is
 * discarded. Replacement instead uses a hand-written decoder that feeds code points to a small
 * encoder, because its results must match SQLite's.
 */
#include "common/TextEncoding.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstdint>

using boost::locale::conv::method_type;
using boost::locale::conv::utf_to_utf;

std::u16string Utf8ToUtf16(const std::string& text) {
    return utf_to_utf<char16_t>(text, method_type::stop);
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return utf_to_utf<char>(text, method_type::stop);
}

std::u16string Utf8ToUtf16SkipInvalid(const std::string& text) {
    return utf_to_utf<char16_t>(text, method_type::skip);
}

std::string Utf16ToUtf8SkipInvalid(const std::u16string& text) {
    return utf_to_utf<char>(text, method_type::skip);
}

bool IsValidUtf8(const std::string& text) {
    try {
        (void)utf_to_utf<char32_t>(text, method_type::stop);
        return true;
    } catch (const boost::locale::conv::conversion_error&) {
        return false;
    }
}

std::string SanitizeUtf8(const std::string& text) {
    return utf_to_utf<char>(text, method_type::skip);
}

namespace {

// Expects a value up to 0x10FFFF and does not check for surrogates, so the caller filters first.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string ReplaceInvalidUtf8(const std::string& text) {
    bool plain = true;
    // Pure ASCII is returned without the cost of a trial conversion.
    for (unsigned char c : text) plain = plain && c < 0x80;
    if (plain || IsValidUtf8(text)) return text;
    // Read as SQLite reads UTF-8 when it turns it into UTF-16: a lead byte takes
    // every continuation byte after it; a value no character may have becomes
    // U+FFFD; a stray continuation byte stands for itself.
    std::string out;
    out.reserve(text.size() + 8);
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = static_cast<unsigned char>(text[i++]);
        if (c >= 0xC0) {
            const uint32_t lead = c;
            // Strips the length marker from the lead byte; FE and FF carry no payload and start at
            // 0.
            c = lead < 0xE0 ? lead & 0x1F : lead < 0xF0 ? lead & 0x0F : lead < 0xF8 ? lead & 0x07
                : lead < 0xFC ? lead & 0x03 : lead < 0xFE ? lead & 0x01 : 0;
            while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
                c = (c << 6) + (static_cast<unsigned char>(text[i++]) & 0x3F);
                // Capping at each step keeps a long run of continuation bytes from overflowing 32
                // bits and wrapping round to an acceptable value.
                if (c > 0x10FFFF) c = 0x110000;  // too long for any character
            }
            // Below 0x80 means an overlong form or a lead without continuation: C0 80 gives 0, a
            // lone C3 gives 3. The masks catch D800 to DFFF, and FFFE with FFFF.
            if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE || c > 0x10FFFF) c = 0xFFFD;
        }
        // A stray 0x80 comes out as the two bytes C2 80.
        AppendUtf8(out, c);
    }
    return out;
}
