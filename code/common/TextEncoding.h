// UTF-8 <-> UTF-16 conversions. Text inside the library is UTF-8; SQLite's
// UTF-16 open call and a few file names need UTF-16.
#pragma once

#include <string>

// Strict forms: an invalid sequence raises boost::locale::conv::conversion_error.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Lenient forms: invalid sequences are dropped, nothing is raised. Paths handed
// to SQLite and the existence tests go through these.
std::u16string Utf8ToUtf16SkipInvalid(const std::string& text);
std::string Utf16ToUtf8SkipInvalid(const std::u16string& text);

// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& text);
// The text with every invalid UTF-8 sequence dropped.
std::string SanitizeUtf8(const std::string& text);
// Well-formed UTF-8 unchanged; otherwise each invalid sequence becomes U+FFFD
// the way SQLite converts it into a UTF-16 store, so a text written into a UTF-8
// store reads as it would from a UTF-16 one.
std::string ReplaceInvalidUtf8(const std::string& text);
