#include "custom_src/whatsapp/android/JavaMediaData.h"

#include <cstdint>

namespace JavaMediaData {

namespace {

constexpr uint8_t kNull = 0x70;
constexpr uint8_t kReference = 0x71;
constexpr uint8_t kClassDesc = 0x72;
constexpr uint8_t kObject = 0x73;
constexpr uint8_t kString = 0x74;
constexpr uint8_t kArray = 0x75;
constexpr uint8_t kBlockData = 0x77;
constexpr uint8_t kEndBlockData = 0x78;
constexpr uint8_t kBlockDataLong = 0x7A;
constexpr uint8_t kLongString = 0x7C;
constexpr uint32_t kBaseHandle = 0x7E0000;
constexpr uint8_t kWriteMethod = 0x01;
// Deeper nesting than a media object has is not walked (and a crafted stream
// cannot exhaust the stack).
constexpr int kMaxDepth = 16;

struct Field {
    char type;
    std::string name;
};

// What a value turned out to be.
enum class Kind { kOther, kBytes, kText };

// The field a walk looks for: a byte array or a text of the top object, or
// (`inFile`) the path of the java.io.File it holds.
struct Wanted {
    std::string name;
    Kind kind;
    bool inFile;
};

struct ClassDesc {
    std::string name;
    uint8_t flags = 0;
    std::vector<Field> fields;
    int super = -1;  // index into the handles, -1 for none
};

// One walk over a stream; every read is checked against its end.
class Walker {
public:
    explicit Walker(const std::vector<char>& bytes) : bytes_(bytes) {}

    bool U8(uint8_t& out) {
        if (at_ + 1 > bytes_.size()) return false;
        out = static_cast<uint8_t>(bytes_[at_++]);
        return true;
    }
    bool Peek(uint8_t& out) const {
        if (at_ >= bytes_.size()) return false;
        out = static_cast<uint8_t>(bytes_[at_]);
        return true;
    }
    bool Unsigned(size_t width, uint64_t& out) {
        if (width > bytes_.size() - at_ || at_ > bytes_.size()) return false;
        out = 0;
        for (size_t i = 0; i < width; ++i) out = (out << 8) | static_cast<uint8_t>(bytes_[at_++]);
        return true;
    }
    bool Skip(uint64_t count) {
        if (count > bytes_.size() - at_) return false;
        at_ += static_cast<size_t>(count);
        return true;
    }
    bool Utf(std::string& out) {
        uint64_t length = 0;
        if (!Unsigned(2, length) || length > bytes_.size() - at_) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += static_cast<size_t>(length);
        return true;
    }

    // A class description, new or referred to; -1 for null. False when the
    // stream holds something else.
    bool ClassDescription(int& out, int depth) {
        uint8_t tag = 0;
        if (depth > kMaxDepth || !U8(tag)) return false;
        if (tag == kNull) {
            out = -1;
            return true;
        }
        if (tag == kReference) return Handle(out) && out >= 0 && IsClass(out);
        if (tag != kClassDesc) return false;
        ClassDesc desc;
        uint64_t ignored = 0;
        if (!Utf(desc.name) || !Unsigned(8, ignored)) return false;
        const int handle = NewHandle(true);
        uint64_t count = 0;
        if (!U8(desc.flags) || !Unsigned(2, count)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            Field field;
            uint8_t type = 0;
            if (!U8(type) || !Utf(field.name)) return false;
            field.type = static_cast<char>(type);
            if (field.type == 'L' || field.type == '[') {
                std::vector<char> ignoredValue;
                if (!Content(ignoredValue, nullptr, depth + 1)) return false;  // the field's class name
            } else if (PrimitiveSize(field.type) == 0) {
                return false;
            }
            desc.fields.push_back(std::move(field));
        }
        if (!Annotation(depth + 1) || !ClassDescription(desc.super, depth + 1)) return false;
        classes_[static_cast<size_t>(handle)] = std::move(desc);
        out = handle;
        return true;
    }

    // One content element. A byte array's bytes (a string's text) go into
    // `bytes`; `kind` (when given) tells which of the two it was, if either.
    bool Content(std::vector<char>& bytes, Kind* kind, int depth) {
        if (kind) *kind = Kind::kOther;
        uint8_t tag = 0;
        if (depth > kMaxDepth || !U8(tag)) return false;
        switch (tag) {
        case kNull:
            return true;
        case kReference: {
            int ignored = 0;
            return Handle(ignored);
        }
        case kString: {
            std::string text;
            NewHandle(false);
            if (!Utf(text)) return false;
            bytes.assign(text.begin(), text.end());
            if (kind) *kind = Kind::kText;
            return true;
        }
        case kLongString: {
            uint64_t length = 0;
            NewHandle(false);
            return Unsigned(8, length) && Skip(length);
        }
        case kArray: {
            int desc = -1;
            uint64_t size = 0;
            if (!ClassDescription(desc, depth + 1) || desc < 0) return false;
            NewHandle(false);
            if (!Unsigned(4, size)) return false;
            const std::string& name = classes_[static_cast<size_t>(desc)].name;
            if (name.size() != 2 || name[0] != '[') return false;  // arrays of objects are not walked
            if (name[1] == 'B') {
                if (size > bytes_.size() - at_) return false;
                bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
                at_ += static_cast<size_t>(size);
                if (kind) *kind = Kind::kBytes;
                return true;
            }
            const size_t width = PrimitiveSize(name[1]);
            return width != 0 && size <= (bytes_.size() - at_) / width && Skip(size * width);
        }
        case kObject: {
            int desc = -1;
            if (!ClassDescription(desc, depth + 1) || desc < 0) return false;
            NewHandle(false);
            return ClassData(desc, nullptr, nullptr, depth + 1);
        }
        default:
            return false;
        }
    }

    // The values of an object of class `desc`, superclasses first. When
    // `wanted` is given, the value of that field goes into `found`.
    bool ClassData(int desc, const Wanted* wanted, std::optional<std::vector<char>>* found, int depth) {
        if (depth > kMaxDepth) return false;
        std::vector<int> chain;
        for (int at = desc; at >= 0; at = classes_[static_cast<size_t>(at)].super) {
            chain.insert(chain.begin(), at);
            if (chain.size() > static_cast<size_t>(kMaxDepth)) return false;
        }
        for (const int index : chain) {
            // A copy: the walk below adds handles, which may move the table.
            const ClassDesc cls = classes_[static_cast<size_t>(index)];
            // Primitive values first, then the objects, each in the order of
            // the description (the stream's own order).
            for (const Field& field : cls.fields)
                if (field.type != 'L' && field.type != '[' && !Skip(PrimitiveSize(field.type))) return false;
            for (const Field& field : cls.fields) {
                if (field.type != 'L' && field.type != '[') continue;
                if (wanted && found && field.name == wanted->name) {
                    if (wanted->inFile) return FilePath(found, depth + 1);
                    std::vector<char> value;
                    Kind kind = Kind::kOther;
                    if (!Content(value, &kind, depth + 1)) return false;
                    if (kind == wanted->kind) *found = std::move(value);
                    return true;
                }
                std::vector<char> ignored;
                if (!Content(ignored, nullptr, depth + 1)) return false;
            }
            if ((cls.flags & kWriteMethod) && !Annotation(depth + 1)) return false;
        }
        return true;
    }

    // The stream's one element: an object whose field `wanted` names, or (for
    // an empty name) a byte array.
    bool Top(const Wanted& wanted, std::optional<std::vector<char>>& found) {
        uint64_t magic = 0;
        uint8_t tag = 0;
        if (!Unsigned(4, magic) || magic != 0xACED0005u || !Peek(tag)) return false;
        if (wanted.name.empty()) {
            std::vector<char> value;
            Kind kind = Kind::kOther;
            if (tag != kArray || !Content(value, &kind, 0)) return false;
            if (kind == Kind::kBytes) found = std::move(value);
            return true;
        }
        if (!U8(tag) || tag != kObject) return false;
        int desc = -1;
        if (!ClassDescription(desc, 0) || desc < 0) return false;
        NewHandle(false);
        return ClassData(desc, &wanted, &found, 0);
    }

private:
    static size_t PrimitiveSize(char type) {
        switch (type) {
        case 'B':
        case 'Z':
            return 1;
        case 'C':
        case 'S':
            return 2;
        case 'I':
        case 'F':
            return 4;
        case 'J':
        case 'D':
            return 8;
        default:
            return 0;
        }
    }

    // Block data and objects up to the end marker.
    bool Annotation(int depth) {
        for (;;) {
            uint8_t tag = 0;
            if (depth > kMaxDepth || !Peek(tag)) return false;
            if (tag == kEndBlockData) return U8(tag);
            if (tag == kBlockData || tag == kBlockDataLong) {
                U8(tag);
                uint64_t length = 0;
                if (!Unsigned(tag == kBlockData ? 1 : 4, length) || !Skip(length)) return false;
                continue;
            }
            std::vector<char> ignored;
            if (!Content(ignored, nullptr, depth + 1)) return false;
        }
    }

    // A java.io.File value: its "path" string goes into `found`; null (or a
    // value of another class) leaves it empty.
    bool FilePath(std::optional<std::vector<char>>* found, int depth) {
        uint8_t tag = 0;
        if (!Peek(tag)) return false;
        if (tag != kObject) {
            std::vector<char> ignored;
            return Content(ignored, nullptr, depth);
        }
        U8(tag);
        int desc = -1;
        if (!ClassDescription(desc, depth + 1) || desc < 0) return false;
        NewHandle(false);
        if (classes_[static_cast<size_t>(desc)].name != "java.io.File") return ClassData(desc, nullptr, nullptr, depth);
        const Wanted path{"path", Kind::kText, false};
        return ClassData(desc, &path, found, depth);
    }

    int NewHandle(bool isClass) {
        classes_.emplace_back();
        isClass_.push_back(isClass);
        return static_cast<int>(classes_.size() - 1);
    }
    bool Handle(int& out) {
        uint64_t handle = 0;
        if (!Unsigned(4, handle) || handle < kBaseHandle || handle - kBaseHandle >= classes_.size()) return false;
        out = static_cast<int>(handle - kBaseHandle);
        return true;
    }
    bool IsClass(int handle) const { return isClass_[static_cast<size_t>(handle)]; }

    const std::vector<char>& bytes_;
    size_t at_ = 0;
    std::vector<ClassDesc> classes_;  // by handle; empty for handles of other things
    std::vector<bool> isClass_;
};

}  // namespace

std::optional<std::vector<char>> ByteArrayField(const std::vector<char>& blob, const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::optional<std::vector<char>> found;
    Walker walker(blob);
    if (!walker.Top(Wanted{name, Kind::kBytes, false}, found)) return std::nullopt;
    return found;
}

std::optional<std::string> FileField(const std::vector<char>& blob, const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::optional<std::vector<char>> found;
    Walker walker(blob);
    if (!walker.Top(Wanted{name, Kind::kText, true}, found) || !found) return std::nullopt;
    return std::string(found->begin(), found->end());
}

std::optional<std::vector<char>> ByteArray(const std::vector<char>& blob) {
    std::optional<std::vector<char>> found;
    Walker walker(blob);
    if (!walker.Top(Wanted{std::string(), Kind::kBytes, false}, found)) return std::nullopt;
    return found;
}

}  // namespace JavaMediaData
