#include "common/TextEncoding.h"

#include <boost/locale/encoding_utf.hpp>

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
