// Text helpers shared by the converters: splitting, replacing, printf-style formatting,
// tab-separated key/value pairs, member phone numbers, numbers read from text, JIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

// `out` replaced by the pieces one after the other, each copied once into room
// sized for them all (a text put together for every message reuses its memory).
void JoinInto(std::string& out, std::initializer_list<std::string_view> pieces);

// The pieces between occurrences of `separator`; empty inner pieces are kept, the piece
// after the last separator only when it is not empty. An empty text gives no piece;
// an empty separator gives a non-empty text whole, as its one piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

// As SplitString, but the piece after the last separator is always added, so an empty
// text gives one empty piece (and an empty separator the whole text).
std::vector<std::string> SplitStringKeepEmpty(const std::string& text, const std::string& separator);

// Replaces every occurrence of `from` at or after `start` by `to`. The search resumes
// after the inserted text, so the replacement is never searched again ("aaa", "a" ->
// "aa" gives "aaaaaa"). An empty text or empty `from` returns the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to, size_t start = 0);
std::string ReplaceAll(const std::string& text, char from, char to, size_t start = 0);

// With a tab in the text: the part before the first tab to `pair.first`, the rest after
// it to `pair.second`. Without a tab the pair is left as it was. Returns 0.
int SplitKeyValue(const std::string& text, std::pair<std::string, std::string>& pair);

// printf-style formatting into a text of exactly the formatted length (ending at the
// first zero byte). A formatting failure gives an empty text.
std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The non-empty "phone_number" texts of the value's "members" array joined with ';'
// (a ';' follows each non-empty number that is not the array's last element), or
// "unknow" when there is none. Members that are not objects, and numbers that are not
// scalars, count as empty; nothing throws.
std::string GetMemberPhoneNumbers(const Json::Value& value);

// The text read as a signed 64-bit integer in `base` (leading white space and a sign
// accepted; reading stops at the first character that is not a digit). 0 when the text
// holds no number, the number is out of range or the base is unusable; `used` (when
// given) receives the count of characters read, 0 on failure. Never throws.
int64_t ParseInt64OrZero(const std::string& text, size_t* used = nullptr, int base = 10);

// Splits "user@server" at its last '@'. False, with both outputs untouched, when the
// JID is empty, has no '@' or ends with it.
bool SplitJid(const std::string& jid, std::string& user, std::string& server);
