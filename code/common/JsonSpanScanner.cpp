#include "common/JsonSpanScanner.h"

#include <cstring>

bool JsonSpanScanner::QuotedKey(JsonSpan& quoted, bool& escaped) {
    Space();
    if (i_ >= n_ || s_[i_] != '"') return false;
    quoted.begin = i_++;
    escaped = false;
    while (i_ < n_ && s_[i_] != '"') {
        if (s_[i_] == '\\') {
            escaped = true;
            i_ += 2;
        } else {
            ++i_;
        }
    }
    if (i_ >= n_) return false;
    quoted.end = ++i_;
    return true;
}

bool JsonSpanScanner::Key(std::string& key) {
    JsonSpan quoted;
    bool escaped = false;
    // An escaped name may spell any other.
    if (!QuotedKey(quoted, escaped) || escaped) return false;
    key.assign(s_ + quoted.begin + 1, quoted.end - quoted.begin - 2);
    return true;
}

JsonSpanScanner::Extent JsonSpanScanner::ValueWithin(JsonSpan& span, size_t depth, size_t limit) {
    Space();
    span.begin = i_;
    closers_.clear();
    // Request texts are mostly strings: each is passed with two memchr calls.
    while (i_ < n_) {
        const char c = s_[i_];
        switch (c) {
            case '"':
                if (!SkipString()) return kUnsure;
                if (closers_.empty()) {
                    span.end = i_;
                    return kWhole;
                }
                if (i_ - span.begin > limit) break;
                continue;
            // A comment: only the reader knows where it ends. A NUL ends the
            // text for the reader, wherever it stands outside a string.
            case '/':
            case '\0':
                return kUnsure;
            case '[':
            case '{':
                closers_.push_back(c == '[' ? ']' : '}');
                if (depth + closers_.size() > kDepthLimit) return kUnsure;
                ++i_;
                if (i_ - span.begin > limit) break;
                continue;
            case ']':
            case '}':
                if (closers_.empty()) {  // the end of a number or a word
                    span.end = i_;
                    return span.end > span.begin ? kWhole : kUnsure;
                }
                if (closers_.back() != c) return kUnsure;
                closers_.pop_back();
                ++i_;
                if (closers_.empty()) {
                    span.end = i_;
                    return kWhole;
                }
                continue;
            case ',':
                if (closers_.empty()) {
                    span.end = i_;
                    return span.end > span.begin ? kWhole : kUnsure;
                }
                ++i_;
                if (i_ - span.begin > limit) break;
                continue;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                if (closers_.empty()) {
                    span.end = i_;
                    return span.end > span.begin ? kWhole : kUnsure;
                }
                ++i_;
                continue;
            default:
                ++i_;
                continue;
        }
        // A list or object past the limit: the caller walks it instead.
        i_ = span.begin;
        return kLarger;
    }
    span.end = i_;
    return closers_.empty() && span.end > span.begin ? kWhole : kUnsure;
}

bool JsonSpanScanner::SkipString() {
    const char* p = s_ + i_ + 1;
    const char* const end = s_ + n_;
    while (p < end) {
        const char* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (!quote) break;
        // The escapes before that quote; when the last one escapes the quote
        // itself, the string goes on to a later one.
        for (;;) {
            const char* backslash = static_cast<const char*>(std::memchr(p, '\\', quote - p));
            if (!backslash) {
                i_ = quote + 1 - s_;
                return true;
            }
            p = backslash + 2;
            if (p > quote) break;
        }
    }
    i_ = n_;
    return false;
}
