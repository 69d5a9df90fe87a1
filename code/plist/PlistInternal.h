// What the binary and XML halves of the property-list library share; not for
// use outside code/plist.
#pragma once

#include <boost/any.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace detail
}  // namespace Plist
