/*
 * Independent text routines that keep no state between calls; the two public splitters share one
 * loop and differ in a single flag. Input that cannot be used shows in the result, as an empty
 * text, a 0, false or an unchanged value, and is not logged.
 */
#include "common/StringUtils.h"

#include <json/json.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& separator, bool keepLast) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty() || keepLast) pieces.push_back(text);
        return pieces;
    }
    size_t begin = 0;
    for (size_t found = text.find(separator); found != std::string::npos; found = text.find(separator, begin)) {
        pieces.push_back(text.substr(begin, found - begin));
        begin = found + separator.size();
    }
    // With "a,b," and the separator "," begin ends at 4, the text's size: SplitString gives "a"
    // and "b", and SplitStringKeepEmpty adds an empty third piece.
    if (keepLast || begin < text.size()) pieces.push_back(text.substr(begin));
    return pieces;
}

}  // namespace

void JoinInto(std::string& out, std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    // No piece may point into `out`: the resize can move its memory, and the copies below
    // overwrite it.
    out.resize(size);
    char* at = out.data();
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
}

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
    return Split(text, separator, false);
}

std::vector<std::string> SplitStringKeepEmpty(const std::string& text, const std::string& separator) {
    return Split(text, separator, true);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to, size_t start) {
    std::string result = text;
    if (result.empty() || from.empty()) return result;
    for (size_t pos = result.find(from, start); pos != std::string::npos; pos = result.find(from, pos)) {
        result.replace(pos, from.size(), to);
        // Steps over the inserted text; without this a `to` that contains `from` would be found
        // again without end.
        pos += to.size();
    }
    return result;
}

std::string ReplaceAll(const std::string& text, char from, char to, size_t start) {
    std::string result = text;
    for (size_t i = start; i < result.size(); ++i) {
        if (result[i] == from) result[i] = to;
    }
    return result;
}

int SplitKeyValue(const std::string& text, std::pair<std::string, std::string>& pair) {
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) {
        pair.first = text.substr(0, tab);
        pair.second = text.substr(tab + 1);
    }
    return 0;
}

std::string FormatString(const char* format, ...) {
    if (!format) return {};
    va_list args;
    va_start(args, format);
    va_list measure;
    // A va_list is used up by one vsnprintf call, so the measuring pass works on a copy and args
    // stays fresh for the writing pass.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        va_end(args);
        return {};
    }
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (written < 0) return {};
    return std::string(buffer.data());  // ends at the first zero byte, as the callers expect
}

std::string GetMemberPhoneNumbers(const Json::Value& value) {
    std::string result;
    if (value.isObject()) {
        const Json::Value& members = value["members"];
        if (members.isArray()) {
            const Json::ArrayIndex count = members.size();
            for (Json::ArrayIndex i = 0; i < count; ++i) {
                const Json::Value& member = members[i];
                if (!member.isObject()) continue;
                const Json::Value& number = member["phone_number"];
                std::string text;
                // asString throws for arrays and objects, so only scalars reach it; other kinds
                // stay empty and are skipped.
                if (number.isString() || number.isNumeric() || number.isBool()) text = number.asString();
                if (text.empty()) continue;
                result += text;
                // The test looks at the position, not at what follows: "1", "", "3" gives "1;3",
                // while "1", "" gives "1;".
                if (i + 1 < count) result.push_back(';');
            }
        }
    }
    return result.empty() ? std::string("unknow") : result;
}

int64_t ParseInt64OrZero(const std::string& text, size_t* used, int base) {
    if (used) *used = 0;
    if (base != 0 && (base < 2 || base > 36)) return 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale ERANGE would turn a good number into 0.
    errno = 0;
    const long long value = std::strtoll(begin, &end, base);
    if (end == begin || errno == ERANGE) return 0;
    // Lets a caller tell a real 0 from a failure: "0" gives 1 here, "x" leaves 0. In base 10
    // "12ab" returns 12 with 2 used.
    if (used) *used = static_cast<size_t>(end - begin);
    return static_cast<int64_t>(value);
}

bool SplitJid(const std::string& jid, std::string& user, std::string& server) {
    // The last '@' divides, so "a@b@c" gives user "a@b" and server "c"; "@c" passes with an empty
    // user.
    const size_t at = jid.rfind('@');
    if (jid.empty() || at == std::string::npos || at + 1 == jid.size()) return false;
    user = jid.substr(0, at);
    server = jid.substr(at + 1);
    return true;
}
