// What the binary and XML halves of the property-list library share; not for
// use outside code/plist.
#pragma once

#include <boost/any.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Plist {
namespace detail {

// Containers nested deeper than this are refused by both readers. Real lists
// nest a handful of levels; the bound keeps hostile input from exhausting the stack.
constexpr int kMaxNestingDepth = 512;

// Lists are addressed with signed 32-bit offsets, so no input may be larger.
constexpr int64_t kMaxListSize = 0x7FFFFFFF;

// Parse a whole list and return its root; the binary form must begin with "bplist00".
boost::any ReadBinary(const unsigned char* data, size_t size);
boost::any ReadXml(const char* data, size_t size);

// The readable name of the type `value` holds, for "Can't serialize type" messages.
std::string HeldTypeName(const boost::any& value);

// The signed integer types both writers take as property-list integers. Returns
// false when `value` holds none of them.
bool HeldInteger(const boost::any& value, int64_t& out);

// The type a value holds, among those the library reads and writes. Found by
// the address of the type first: type_info objects of two different types
// compare by their names, and a writer asks for the type of every value.
enum class HeldKind {
    kDictionary, kArray, kString, kConstText, kUtf16, kInt64, kInt, kLong, kLongLong, kShort,
    kDouble, kFloat, kDate, kBool, kData, kUid, kOther
};
HeldKind KindOf(const boost::any& value);

// The pieces of the binary form, shared by the tree writer and the keyed
// archive writer so that both put the same bytes for the same value.
// Inline: a keyed archive puts a few hundred of them. Each goes through `out`:
// a vector it grows, or a pointer into room reserved for it, which it moves on.
inline void PutByte(std::vector<unsigned char>& out, unsigned char byte) { out.push_back(byte); }
inline void PutByte(unsigned char*& out, unsigned char byte) { *out++ = byte; }
template <typename Out>
inline void PutBigEndian(Out& out, uint64_t value, size_t width) {
    for (size_t i = width; i-- > 0;) PutByte(out, static_cast<unsigned char>(value >> (8 * i)));
}
// The bytes `value` needs, 1 to 8.
inline size_t BytesFor(uint64_t value) {
    size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}
template <typename Out>
inline void PutInteger(Out& out, uint64_t pattern) {
    size_t width = BytesFor(pattern);
    unsigned char log2 = 0;
    while ((size_t{1} << log2) < width) ++log2;
    width = size_t{1} << log2;
    PutByte(out, static_cast<unsigned char>(0x10 | log2));
    PutBigEndian(out, pattern, width);
}
// A marker of `kind` with a count: in the marker up to 14, as an integer after it from 15.
template <typename Out>
inline void PutHeader(Out& out, unsigned char kind, uint64_t count) {
    if (count < 15) {
        PutByte(out, static_cast<unsigned char>(kind | count));
    } else {
        PutByte(out, static_cast<unsigned char>(kind | 0x0F));
        PutInteger(out, count);
    }
}
template <typename Out>
inline void PutUid(Out& out, uint64_t uid) {
    // 1, 2, 4 or 8 bytes: readers built on libplist refuse the other
    // widths, so a reference of 65536 or more would make the list unreadable.
    size_t width = 1;
    while (width < BytesFor(uid)) width *= 2;
    PutByte(out, static_cast<unsigned char>(0x80 | (width - 1)));
    PutBigEndian(out, uid, width);
}
template <typename Out>
inline void PutBool(Out& out, bool value) { PutByte(out, value ? 0x09 : 0x08); }
// UTF-8 text: ASCII in the one-byte form, anything else as UTF-16 (invalid bytes dropped).
void PutText(std::vector<unsigned char>& out, std::string_view text);
// UTF-16 text; the empty text in the one-byte form.
void PutUtf16(std::vector<unsigned char>& out, const char16_t* units, size_t size);
// The offset table of `offsets` (by object number) and the trailer, for
// the objects referred to with `refSize` bytes, the table starting at
// the end of `out`. Throws Plist::Error when the list is too large.
void PutOffsetTableAndTrailer(std::vector<unsigned char>& out, const std::vector<uint64_t>& offsets, size_t refSize);
// The same at `put`, the table's place `tablePosition` bytes into the list,
// into room of at least OffsetTableAndTrailerSize bytes; the end of what it put.
unsigned char* PutOffsetTableAndTrailer(unsigned char* put, uint64_t tablePosition, const std::vector<uint64_t>& offsets,
                                        size_t refSize);
size_t OffsetTableAndTrailerSize(const std::vector<uint64_t>& offsets);

}  // namespace detail
}  // namespace Plist
