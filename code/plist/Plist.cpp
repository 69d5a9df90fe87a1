// The entry points of the property-list library: the exception, the reading
// forms (memory, stream, file) and the helpers both writers share.
#include "plist/Plist.h"

#include <boost/core/demangle.hpp>

#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <utility>

#include "common/FileUtils.h"
#include "plist/PlistInternal.h"

namespace Plist {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;
const char* Error::what() const noexcept { return std::runtime_error::what(); }

namespace detail {

// `type().name()` is mangled under GCC and Clang; demangling gives the writer's error text a
// readable type. An empty value reports `void`.
std::string HeldTypeName(const boost::any& value) { return boost::core::demangle(value.type().name()); }

HeldKind KindOf(const boost::any& value) {
    // The kinds of archives come first. int64_t is `long` on some platforms
    // and `long long` on others: the first entry of a type wins.
    static const std::pair<const std::type_info*, HeldKind> kinds[] = {
        {&typeid(uint64_t), HeldKind::kUid},          {&typeid(std::string), HeldKind::kString},
        {&typeid(Dictionary), HeldKind::kDictionary}, {&typeid(Array), HeldKind::kArray},
        {&typeid(const char*), HeldKind::kConstText}, {&typeid(int64_t), HeldKind::kInt64},
        {&typeid(std::u16string), HeldKind::kUtf16},  {&typeid(bool), HeldKind::kBool},
        {&typeid(int), HeldKind::kInt},               {&typeid(double), HeldKind::kDouble},
        {&typeid(Data), HeldKind::kData},             {&typeid(long), HeldKind::kLong},
        {&typeid(long long), HeldKind::kLongLong},    {&typeid(short), HeldKind::kShort},
        {&typeid(float), HeldKind::kFloat},           {&typeid(Date), HeldKind::kDate},
    };
    const std::type_info& type = value.type();
    // Comparing addresses is cheap, but a miss proves nothing yet: with shared libraries one type
    // can have several type_info objects.
    for (const auto& kind : kinds)
        if (&type == kind.first) return kind.second;
    // The slower `==` settles such duplicates. What matches in neither pass, such as an empty
    // value (type void) or an unsigned int, ends as kOther.
    for (const auto& kind : kinds)
        if (type == *kind.first) return kind.second;
    return HeldKind::kOther;
}

// `any_cast` needs the exact held type, hence one case per width. A uint64_t is refused because it
// stands for a UID, and a bool because it is a type of its own. `out` is left alone when the
// result is false.
bool HeldInteger(const boost::any& value, int64_t& out) {
    // Taking every signed width keeps values read from SQLite (long long) writable.
    switch (KindOf(value)) {
        case HeldKind::kInt64: out = boost::any_cast<int64_t>(value); return true;
        case HeldKind::kInt: out = boost::any_cast<int>(value); return true;
        case HeldKind::kLong: out = boost::any_cast<long>(value); return true;
        case HeldKind::kLongLong: out = boost::any_cast<long long>(value); return true;
        case HeldKind::kShort: out = boost::any_cast<short>(value); return true;
        default: return false;
    }
}

}  // namespace detail

void readPlist(const char* data, int64_t size, boost::any& result) {
    if (!data || size <= 0) throw Error("Plist: Empty plist data");
    if (size > detail::kMaxListSize) throw Error("Plist: data too large");
    const auto length = static_cast<size_t>(size);
    boost::any root;
    // The length test comes first so that `memcmp` stays inside inputs shorter than eight bytes;
    // those go to the XML reader.
    if (length >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
        root = detail::ReadBinary(reinterpret_cast<const unsigned char*>(data), length);
    } else {
        root = detail::ReadXml(data, length);
    }
    // Moving the tree in as the last step is what keeps the caller's old value when a reader
    // throws.
    result = std::move(root);
}

void readPlist(std::istream& stream, boost::any& result) {
    // The size is measured by seeking, so the stream must be seekable, and reading starts at its
    // beginning wherever it stood before. A failed seek gives -1, which the next test rejects
    // together with an empty stream.
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.good() ? static_cast<std::streamoff>(stream.tellg()) : -1;
    if (length < 1) throw Error("Can't read zero length data");
    if (length > detail::kMaxListSize) throw Error("Plist: data too large");
    stream.seekg(0, std::ios::beg);
    std::vector<char> buffer(static_cast<size_t>(length));
    stream.read(buffer.data(), length);
    // A stream that delivers less than it claimed holds no complete list.
    if (stream.gcount() != length) throw Error("Plist: stream ended early");
    readPlist(buffer.data(), static_cast<int64_t>(buffer.size()), result);
}

void readPlist(const char* data, int64_t size, Dictionary& dict) {
    boost::any root;
    readPlist(data, size, root);
    // The cast throws before the assignment starts if the root has another type, so `dict` keeps
    // its old contents then too.
    dict = boost::any_cast<const Dictionary&>(root);
}

void readPlist(std::istream& stream, Dictionary& dict) {
    boost::any root;
    readPlist(stream, root);
    dict = boost::any_cast<const Dictionary&>(root);
}

void readPlist(const std::filesystem::path& path, Dictionary& dict) {
    // Binary mode matters: where text mode translates line ends, fewer bytes than the measured
    // length would arrive and the stream form would throw.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) throw Error("Can't open file.");
    readPlist(file, dict);
}

void readPlist(const char* path, Dictionary& dict) {
    if (!path) throw Error("Can't open file.");
    // `u8path` takes the bytes as UTF-8 whatever the platform's narrow encoding is.
    readPlist(std::filesystem::u8path(path), dict);
}

void writePlistBinary(std::vector<char>& out, const boost::any& root) {
    std::vector<unsigned char> bytes;
    writePlistBinary(bytes, root);
    // Reached only after the list was built in full, so an Error from the writer leaves `out` as
    // it was.
    out.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
}

void writePlistBinary(std::ostream& stream, const boost::any& root) {
    std::vector<unsigned char> bytes;
    // The list is complete in memory before the first byte goes out, so a value that can't be
    // serialized leaves the stream untouched. A failed write shows in the stream's own state.
    writePlistBinary(bytes, root);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writePlistBinary(const std::filesystem::path& path, const boost::any& root) {
    std::vector<unsigned char> bytes;
    // Serializing comes before the file is opened for writing, so an Error here does not cost an
    // existing file its contents.
    writePlistBinary(bytes, root);
    WriteOutputFile(FsPathToUtf8(path), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void writePlistBinary(const char* path, const boost::any& root) {
    // Unlike the reading form, a null path is not an error here: the call returns without looking
    // at `root`.
    if (!path) return;
    writePlistBinary(std::filesystem::u8path(path), root);
}

}  // namespace Plist
