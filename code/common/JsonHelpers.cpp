#include "common/JsonHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "common/FileUtils.h"
#include "common/JsonSpanScanner.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"

namespace {

std::string WriteWith(const Json::StreamWriterBuilder& builder, const Json::Value& value) {
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

Json::StreamWriterBuilder StyledBuilder() {
    Json::StreamWriterBuilder builder;
    builder["commentStyle"] = "None";
    builder["indentation"] = "   ";
    return builder;
}

// The folder entries a restore into "HomeDomain" never needs: the domain root and
// "Library" always exist on the device.
bool IsImplicitHomeFolder(const BackupFileItem& item) {
    return item.domain == "HomeDomain" && (item.device_path.empty() || item.device_path == "Library");
}

// The reader reports most faults through its result, but gives up on a text
// nested deeper than its stack limit by raising: that is a malformed text too.
template <typename Read>
bool ReadGuarded(Read read, std::string* errors) {
    try {
        return read();
    } catch (const std::exception& e) {
        *errors = e.what();
        return false;
    }
}

// Reads a text a part at a time for ParseJsonStringStoppable. A list or object
// that fits a piece is one reader call; a longer one is walked member by member
// (element by element), the small neighbours read together as one list or
// object, the long ones walked in turn; in a list (object) of long elements
// each list or object is read where it stands, the reader finding its end, so
// that the scanner passes over little more than the separators. Each part is
// one value the reader takes whole and alone, and what lies between the parts
// (separators, whitespace) was checked by the scanner, so the parts make the
// value the whole text makes.
class PieceParser {
public:
    enum Outcome { kRead, kUnsure, kStopped };

    PieceParser(const std::string& text, const JsonStopCheck& shouldStop, JsonPieceSizes sizes)
        : text_(text), stop_(shouldStop), sizes_(sizes), scan_(text.data(), 0, text.size()) {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // A part is one value and nothing else: the whole text's reader refuses
        // what follows a value where no separator stands.
        builder["failIfExtra"] = true;
        // A byte order mark is skipped only at the start of the whole text.
        builder["skipBom"] = false;
        reader_.reset(builder.newCharReader());
    }

    Outcome Run(Json::Value& root) {
        const Outcome read = ReadValue(0, root);
        if (read != kRead) return read;
        // Text after the end: the whole text's reader decides what it makes of it.
        return scan_.AtEnd() ? kRead : kUnsure;
    }
    size_t at() const { return scan_.at(); }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // Lists and objects each longer than a piece, nested deeper than this, are
    // no request text: such a text is read whole.
    static constexpr size_t kLongNestingLimit = 64;

    Outcome ReadValue(size_t depth, Json::Value& out) {
        JsonSpan span;
        switch (scan_.ValueWithin(span, depth, sizes_.piece)) {
            case JsonSpanScanner::kWhole:
                return Part(span.begin, span.end, out) ? Checked(span.end) : kUnsure;
            case JsonSpanScanner::kLarger:
                return ReadLong(depth, out);
            default:
                return kUnsure;
        }
    }

    Outcome ReadLong(size_t depth, Json::Value& out) {
        if (depth >= kLongNestingLimit) return kUnsure;
        if (scan_.Take('[')) return ReadList(depth, out);
        if (scan_.Take('{')) return ReadObject(depth, out);
        return kUnsure;
    }

    Outcome ReadList(size_t depth, Json::Value& out) {
        Json::Value list(Json::arrayValue);
        Pending run;
        Sizes sizes;
        if (!scan_.Take(']')) {
            for (;;) {
                const size_t from = scan_.at();
                Json::Value element;
                if (sizes.InPlace() && (!FlushList(run, list) || stopped_)) return stopped_ ? kStopped : kUnsure;
                if (sizes.InPlace() && ReadInPlace(depth + 1, element)) {
                    list.append(std::move(element));
                    sizes.Add(scan_.at() - from, false);
                    stopped_ = Checked(scan_.at()) == kStopped;
                } else {
                    JsonSpan span;
                    const JsonSpanScanner::Extent extent = scan_.ValueWithin(span, depth + 1, sizes_.piece);
                    if (extent == JsonSpanScanner::kUnsure) return kUnsure;
                    if (extent == JsonSpanScanner::kWhole) {
                        run.Add(span, span);
                        if (run.end - run.begin >= sizes_.piece && !FlushList(run, list)) return kUnsure;
                    } else {
                        if (!FlushList(run, list)) return kUnsure;
                        if (const Outcome read = ReadLong(depth + 1, element)) return read;
                        list.append(std::move(element));
                    }
                    sizes.Add(scan_.at() - from, extent == JsonSpanScanner::kLarger);
                }
                if (stopped_) return kStopped;
                if (scan_.Take(']')) break;
                if (!scan_.Take(',')) return kUnsure;
            }
        }
        if (!FlushList(run, list)) return kUnsure;
        out = std::move(list);
        return stopped_ ? kStopped : kRead;
    }

    Outcome ReadObject(size_t depth, Json::Value& out) {
        Json::Value object(Json::objectValue);
        Pending run;
        Sizes sizes;
        if (!scan_.Take('}')) {
            for (;;) {
                JsonSpan quoted;
                bool escaped = false;
                if (!scan_.QuotedKey(quoted, escaped) || !scan_.Take(':')) return kUnsure;
                const size_t from = scan_.at();
                Json::Value member;
                std::string name;
                if (sizes.InPlace() && (!FlushObject(run, object) || stopped_)) return stopped_ ? kStopped : kUnsure;
                if (sizes.InPlace() && (scan_.Peek('{') || scan_.Peek('[')) && Name(quoted, escaped, name) &&
                    ReadInPlace(depth + 1, member)) {
                    // A name given twice keeps its last value, as the reader keeps it.
                    object[name] = std::move(member);
                    sizes.Add(scan_.at() - from, false);
                    stopped_ = Checked(scan_.at()) == kStopped;
                } else {
                    JsonSpan span;
                    const JsonSpanScanner::Extent extent = scan_.ValueWithin(span, depth + 1, sizes_.piece);
                    if (extent == JsonSpanScanner::kUnsure) return kUnsure;
                    if (extent == JsonSpanScanner::kWhole) {
                        run.Add(quoted, span, escaped);
                        if (run.end - run.begin >= sizes_.piece && !FlushObject(run, object)) return kUnsure;
                    } else {
                        if (!FlushObject(run, object)) return kUnsure;
                        if (!Name(quoted, escaped, name)) return kUnsure;
                        if (const Outcome read = ReadLong(depth + 1, member)) return read;
                        object[name] = std::move(member);
                    }
                    sizes.Add(scan_.at() - from, extent == JsonSpanScanner::kLarger);
                }
                if (stopped_) return kStopped;
                if (scan_.Take('}')) break;
                if (!scan_.Take(',')) return kUnsure;
            }
        }
        if (!FlushObject(run, object)) return kUnsure;
        out = std::move(object);
        return stopped_ ? kStopped : kRead;
    }

    // A part that fails makes the text unsure: it is read again whole, for the
    // reader's own message about it.

    // Elements (members) next to each other not read yet: from the first one's
    // start to the last one's end.
    struct Pending {
        struct Item {
            JsonSpan name;  // a member's name, quotes included
            JsonSpan value;
            bool escaped;
        };
        size_t begin = kNone;
        size_t end = 0;
        std::vector<Item> items;
        void Add(const JsonSpan& name, const JsonSpan& value, bool escaped = false) {
            if (begin == kNone) begin = name.begin;
            end = value.end;
            items.push_back({name, value, escaped});
        }
        // Long elements are read one by one where they stand; short ones
        // together, copied into one list or object, so that the reader is not
        // called for each of them.
        bool OneByOne() const { return items.size() == 1 || (end - begin) / items.size() >= kReadAloneFrom; }
    };
    static constexpr size_t kReadAloneFrom = 512;

    // The sizes of the elements (member values) read so far in one list (object):
    // once they are long on average and the last one fitted a piece, the next
    // list or object is read where it stands and the reader finds its end, so
    // that the scanner does not pass over it first.
    struct Sizes {
        size_t count = 0;
        size_t bytes = 0;
        bool lastLong = false;
        void Add(size_t length, bool isLong) {
            ++count;
            bytes += length;
            lastLong = isLong;
        }
        bool InPlace() const { return count > 0 && !lastLong && bytes / count >= kReadAloneFrom; }
    };

    // One reader for each nesting depth that finds where a list or object ends
    // itself; each gives up (as the scanner does) on a nesting that would take
    // the whole text's reader near its own limit.
    Json::CharReader* EndFinder(size_t depth) {
        if (finders_.size() <= depth) finders_.resize(depth + 1);
        if (!finders_[depth]) {
            Json::CharReaderBuilder builder;
            builder["collectComments"] = false;
            builder["skipBom"] = false;
            builder["stackLimit"] = static_cast<int>(JsonSpanScanner::kDepthLimit - depth);
            finders_[depth].reset(builder.newCharReader());
        }
        return finders_[depth].get();
    }

    // The list or object that comes next, read where it stands when it ends
    // within a piece; false (nothing taken) otherwise. A list or object the
    // reader takes ends at its closing bracket whatever follows, so it is what
    // the whole text's reader makes of the same bytes.
    bool ReadInPlace(size_t depth, Json::Value& out) {
        const size_t at = scan_.at();
        if (!scan_.Peek('{') && !scan_.Peek('[')) return false;
        const size_t begin = scan_.at();
        const char close = text_[begin] == '{' ? '}' : ']';
        const size_t windowEnd = std::min(text_.size(), begin + sizes_.piece);
        Json::CharReader* reader = EndFinder(depth);
        std::string ignored;
        const bool read = ReadGuarded(
            [&] { return reader->parse(text_.data() + begin, text_.data() + windowEnd, &out, nullptr); }, &ignored);
        const ptrdiff_t length = read ? out.getOffsetLimit() : 0;
        if (length <= 0 || static_cast<size_t>(length) > windowEnd - begin || text_[begin + length - 1] != close) {
            scan_.MoveTo(at);
            return false;
        }
        scan_.MoveTo(begin + length);
        return true;
    }

    // The run read and its elements added to the end of `list`.
    bool FlushList(Pending& run, Json::Value& list) {
        if (run.begin == kNone) return true;
        if (run.OneByOne()) {
            for (const Pending::Item& item : run.items) {
                if (!Part(item.value.begin, item.value.end, list.append(Json::Value()))) return false;
            }
            return Flushed(run);
        }
        Json::Value read;
        if (!Wrapped('[', run, ']', read)) return false;
        for (Json::Value& element : read) list.append(std::move(element));
        return Flushed(run);
    }
    // A name given twice keeps its last value, as the reader keeps it.
    bool FlushObject(Pending& run, Json::Value& object) {
        if (run.begin == kNone) return true;
        if (run.OneByOne()) {
            std::string name;
            for (const Pending::Item& item : run.items) {
                if (!Name(item.name, item.escaped, name) || !Part(item.value.begin, item.value.end, object[name]))
                    return false;
            }
            return Flushed(run);
        }
        Json::Value read;
        if (!Wrapped('{', run, '}', read)) return false;
        for (auto member = read.begin(); member != read.end(); ++member) object[member.name()] = std::move(*member);
        return Flushed(run);
    }
    bool Wrapped(char open, const Pending& run, char close, Json::Value& out) {
        buffer_.assign(1, open);
        buffer_.append(text_.data() + run.begin, run.end - run.begin);
        buffer_.push_back(close);
        return Read(buffer_.data(), buffer_.data() + buffer_.size(), out);
    }
    bool Flushed(Pending& run) {
        stopped_ = Checked(run.end) == kStopped;
        run.begin = kNone;
        run.items.clear();
        return true;
    }

    // A member name: its bytes, or what the reader makes of its escapes.
    bool Name(const JsonSpan& quoted, bool escaped, std::string& name) {
        if (!escaped) {
            name.assign(text_.data() + quoted.begin + 1, quoted.end - quoted.begin - 2);
            return true;
        }
        Json::Value read;
        if (!Part(quoted.begin, quoted.end, read) || !read.isString()) return false;
        name = read.asString();
        return true;
    }

    bool Part(size_t begin, size_t end, Json::Value& out) {
        return Read(text_.data() + begin, text_.data() + end, out);
    }
    bool Read(const char* begin, const char* end, Json::Value& out) {
        std::string ignored;
        return ReadGuarded([&] { return reader_->parse(begin, end, &out, nullptr); }, &ignored);
    }

    // The stop is looked for once every checkEvery bytes read.
    Outcome Checked(size_t readTo) {
        if (readTo - checked_ < sizes_.checkEvery) return kRead;
        checked_ = readTo;
        return stop_(readTo) ? kStopped : kRead;
    }

    const std::string& text_;
    const JsonStopCheck& stop_;
    const JsonPieceSizes sizes_;
    JsonSpanScanner scan_;
    std::unique_ptr<Json::CharReader> reader_;
    std::vector<std::unique_ptr<Json::CharReader>> finders_;
    std::string buffer_;
    size_t checked_ = 0;
    bool stopped_ = false;
};

}  // namespace

void AppendJsonQuoted(std::string& out, const std::string& text) {
    out.push_back('"');
    // Most texts hold no character to escape: those are copied whole.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
    if (std::all_of(text.begin(), text.end(), plain)) {
        out += text;
        out.push_back('"');
        return;
    }
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

std::string JsonToStyledString(const Json::Value& value) { return WriteWith(StyledBuilder(), value); }

std::string JsonToDefaultString(const Json::Value& value) { return WriteWith(Json::StreamWriterBuilder(), value); }

Json::Value BuildUpdateItemJson(const std::vector<BackupFileItem>& items) {
    Json::Value root;
    for (const BackupFileItem& item : items) {
        if (IsImplicitHomeFolder(item)) continue;
        Json::Value entry(Json::objectValue);
        entry["domain"] = item.domain;
        entry["device_path"] = item.device_path;
        entry["local_path"] = item.local_path;
        entry["type"] = item.type;
        root["update_item"].append(entry);
    }
    return root;
}

bool CopyTextToBuffer(const std::string& text, char** outData, int32_t* outLength) {
    if (!outData || !outLength) return false;
    *outData = nullptr;
    *outLength = 0;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        FW_LOG_FAIL(LogLevel::kError, "Output text too long: %zu bytes", text.size());
        return false;
    }
    // malloc(0) may answer null or a unique pointer; one byte keeps the block
    // valid for free() either way while the length stays exact.
    char* block = static_cast<char*>(std::malloc(text.empty() ? 1 : text.size()));
    if (!block) {
        FW_LOG_FAIL(LogLevel::kError, "Cannot allocate %zu bytes for the output text", text.size());
        return false;
    }
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    *outData = block;
    *outLength = static_cast<int32_t>(text.size());
    return true;
}

bool JsonValueToBuffer(const Json::Value& value, char** outData, int32_t* outLength) {
    return CopyTextToBuffer(JsonToStyledString(value), outData, outLength);
}

namespace {

// The reader's first message on one line ("Line 1, Column 9: Missing ',' or
// '}' in object declaration"), for the failure line a host shows.
std::string FirstReaderError(const std::string& errors) {
    std::istringstream lines(errors);
    std::string where, what;
    std::getline(lines, where);
    std::getline(lines, what);
    const auto trim = [](std::string text) {
        const size_t begin = text.find_first_not_of("* \t");
        const size_t end = text.find_last_not_of(" \t\r");
        return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    };
    where = trim(where);
    what = trim(what);
    return what.empty() ? where : where + ": " + what;
}

}  // namespace

uint32_t ParseJsonString(const std::string& text, Json::Value* value) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    if (!ReadGuarded([&] { return reader->parse(text.data(), text.data() + text.size(), &parsed, &errors); },
                     &errors)) {
        FW_LOG_RAW(LogLevel::kError, "%s\n", errors.c_str());
        FW_LOG_FAIL(LogLevel::kError, "The request text is no JSON: %s", FirstReaderError(errors).c_str());
        return ResultCode::kJsonParseFailed;
    }
    *value = std::move(parsed);
    return ResultCode::kSuccess;
}

uint32_t ParseJsonStringStoppable(const std::string& text, Json::Value* value, const JsonStopCheck& shouldStop,
                                  JsonPieceSizes sizes) {
    const auto stopped = [&](size_t at) {
        FW_LOG(LogLevel::kFlow, "Stopped reading the request text at byte %zu of %zu", at, text.size());
        return ResultCode::kStopped;
    };
    if (shouldStop && shouldStop(0)) return stopped(0);
    // A text of one piece is read in one go anyway.
    if (!shouldStop || text.size() <= sizes.piece) return ParseJsonString(text, value);
    size_t unsureAt = 0;
    {
        PieceParser parser(text, shouldStop, sizes);
        Json::Value root;
        switch (parser.Run(root)) {
            case PieceParser::kRead:
                *value = std::move(root);
                return ResultCode::kSuccess;
            case PieceParser::kStopped:
                return stopped(parser.at());
            case PieceParser::kUnsure:
                unsureAt = parser.at();
                break;
        }
    }
    // Read whole as it always could be, for the same value or the reader's own
    // message; only a stop waits for the reading.
    FW_LOG(LogLevel::kFlow, "The request text is read whole (not plain JSON near byte %zu)", unsureAt);
    return ParseJsonString(text, value);
}

bool ParseJsonFromString(const std::string& text, Json::Value* value, std::string* errors) {
    // One reader per thread for every call: making one costs more than
    // reading the small texts of a message parameter.
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string messages;
    bool ok = ReadGuarded([&] { return reader->parse(text.data(), text.data() + text.size(), value, &messages); },
                          &messages);
    if (errors) *errors = messages;
    return ok;
}

std::string JsonGetString(const Json::Value& value, const std::string& key) {
    if (key.empty()) return std::string();
    return value.get(key, Json::Value("")).asString();
}

bool IsJsonTextReadable(const Json::Value& value, const std::string& key) {
    if (key.empty()) return true;
    if (!value.isObject() && !value.isNull()) return false;
    const Json::Value* member = value.find(key.data(), key.data() + key.size());
    return !member || (!member->isArray() && !member->isObject());
}

void WriteJsonToStream(const Json::Value& value, std::fstream& stream) {
    if (!stream.is_open()) return;
    stream << JsonToStyledString(value);
}

void SaveJsonToFile(const Json::Value& value, const std::string& path) {
    const std::string text = JsonToStyledString(value);
    WriteOutputFile(path, text.data(), text.size());
}

bool WriteJsonFile(const Json::Value& value, const std::string& path, std::string* error) {
    errno = 0;
    const std::string text = JsonToStyledString(value);
    const bool written = WriteOutputFile(path, text.data(), text.size());
    if (!written && error) *error = errno != 0 ? std::strerror(errno) : "the file cannot be written";
    return written;
}

bool LoadJsonFromFile(const std::string& path, Json::Value* value, std::string* errors) {
    std::fstream stream = OpenFileStream(path, std::ios::in);
    if (!stream.is_open()) return false;
    Json::CharReaderBuilder builder;
    std::string messages;
    bool ok = ReadGuarded([&] { return Json::parseFromStream(builder, stream, value, &messages); }, &messages);
    if (errors) *errors = messages;
    return ok;
}
