/*
 * Cuts, strips and tests message text by plain searching, with no state kept between calls. The
 * link test works on UTF-16 units and uses a fixed character table to judge what stands before a
 * link.
 */
#include "custom_src/whatsapp/android/AnTextRules.h"

#include <cctype>
#include <utility>

#include "common/Constants.h"
#include "common/StringUtils.h"

namespace AnTextRules {
namespace {

// White space or punctuation before a link, by a fixed table rather than the
// process locale (a library may not change that, and the hosts' differ): ASCII,
// Latin-1, general and CJK punctuation, full-width forms and Unicode spaces.
bool IsSpaceOrPunctuation(char16_t c) {
    if (c < 0x80) return std::isspace(c) || std::ispunct(c);
    static const std::pair<char16_t, char16_t> kRanges[] = {
        {0x0085, 0x0085}, {0x00A0, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x1680, 0x1680},
        {0x2000, 0x206F}, {0x3000, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F}, {0xFE30, 0xFE6F},
        {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
    };
    for (const auto& range : kRanges)
        if (c >= range.first && c <= range.second) return true;
    return false;
}

}  // namespace

std::vector<std::string> SplitVcards(const std::string& text) { return SplitStringKeepEmpty(text, kVCardSeparator); }

void EraseAll(std::string& text, const std::string& pattern) {
    // An empty pattern is found at 0 every time, so the loop below would never end.
    if (pattern.empty()) return;
    // Each search restarts at the beginning, so a match that a removal creates goes too: "ab"
    // taken out of "aabb" leaves nothing.
    size_t at;
    while ((at = text.find(pattern)) != std::string::npos) text.erase(at, pattern.size());
}

std::string FirstContactName(const std::string& text) {
    const size_t marker = text.find("_$!");
    return marker == std::string::npos ? text : text.substr(0, marker);
}

bool ContainsUrl(const std::u16string& text) {
    auto counts = [&](size_t p, size_t n) {
        if (p != 0 && !IsSpaceOrPunctuation(text[p - 1])) return false;
        if (p + n >= text.size()) return false;
        const char16_t next = text[p + n];
        return !(next >= u'0' && next <= u'9');
    };
    static const std::u16string kHttp = u"http://";
    static const std::u16string kHttps = u"https://";
    size_t a = text.find(kHttp);
    size_t b = text.find(kHttps);
    while (a != std::u16string::npos || b != std::u16string::npos) {
        // A finished search must not run again: npos plus the prefix length wraps round to a small
        // index.
        if (a != std::u16string::npos) {
            if (counts(a, kHttp.size())) return true;
            a = text.find(kHttp, a + kHttp.size());
        }
        if (b != std::u16string::npos) {
            if (counts(b, kHttps.size())) return true;
            b = text.find(kHttps, b + kHttps.size());
        }
    }
    return false;
}

}  // namespace AnTextRules
