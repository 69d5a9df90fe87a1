/*
 * Formats Unix times as local-time text, and pulls vCards and their FN names out of raw bytes.
 * ExtractVCards joins the cards it finds with kVCardSeparator and VCardNames splits on the same
 * separator, so the two must change together. No state is kept between calls.
 */
#include "custom_src/whatsapp/ios/IosMessageRules.h"

#include <ctime>

#include "common/Constants.h"
#include "common/StringUtils.h"

namespace IosMessageRules {
namespace {

constexpr const char kNameSeparator[] = "_$!<Name-Separator>!$_";

}  // namespace

std::string FormatLocalTime(int64_t unixSeconds, const char* format) {
    const time_t when = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (!localtime_r(&when, &local)) return std::string();
    char text[128];
    const size_t length = strftime(text, sizeof text, format, &local);
    // strftime returns 0 when the text and its terminator exceed the buffer, so the result is then
    // empty.
    return std::string(text, length);
}

std::string SectionId(int64_t unixSeconds) {
    const std::string full = FormatLocalTime(unixSeconds, "%Y-%m-%d %H:%M:%S");
    const size_t dash = full.find('-');
    if (dash == std::string::npos) return std::string();
    // Keeps year and month: in "2023-04-05 10:20:30" the dash is at 4, so 7 characters remain,
    // "2023-04".
    return full.substr(0, dash + 3);
}

std::string ExtractVCards(const std::vector<char>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    std::string cards;
    size_t position = 0;
    for (;;) {
        const size_t begin = text.find(kVCardBegin, position);
        if (begin == std::string::npos) break;
        const size_t end = text.find(kVCardEnd, begin);
        // A card without its end marker is dropped; those before it are kept.
        if (end == std::string::npos) break;
        if (!cards.empty()) cards += kVCardSeparator;
        cards += text.substr(begin, end + sizeof(kVCardEnd) - 1 - begin);
        position = end;
    }
    return cards;
}

// Counts begin markers alone, so an unclosed card counts here.
int32_t VCardCount(const std::string& text) {
    int32_t count = 0;
    for (size_t at = text.find(kVCardBegin); at != std::string::npos; at = text.find(kVCardBegin, at + 1)) ++count;
    return count;
}

std::string VCardNames(const std::string& text) {
    std::vector<std::vector<std::string>> names;
    for (const std::string& card : SplitString(text, kVCardSeparator)) {
        if (card.empty()) continue;
        std::vector<std::string> cardNames;
        for (const std::string& line : SplitString(card, "\n")) {
            if (line.compare(0, 3, "FN:") == 0) cardNames.push_back(line.substr(3));
        }
        // A card without an FN line still takes a place, so it counts towards the single-card test
        // below.
        names.push_back(std::move(cardNames));
    }
    if (names.size() == 1) return names[0].empty() ? std::string() : names[0][0];
    std::string joined;
    // The separator goes before every name, the first included.
    for (const auto& cardNames : names)
        for (const std::string& name : cardNames) {
            joined += kNameSeparator;
            joined += name;
        }
    return joined;
}

}  // namespace IosMessageRules
