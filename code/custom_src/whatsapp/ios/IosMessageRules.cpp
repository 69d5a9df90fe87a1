#include "custom_src/whatsapp/ios/IosMessageRules.h"

#include <ctime>

#include "common/Constants.h"
#include "common/StringUtils.h"

namespace IosMessageRules {
namespace {

constexpr const char kNameSeparator[] = "_$!<Name-Separator>!$_";

}  // namespace

int32_t GroupEventType(int32_t kind, bool hasMediaText, const std::string& chatJid, const std::string& targetJids,
                       const std::string& caption, const std::string& name) {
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

int64_t ConvertMessageStatus(int64_t status, bool fromMe, bool isGroup) {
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

std::string FormatLocalTime(int64_t unixSeconds, const char* format) {
    const time_t when = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (!localtime_r(&when, &local)) return std::string();
    char text[128];
    const size_t length = strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::string SectionId(int64_t unixSeconds) {
    const std::string full = FormatLocalTime(unixSeconds, "%Y-%m-%d %H:%M:%S");
    const size_t dash = full.find('-');
    if (dash == std::string::npos) return std::string();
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
        if (end == std::string::npos) break;
        if (!cards.empty()) cards += kVCardSeparator;
        cards += text.substr(begin, end + sizeof(kVCardEnd) - 1 - begin);
        position = end;
    }
    return cards;
}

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
        names.push_back(std::move(cardNames));
    }
    if (names.size() == 1) return names[0].empty() ? std::string() : names[0][0];
    std::string joined;
    for (const auto& cardNames : names)
        for (const std::string& name : cardNames) {
            joined += kNameSeparator;
            joined += name;
        }
    return joined;
}

}  // namespace IosMessageRules
