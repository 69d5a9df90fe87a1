// The binary property-list format ("bplist00"): reader and writer.
//
// The reader treats its input as hostile: every offset, count and object
// reference is checked against the data before it is used, containers that lead
// back to themselves are refused, nesting is bounded, and the copies made when
// one object is referenced many times are bounded by the size of the input.
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/TextEncoding.h"
#include "plist/Plist.h"
#include "plist/PlistInternal.h"

namespace Plist {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// The working record of one read.
struct BinaryPlistContext {
    std::vector<uint32_t> offsetTable;         // offset of each object, by object number
    const unsigned char* objectTable = nullptr;  // the data from its first byte...
    size_t objectTableSize = 0;                // ...up to the offset table
    int32_t offsetIntSize = 0;
    int64_t offsetTablePosition = 0;
    int32_t objectRefSize = 0;
    int32_t objectNumber = 0;                  // the trailer's object count, low 32 bits
};

// The caller must have checked that `width` bytes are there. Bytes 01 02 with width 2 give 1 * 256
// + 2 = 258.
uint64_t BigEndian(const unsigned char* bytes, size_t width) {
    // Wider fields keep their low 64 bits.
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

class BinaryReader {
public:
    BinaryReader(const unsigned char* data, size_t size) {
        // From here on the trailer can be addressed without further checks: at least 40 bytes are
        // present, so `size - kTrailerSize` can't wrap around.
        if (size < kHeaderSize + kTrailerSize) throw Error("Plist: binary list too short");
        const unsigned char* trailer = data + size - kTrailerSize;
        ctx_.offsetIntSize = trailer[6];
        ctx_.objectRefSize = trailer[7];
        ctx_.objectNumber = static_cast<int32_t>(BigEndian(trailer + 12, 4));
        ctx_.offsetTablePosition = static_cast<int64_t>(BigEndian(trailer + 24, 8));
        if (ctx_.offsetIntSize < 1 || ctx_.offsetIntSize > 8) throw Error("Plist: invalid offset size in trailer");
        if (ctx_.objectRefSize < 1 || ctx_.objectRefSize > 8) throw Error("Plist: invalid reference size in trailer");
        const auto tableEnd = static_cast<int64_t>(size - kTrailerSize);
        // A position with its top bit set turned negative in the cast and fails the first
        // comparison. The table must start after byte 8, which leaves the object table at least
        // one byte.
        if (ctx_.offsetTablePosition <= static_cast<int64_t>(kHeaderSize) || ctx_.offsetTablePosition > tableEnd)
            throw Error("Plist: offset table outside the data");

        ctx_.objectTable = data;
        ctx_.objectTableSize = static_cast<size_t>(ctx_.offsetTablePosition);
        // The number of objects follows from the bytes between the table's start and the trailer:
        // 30 bytes of two-byte entries make 15 objects. References are later checked against this
        // number.
        const size_t region = static_cast<size_t>(tableEnd - ctx_.offsetTablePosition);
        const auto width = static_cast<size_t>(ctx_.offsetIntSize);
        if (region % width != 0) throw Error("Out of bounds getRange");
        if (region == 0) throw Error("Plist: binary list holds no objects");
        ctx_.offsetTable.reserve(region / width);
        for (size_t at = ctx_.objectTableSize; at < static_cast<size_t>(tableEnd); at += width) {
            const uint64_t offset = BigEndian(data + at, width);
            // An object lies after the header and inside the object table.
            if (offset < kHeaderSize || offset >= ctx_.objectTableSize)
                throw Error("Plist: object offset outside the object table");
            // The offset was just found to be below the object table's size, and readPlist limits
            // that size through kMaxListSize before it comes here; the narrowing relies on that
            // limit.
            ctx_.offsetTable.push_back(static_cast<uint32_t>(offset));
        }
        // One flag per object number, so ContainerGuard can index it with a number that
        // ObjectOffset has accepted.
        active_.assign(ctx_.offsetTable.size(), 0);
        // Every node costs a little memory beyond its payload; sharing lets a
        // small list name one object many times, so the total is bounded.
        budget_ = (uint64_t{64} << 20) + uint64_t{64} * size;
    }

    // The root is always object 0.
    boost::any ReadRoot() { return ReadObject(0); }

private:
    // Charged per visit, not per stored object. A 1000-byte list has a budget of 67,108,864 +
    // 64,000 = 67,172,864, enough for about 1.4 million visits without payload.
    static constexpr uint64_t kNodeCost = 48;

    // Written as a subtraction because `position + length` could wrap; the first test keeps the
    // subtraction from going below zero. With a table of 100 bytes and position 90, a length of 10
    // passes and 11 throws.
    void CheckRange(size_t position, uint64_t length) const {
        if (position > ctx_.objectTableSize || length > ctx_.objectTableSize - position)
            throw Error("Out of bounds getRange");
    }

    void Charge(uint64_t cost) {
        // The comparison must come first, since the unsigned budget would wrap to a huge value if
        // it were overdrawn.
        if (cost > budget_) throw Error("Plist: binary list expands beyond a sane size");
        budget_ -= cost;
    }

    // Does no checking. Callers pass a position that came from ObjectOffset or that CheckRange has
    // covered.
    const unsigned char* At(size_t position) const { return ctx_.objectTable + position; }

    // Count of a data, string or container object whose marker is at `position`;
    // `content` receives where its contents begin.
    uint64_t ReadCount(size_t position, size_t& content) const {
        // A low nibble of 0 to 14 is the count itself; 15 says that an integer object with the
        // count follows. Bytes 5F 10 14 are a string of 20 characters: the width is 1, the count
        // 0x14, and the contents begin three bytes after the marker.
        const unsigned nibble = *At(position) & 0x0F;
        if (nibble != 0x0F) {
            content = position + 1;
            return nibble;
        }
        const size_t intPosition = position + 1;
        CheckRange(intPosition, 1);
        const unsigned char intMarker = *At(intPosition);
        if ((intMarker & 0xF0) != 0x10) throw Error("Plist: length is not an integer");
        // The nibble can ask for up to 2^15 bytes, which the shift holds easily; the range check
        // then rejects widths that the data can't supply.
        const size_t width = size_t{1} << (intMarker & 0x0F);
        CheckRange(intPosition + 1, width);
        const uint64_t count = BigEndian(At(intPosition + 1), width);
        content = intPosition + 1 + width;
        // Every count must fit what is left of the object table; the callers
        // compare it there, this guards the arithmetic they do first.
        if (count > ctx_.objectTableSize) throw Error("Out of bounds getRange");
        return count;
    }

    uint64_t ReadReference(size_t position) const {
        const auto width = static_cast<size_t>(ctx_.objectRefSize);
        CheckRange(position, width);
        return BigEndian(At(position), width);
    }

    size_t ObjectOffset(uint64_t number) const {
        // The comparison uses the full 64 bits, before the cast, so a large reference can't be
        // shortened into a valid number. The offset returned was checked by the constructor, so
        // its marker byte can be read at once.
        if (number >= ctx_.offsetTable.size()) throw Error("Plist: object reference outside the offset table");
        return ctx_.offsetTable[static_cast<size_t>(number)];
    }

    // Marks a container as being decoded for the life of the guard.
    class ContainerGuard {
    public:
        ContainerGuard(BinaryReader& reader, size_t number) : reader_(reader), number_(number) {
            // Both tests come before the state is changed: a constructor that throws gets no
            // destructor call, and a flag or depth step taken earlier would stay behind.
            if (reader_.active_[number_]) throw Error("Plist: object contains itself");
            if (reader_.depth_ >= detail::kMaxNestingDepth) throw Error("Plist: containers nested too deep");
            reader_.active_[number_] = 1;
            ++reader_.depth_;
        }
        ~ContainerGuard() {
            // Clearing the flag lets the same container appear again elsewhere in the tree, say
            // twice in one array; only a container met inside itself is refused. This runs on
            // exceptions too.
            reader_.active_[number_] = 0;
            --reader_.depth_;
        }
        ContainerGuard(const ContainerGuard&) = delete;
        ContainerGuard& operator=(const ContainerGuard&) = delete;

    private:
        BinaryReader& reader_;
        size_t number_;
    };

    static std::string Utf16ToUtf8(const unsigned char* bytes, size_t units) {
        std::u16string text(units, u'\0');
        // Putting the units together byte by byte works on hosts of either byte order and needs no
        // alignment of `bytes`. The caller has checked that 2 * units bytes exist.
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>((static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1]);
        try {
            // `stop` makes the conversion throw at the first malformed unit, so a bad string comes
            // back empty as a whole rather than cut or patched.
            return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size(),
                                                          boost::locale::conv::stop);
        } catch (const boost::locale::conv::conversion_error&) {
            return std::string();  // unpaired surrogate
        }
    }

    boost::any ReadArray(size_t number, size_t position) {
        ContainerGuard guard(*this, number);
        size_t content = 0;
        const uint64_t count = ReadCount(position, content);
        // ReadCount has limited the count to the table's size and a reference takes at most 8
        // bytes, so the product can't overflow. Checking here, before the reserve, ties the memory
        // asked for to references that are really present.
        CheckRange(content, count * static_cast<uint64_t>(ctx_.objectRefSize));
        Array array;
        array.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i)
            array.push_back(ReadObject(ReadReference(content + static_cast<size_t>(i) * ctx_.objectRefSize)));
        return array;
    }

    boost::any ReadDictionary(size_t number, size_t position) {
        ContainerGuard guard(*this, number);
        size_t content = 0;
        const uint64_t count = ReadCount(position, content);
        const auto refSize = static_cast<size_t>(ctx_.objectRefSize);
        CheckRange(content, count * 2 * refSize);
        Dictionary dict;
        // All key references come first, then all value references in the same order. With two
        // entries, one-byte references and contents at 20, the keys are at 20 and 21 and their
        // values at 22 and 23.
        const size_t values = content + static_cast<size_t>(count) * refSize;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t keyRef = ReadReference(content + static_cast<size_t>(i) * refSize);
            // The marker is looked at before decoding because both string forms yield std::string;
            // after this test the cast below can't fail, and a container used as a key is not
            // walked.
            const unsigned keyKind = *At(ObjectOffset(keyRef)) & 0xF0;
            if (keyKind != 0x50 && keyKind != 0x60)
                throw Error("Error parsing dictionary.  Key can't be parsed as a string");
            std::string key = boost::any_cast<std::string>(ReadObject(keyRef));
            boost::any value = ReadObject(ReadReference(values + static_cast<size_t>(i) * refSize));
            // With duplicate keys the later entry wins. UTF-16 keys that can't be converted all
            // become the empty string and so replace one another as well.
            dict.insert_or_assign(std::move(key), std::move(value));
        }
        return dict;
    }

    // Decodes one object by the high nibble of its marker. The C++ type of each returned
    // expression decides what the tree holds, so the casts below matter: an int64_t is an integer,
    // a uint64_t a UID. Containers call back into this method; an object referenced twice is
    // decoded and charged twice.
    boost::any ReadObject(uint64_t number) {
        const size_t position = ObjectOffset(number);
        Charge(kNodeCost);
        const unsigned char marker = *At(position);
        const unsigned nibble = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08) return false;
                if (marker == 0x09) return true;
                if (marker == 0x00) throw Error("Plist: null byte encountered, unsure how to parse");
                if (marker == 0x0F) throw Error("Plist: fill byte encountered, unsure how to parse");
                throw Error(std::string("Plist: unknown header ") + static_cast<char>(marker));
            case 0x1: {
                // 1-, 2- and 4-byte integers are unsigned; 8 bytes are signed.
                const size_t width = size_t{1} << nibble;
                CheckRange(position + 1, width);
                // Shorter fields are filled with zeros from above, so 10 FF gives 255, while 13
                // with eight FF bytes gives -1. A 16-byte integer keeps its low 64 bits.
                return static_cast<int64_t>(BigEndian(At(position + 1), width));
            }
            case 0x2: {
                const size_t width = size_t{1} << nibble;
                CheckRange(position + 1, width);
                const uint64_t bits = BigEndian(At(position + 1), width);
                if (width == 8) {
                    double value;
                    std::memcpy(&value, &bits, sizeof value);
                    return value;
                }
                if (width == 4) {
                    const auto bits32 = static_cast<uint32_t>(bits);
                    float value;
                    std::memcpy(&value, &bits32, sizeof value);
                    // Widened so that the tree holds double for both widths; a float would reach
                    // callers as a different held type.
                    return static_cast<double>(value);
                }
                throw Error("Plist: real of unsupported width");
            }
            case 0x3: {
                CheckRange(position + 1, 8);
                const uint64_t bits = BigEndian(At(position + 1), 8);
                double seconds;
                std::memcpy(&seconds, &bits, sizeof seconds);
                // Starting from a fixed time avoids the default constructor, which would ask for
                // the current time just to have it overwritten. Zero seconds in the data become
                // 2001-01-01T00:00:00Z.
                Date date = Date::FromUnixSeconds(0);
                date.setAppleSeconds(seconds);
                return date;
            }
            case 0x4: {
                size_t content = 0;
                const uint64_t count = ReadCount(position, content);
                CheckRange(content, count);
                // Charged before the copy is made, so a large block that many references share
                // runs out of budget instead of memory.
                Charge(count);
                const auto* begin = reinterpret_cast<const char*>(At(content));
                return Data(begin, begin + count);
            }
            case 0x5: {
                size_t content = 0;
                const uint64_t count = ReadCount(position, content);
                CheckRange(content, count);
                Charge(count);
                return std::string(reinterpret_cast<const char*>(At(content)), static_cast<size_t>(count));
            }
            case 0x6: {
                size_t content = 0;
                const uint64_t units = ReadCount(position, content);
                // The count is in 16-bit units, hence two bytes for each.
                CheckRange(content, units * 2);
                // Three bytes is the most UTF-8 needs for one unit: a surrogate pair takes four
                // bytes for two units.
                Charge(units * 3);
                return Utf16ToUtf8(At(content), static_cast<size_t>(units));
            }
            case 0x8: {
                // For a UID the nibble is the width less one, not a power of two as for integers:
                // 80 05 is UID 5, and 81 01 00 is UID 256.
                const size_t width = nibble + 1;
                CheckRange(position + 1, width);
                return BigEndian(At(position + 1), width);
            }
            case 0xA:
            // A set has no type of its own in the tree; its members are kept in
            // their stored order as an array.
            case 0xC:
                return ReadArray(static_cast<size_t>(number), position);
            case 0xD:
                return ReadDictionary(static_cast<size_t>(number), position);
            default:
                throw Error("This type is not supported");
        }
    }

    BinaryPlistContext ctx_;
    std::vector<unsigned char> active_;
    int depth_ = 0;
    uint64_t budget_ = 0;
};

// ---- writing ----

using detail::BytesFor;
using detail::PutBigEndian;

// Serializes a tree in two walks that must visit objects in the same order: Count gives the
// subtree sizes, Emit writes the bytes. An instance serves for one Write, as Count appends to its
// records and the result is moved out. The root is held by reference and must outlive the writer.
class BinaryWriter {
public:
    explicit BinaryWriter(const boost::any& root) : root_(root) {}

    std::vector<unsigned char> Write() {
        Count(root_);
        const uint64_t total = subtreeCounts_.size();
        if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            throw Error("Plist Error: too many objects");
        // Sized by the highest object number, not by the count: 256 objects end at number 255,
        // which still fits one byte. Count records at least the root, so `total - 1` can't wrap,
        // and the limit above makes four bytes enough.
        refSize_ = std::min<size_t>(4, BytesFor(total - 1));
        offsets_.assign(static_cast<size_t>(total), 0);

        // About a dozen bytes an object: one allocation for most lists.
        out_.reserve(static_cast<size_t>(64 + total * 12));
        // The header has to be in place before Emit runs, because offsets are taken from the size
        // of `out_`; the root therefore lies at offset 8.
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        next_ = 0;
        Emit(root_);

        detail::PutOffsetTableAndTrailer(out_, offsets_, refSize_);
        return std::move(out_);
    }

private:
    // Objects are numbered depth first, a container before its contents and a
    // dictionary's keys before its values; the first pass records the size of
    // every subtree under its number so the second can give references before
    // the referenced objects are written.
    uint64_t Count(const boost::any& value) {
        // An index is kept rather than a reference, since the recursive calls grow the vector and
        // may move it.
        const size_t number = subtreeCounts_.size();
        subtreeCounts_.push_back(1);
        uint64_t count = 1;
        const detail::HeldKind kind = detail::KindOf(value);
        if (kind == detail::HeldKind::kDictionary) {
            const auto& dict = boost::any_cast<const Dictionary&>(value);
            // Keys are objects of their own with a subtree of one, and are recorded ahead of the
            // values just as Emit numbers them. For {a: 1, b: [2, 3]} the records become 7, 1, 1,
            // 1, 3, 1, 1.
            for (size_t i = 0; i < dict.size(); ++i) subtreeCounts_.push_back(1);
            count += dict.size();
            for (const auto& entry : dict) count += Count(entry.second);
        } else if (kind == detail::HeldKind::kArray) {
            for (const auto& element : boost::any_cast<const Array&>(value)) count += Count(element);
        }
        subtreeCounts_[number] = count;
        return count;
    }

    void Header(unsigned char kind, uint64_t count) { detail::PutHeader(out_, kind, count); }
    void Integer(uint64_t pattern) { detail::PutInteger(out_, pattern); }
    void Text(const std::string& text) { detail::PutText(out_, text); }

    void Reference(uint64_t number) { PutBigEndian(out_, number, refSize_); }

    void Emit(const boost::any& value) {
        // This number must equal the one Count gave the same value; a change to the order in one
        // walk needs the same change in the other.
        const size_t number = next_++;
        // Taken before the first byte of the object is put, so it points at the marker.
        offsets_[number] = out_.size();
        using detail::HeldKind;
        const HeldKind kind = detail::KindOf(value);
        int64_t integer = 0;
        if (kind == HeldKind::kDictionary) {
            const auto& dict = boost::any_cast<const Dictionary&>(value);
            Header(0xD0, dict.size());
            for (size_t i = 0; i < dict.size(); ++i) Reference(number + 1 + i);
            uint64_t valueNumber = number + 1 + dict.size();
            for (size_t i = 0; i < dict.size(); ++i) {
                Reference(valueNumber);
                // Skipping the whole subtree of a value leads to the next value's number. In {a:
                // 1, b: [2, 3]} the values start at 0 + 1 + 2 = 3; object 3 has a subtree of 1, so
                // the array is number 4 and its elements are 5 and 6.
                valueNumber += subtreeCounts_[static_cast<size_t>(valueNumber)];
            }
            for (const auto& entry : dict) {
                // Keys bypass Emit, so their number and offset are taken here. All of them must be
                // out before the first value, or the references above would point at the wrong
                // objects.
                offsets_[next_++] = out_.size();
                Text(entry.first);
            }
            for (const auto& entry : dict) Emit(entry.second);
        } else if (kind == HeldKind::kArray) {
            const auto& array = boost::any_cast<const Array&>(value);
            Header(0xA0, array.size());
            uint64_t elementNumber = number + 1;
            for (size_t i = 0; i < array.size(); ++i) {
                Reference(elementNumber);
                // Same step as for dictionary values: an element that is a container pushes its
                // next sibling's number on by all it contains.
                elementNumber += subtreeCounts_[static_cast<size_t>(elementNumber)];
            }
            for (const auto& element : array) Emit(element);
        } else if (kind == HeldKind::kString) {
            Text(boost::any_cast<const std::string&>(value));
        } else if (kind == HeldKind::kConstText) {
            const char* text = boost::any_cast<const char*>(value);
            if (!text) throw Error("Plist Error: Can't serialize a null text");
            Text(text);
        } else if (kind == HeldKind::kUtf16) {
            const auto& text = boost::any_cast<const std::u16string&>(value);
            detail::PutUtf16(out_, text.data(), text.size());
        } else if (kind == HeldKind::kUid) {
            detail::PutUid(out_, boost::any_cast<uint64_t>(value));
        } else if (detail::HeldInteger(value, integer)) {
            // The cast keeps the two's complement pattern, so -1 goes out as 64 set bits.
            Integer(static_cast<uint64_t>(integer));
        } else if (kind == HeldKind::kDouble || kind == HeldKind::kFloat) {
            const double real = kind == HeldKind::kDouble ? boost::any_cast<double>(value)
                                                        : static_cast<double>(boost::any_cast<float>(value));
            uint64_t bits;
            std::memcpy(&bits, &real, sizeof bits);
            // The test is on the bits because -0.0 == 0.0 is true; negative zero has its sign bit
            // set and takes the eight-byte form.
            if (bits == 0) {
                // Positive zero alone takes the short form: any other value
                // would change if its upper bytes were dropped.
                out_.push_back(0x22);
                PutBigEndian(out_, 0, 4);
            } else {
                out_.push_back(0x23);
                PutBigEndian(out_, bits, 8);
            }
        } else if (kind == HeldKind::kDate) {
            const double seconds = boost::any_cast<const Date&>(value).appleSeconds();
            uint64_t bits;
            std::memcpy(&bits, &seconds, sizeof bits);
            out_.push_back(0x33);
            PutBigEndian(out_, bits, 8);
        } else if (kind == HeldKind::kBool) {
            detail::PutBool(out_, boost::any_cast<bool>(value));
        } else if (kind == HeldKind::kData) {
            const auto& data = boost::any_cast<const Data&>(value);
            Header(0x40, data.size());
            out_.insert(out_.end(), data.begin(), data.end());
        } else {
            // An empty value ends here as well. The exception leaves Write before the caller's
            // vector is assigned, so no half-written list gets out.
            throw Error("Plist Error: Can't serialize type " + detail::HeldTypeName(value));
        }
        // Tested after each value, nested ones included, so an oversized tree stops the walk early
        // instead of after the whole of it has been written.
        if (out_.size() > static_cast<size_t>(detail::kMaxListSize)) throw Error("Plist Error: list too large");
    }

    const boost::any& root_;
    std::vector<uint64_t> subtreeCounts_;
    std::vector<uint64_t> offsets_;
    std::vector<unsigned char> out_;
    size_t refSize_ = 1;
    size_t next_ = 0;
};

}  // namespace

namespace detail {

static void PutBigEndianAt(unsigned char* at, uint64_t value, size_t width) { PutBigEndian(at, value, width); }

// ASCII text keeps the one-byte form; anything else is UTF-8 here and must
// go out as UTF-16 (big-endian), since the one-byte form is ASCII only and
// readers refuse or garble other bytes in it.
void PutText(std::vector<unsigned char>& out, std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        PutHeader(out, 0x50, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    const std::u16string units = Utf8ToUtf16SkipInvalid(std::string(text));
    // The header counts UTF-16 units, not characters or UTF-8 bytes: "é" is two bytes in UTF-8 but
    // one unit, while a character beyond U+FFFF counts as two.
    PutHeader(out, 0x60, units.size());
    const size_t at = out.size();
    out.resize(at + 2 * units.size());
    for (size_t i = 0; i < units.size(); ++i) PutBigEndianAt(out.data() + at + 2 * i, units[i], 2);
}

void PutUtf16(std::vector<unsigned char>& out, const char16_t* units, size_t size) {
    // Empty text takes the marker of the one-byte form with count 0. Other text keeps two bytes a
    // unit even if it is all ASCII.
    if (size == 0) {
        out.push_back(0x50);
        return;
    }
    PutHeader(out, 0x60, size);
    const size_t at = out.size();
    out.resize(at + 2 * size);
    for (size_t i = 0; i < size; ++i) PutBigEndianAt(out.data() + at + 2 * i, units[i], 2);
}

namespace {

size_t OffsetSizeOf(const std::vector<uint64_t>& offsets) {
    // The last offset is taken as the largest, which holds because objects are written in the
    // order of their numbers; other callers must keep the offsets ascending, or larger ones would
    // be cut off.
    return std::min<size_t>(4, BytesFor(offsets.empty() ? 0 : offsets.back()));
}

}  // namespace

size_t OffsetTableAndTrailerSize(const std::vector<uint64_t>& offsets) {
    // Must match what the pointer form below writes, since buffers are sized by it: 300 objects
    // with two-byte offsets need 600 + 32 = 632 bytes.
    return offsets.size() * OffsetSizeOf(offsets) + 32;
}

unsigned char* PutOffsetTableAndTrailer(unsigned char* put, uint64_t tablePosition, const std::vector<uint64_t>& offsets,
                                        size_t refSize) {
    // `put` must have room for OffsetTableAndTrailerSize(offsets) bytes, as nothing here checks
    // it. `tablePosition` counts from the list's first byte and is passed separately because the
    // pointer alone doesn't tell it.
    if (tablePosition > static_cast<uint64_t>(kMaxListSize)) throw Error("Plist Error: list too large");
    const size_t offsetSize = OffsetSizeOf(offsets);
    // Lists of less than 64 KB, as the metadata archives of messages are,
    // take one or two bytes an offset: those are put without a loop a byte.
    if (offsetSize == 1) {
        for (uint64_t offset : offsets) *put++ = static_cast<unsigned char>(offset);
    } else if (offsetSize == 2) {
        for (uint64_t offset : offsets) {
            put[0] = static_cast<unsigned char>(offset >> 8);
            put[1] = static_cast<unsigned char>(offset);
            put += 2;
        }
    } else {
        for (uint64_t offset : offsets) {
            PutBigEndianAt(put, offset, offsetSize);
            put += offsetSize;
        }
    }
    // The trailer: six unused bytes, the two sizes, the object count, the
    // root's number (0) and where the offset table starts.
    std::memset(put, 0, 32);
    // These two widths are what the reader takes from trailer bytes 6 and 7; `refSize` must be the
    // width the containers' references were written with.
    put[6] = static_cast<unsigned char>(offsetSize);
    put[7] = static_cast<unsigned char>(refSize);
    PutBigEndianAt(put + 8, offsets.size(), 8);
    PutBigEndianAt(put + 24, tablePosition, 8);
    return put + 32;
}

void PutOffsetTableAndTrailer(std::vector<unsigned char>& out, const std::vector<uint64_t>& offsets, size_t refSize) {
    // The current size serves as the table's position, so `out` must hold this list alone, from
    // its header on.
    const uint64_t tablePosition = out.size();
    if (tablePosition > static_cast<uint64_t>(kMaxListSize)) throw Error("Plist Error: list too large");
    const size_t at = out.size();
    out.resize(at + OffsetTableAndTrailerSize(offsets));
    // `out.data()` is fetched after the resize, which may have moved the buffer.
    PutOffsetTableAndTrailer(out.data() + at, tablePosition, offsets, refSize);
}

// The tree copies what it needs out of `data`, so the buffer may go once this returns.
boost::any ReadBinary(const unsigned char* data, size_t size) { return BinaryReader(data, size).ReadRoot(); }

}  // namespace detail

void writePlistBinary(std::vector<unsigned char>& out, const boost::any& root) {
    out = BinaryWriter(root).Write();
}

}  // namespace Plist
