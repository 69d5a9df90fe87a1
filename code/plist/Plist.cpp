// The entry points of the property-list library: the exception, the reading
// forms (memory, stream, file) and the helpers both writers share.
#include "plist/Plist.h"

#include <boost/core/demangle.hpp>

#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>

#include "common/FileUtils.h"
#include "plist/PlistInternal.h"

namespace Plist {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;
const char* Error::what() const noexcept { return std::runtime_error::what(); }

namespace detail {

std::string HeldTypeName(const boost::any& value) { return boost::core::demangle(value.type().name()); }

bool HeldInteger(const boost::any& value, int64_t& out) {
    // int64_t is `long` on some platforms and `long long` on others; taking
    // every signed width keeps values read from SQLite (long long) writable.
    const std::type_info& type = value.type();
    if (type == typeid(int64_t)) {
        out = boost::any_cast<int64_t>(value);
    } else if (type == typeid(int)) {
        out = boost::any_cast<int>(value);
    } else if (type == typeid(long)) {
        out = boost::any_cast<long>(value);
    } else if (type == typeid(long long)) {
        out = boost::any_cast<long long>(value);
    } else if (type == typeid(short)) {
        out = boost::any_cast<short>(value);
    } else {
        return false;
    }
    return true;
}

}  // namespace detail

void readPlist(const char* data, int64_t size, boost::any& result) {
    if (!data || size <= 0) throw Error("Plist: Empty plist data");
    if (size > detail::kMaxListSize) throw Error("Plist: data too large");
    const auto length = static_cast<size_t>(size);
    boost::any root;
    if (length >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
        root = detail::ReadBinary(reinterpret_cast<const unsigned char*>(data), length);
    } else {
        root = detail::ReadXml(data, length);
    }
    result = std::move(root);
}

void readPlist(std::istream& stream, boost::any& result) {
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
    dict = boost::any_cast<const Dictionary&>(root);
}

void readPlist(std::istream& stream, Dictionary& dict) {
    boost::any root;
    readPlist(stream, root);
    dict = boost::any_cast<const Dictionary&>(root);
}

void readPlist(const std::filesystem::path& path, Dictionary& dict) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) throw Error("Can't open file.");
    readPlist(file, dict);
}

void readPlist(const char* path, Dictionary& dict) {
    if (!path) throw Error("Can't open file.");
    readPlist(std::filesystem::u8path(path), dict);
}

void writePlistBinary(std::vector<char>& out, const boost::any& root) {
    std::vector<unsigned char> bytes;
    writePlistBinary(bytes, root);
    out.assign(bytes.begin(), bytes.end());
}

void writePlistBinary(std::ostream& stream, const boost::any& root) {
    std::vector<unsigned char> bytes;
    writePlistBinary(bytes, root);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writePlistBinary(const std::filesystem::path& path, const boost::any& root) {
    std::vector<unsigned char> bytes;
    writePlistBinary(bytes, root);
    WriteOutputFile(FsPathToUtf8(path), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void writePlistBinary(const char* path, const boost::any& root) {
    if (!path) return;
    writePlistBinary(std::filesystem::u8path(path), root);
}

}  // namespace Plist
