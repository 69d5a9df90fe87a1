// Finds where the parts of a plain JSON text lie (members, values, list
// elements) without reading them: values are passed by their brackets and
// strings alone, and the JSON reader checks each part when it is read. Anything
// this does not take for plain JSON (a comment, a NUL outside a string, a
// missing separator, nesting near the reader's limit, a text cut short) makes it
// give up, and the caller reads the text whole instead, so that both ways give
// the same values and refuse the same texts.
#pragma once

#include <cstddef>
#include <string>

struct JsonSpan {
    size_t begin = 0;
    size_t end = 0;
};

class JsonSpanScanner {
public:
    // Well below the reader's own limit of 1000 levels: a part read alone starts
    // at the top again, so a text nested near that limit is read whole.
    static constexpr size_t kDepthLimit = 900;

    // The text from `begin` up to `end` (positions in the whole text).
    JsonSpanScanner(const char* text, size_t begin, size_t end) : s_(text), n_(end), i_(begin) {}
    size_t at() const { return i_; }
    // Goes on from `at` (a place the scanner was at, or the end of a value read there).
    void MoveTo(size_t at) { i_ = at; }
    bool AtEnd() {
        Space();
        return i_ == n_;
    }
    // The next character after whitespace is `c`: taken.
    bool Take(char c) {
        Space();
        if (i_ >= n_ || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool Peek(char c) {
        Space();
        return i_ < n_ && s_[i_] == c;
    }
    // A member name without escapes, as its bytes.
    bool Key(std::string& key);
    // A member name as it is written, quotes included; `escaped` tells whether
    // it holds a backslash (only the reader then knows the name it spells).
    bool QuotedKey(JsonSpan& quoted, bool& escaped);
    // One value of any kind at nesting `depth`; its span without whitespace.
    bool Value(JsonSpan& span, size_t depth) { return ValueWithin(span, depth, static_cast<size_t>(-1)) == kWhole; }

    enum Extent {
        kWhole,    // the value is in `span`
        kLarger,   // a list or object longer than the limit: nothing taken, the scanner is at its bracket
        kUnsure,   // not plain JSON here
    };
    // One value, as Value, when it ends within `limit` bytes of its start (a
    // string or a number may run longer: only lists and objects are cut off).
    Extent ValueWithin(JsonSpan& span, size_t depth, size_t limit);

private:
    void Space() {
        while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Past the string whose quote is at i_; false when the text ends inside it.
    bool SkipString();
    const char* s_;
    size_t n_;
    size_t i_;
    std::string closers_;
};
