#include "common/JsonSpanScanner.h"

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
    while (i_ < n_) {
        const char c = s_[i_];
        if (c == '"') {
            if (!SkipString()) return kUnsure;
            if (closers_.empty()) break;
            continue;
        }
        // A comment: only the reader knows where it ends. A NUL ends the text
        // for the reader, wherever it stands outside a string.
        if (c == '/' || c == '\0') return kUnsure;
        if (c == '[' || c == '{') {
            closers_.push_back(c == '[' ? ']' : '}');
            if (depth + closers_.size() > kDepthLimit) return kUnsure;
        } else if (c == ']' || c == '}') {
            if (closers_.empty()) break;  // the end of a number or a word
            if (closers_.back() != c) return kUnsure;
            closers_.pop_back();
            if (closers_.empty()) {
                ++i_;
                break;
            }
        } else if (closers_.empty() && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            break;  // the end of a number or a word
        }
        ++i_;
        if (!closers_.empty() && i_ - span.begin > limit) {
            i_ = span.begin;
            return kLarger;
        }
    }
    span.end = i_;
    return closers_.empty() && span.end > span.begin ? kWhole : kUnsure;
}
