// XML property lists: the reader behind readPlist for every input that is not a
// binary list, and the XML writer.
#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "common/Base64.h"
#include "common/FileUtils.h"
#include "plist/Plist.h"
#include "plist/PlistInternal.h"

namespace Plist {
namespace {

// Turns property-list XML into boost::any values and back. For reading, ReadXml lets pugixml parse
// the whole buffer, then XmlReader walks the element tree recursively and hands leaf text to the
// small decoders here. For writing, WriteValue mirrors a value as a pugixml tree, which the stream
// form of writeXmlPlist saves as UTF-8. The vector and path forms run the stream form into memory
// first, so a value that cannot be serialized throws before their target is touched.
bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Data elements wrap their Base64 text over indented lines, and some writers
// leave off the final padding: characters outside the alphabet are skipped, the
// first "=" ends the data, and a final group of two or three characters still
// gives its one or two bytes.
Data DecodeDataText(const char* text) {
    std::string compact;
    // Line breaks and indentation drop out here: "SG\n\tk=" leaves "SGk", which decodes to the two
    // bytes "Hi".
    for (const char* c = text; *c && *c != '='; ++c) {
        if (IsBase64Character(*c)) compact.push_back(*c);
    }
    const std::string bytes = Base64Decode(compact);
    return Data(bytes.begin(), bytes.end());
}

// Base64 in lines of 72 characters, each ended by "\r\n".
std::string EncodeDataText(const Data& data) {
    // The encoder takes a signed 32-bit length, so a larger size must be refused before the cast
    // below changes its value.
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw Error("Plist Error: data too large");
    const std::string flat = Base64Encode(data.data(), static_cast<int32_t>(data.size()));
    std::string text;
    text.reserve(flat.size() + flat.size() / 36 + 2);
    for (size_t at = 0; at < flat.size(); at += 72) {
        const size_t length = std::min<size_t>(72, flat.size() - at);
        text.append(flat, at, length);
        // Only a full line gets the break: 100 characters become 72, "\r\n" and 28 more, 102 in
        // all, while exactly 72 characters do end with a break.
        if (length == 72) text += "\r\n";
    }
    return text;
}

// Decimal integer: leading white space and a sign, digits up to the first other
// character, 0 without digits. Values of 2^63 and above (unsigned numbers from
// other writers) keep their 64-bit pattern, as the binary reader does.
int64_t ParseInteger(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    bool overflow = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        // Tests for overflow without causing it: after 1844674407370955161 a digit 5 still fits
        // into 64 bits, a 6 does not. Once set, the flag stays and the remaining digits are only
        // skipped.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (negative) {
        // A magnitude of exactly 2^63 is the minimum itself and passes on to the negation;
        // anything larger is held at the minimum.
        if (overflow || value > uint64_t{1} << 63) return std::numeric_limits<int64_t>::min();
        // Negating while still unsigned is defined for 2^63 too, where negating an int64_t would
        // overflow.
        return static_cast<int64_t>(0 - value);
    }
    if (overflow) return std::numeric_limits<int64_t>::max();
    // The text "18446744073709551615" comes out as -1 here; only numbers past 64 bits reach the
    // clamp above.
    return static_cast<int64_t>(value);
}

// Decimal real up to the first character that does not fit; 0.0 when the text
// does not start a number. Independent of the process locale.
double ParseReal(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
    // std::from_chars accepts a leading minus but no plus, so a plus has to be stepped over first.
    if (*text == '+') ++text;
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    // On this error from_chars leaves `value` unchanged, so the result has to be worked out from
    // the text it matched.
    if (result.ec == std::errc::result_out_of_range) {
        // Magnitudes beyond a double's range read as infinity or zero, as strtod gives them.
        const bool negative = *text == '-';
        // The exponent's sign picks the result: "1e-400" gives 0.0 and "-1e400" gives minus
        // infinity. The search stops at result.ptr, so a letter after the number is not taken for
        // an exponent.
        const char* e = text;
        while (e < result.ptr && *e != 'e' && *e != 'E') ++e;
        const bool tiny = e < result.ptr && e + 1 < result.ptr && e[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return value;
}

// One reader serves one list: depth_ counts the containers open around the current node. A throw
// leaves it raised, which does no harm because ReadXml makes a new reader for each call.
class XmlReader {
public:
    boost::any Read(const pugi::xml_node& node) {
        // Tested before the node's name is looked at, so plain values count as well: inside 512
        // open containers even a string is refused.
        if (depth_ >= detail::kMaxNestingDepth) throw Error("Plist: containers nested too deep");
        const char* name = node.name();
        if (std::strcmp(name, "dict") == 0) {
            ++depth_;
            Dictionary dict;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                // Each turn consumes two siblings, the key and then its value, and the loop's own
                // step moves on to the next key. A missing value or a second key in its place is
                // an error.
                if (std::strcmp(child.name(), "key") != 0)
                    throw Error("Plist: XML dictionary key expected but not found");
                std::string key = child.first_child().value();
                child = child.next_sibling();
                if (!child) throw Error("Plist: XML dictionary value expected for key " + key + "but not found");
                if (std::strcmp(child.name(), "key") == 0)
                    throw Error("Plist: XML dictionary value expected for key " + key + "but found another key node");
                // When a key occurs twice, the later value replaces the earlier one.
                dict.insert_or_assign(std::move(key), Read(child));
            }
            --depth_;
            return dict;
        }
        if (std::strcmp(name, "array") == 0) {
            ++depth_;
            Array array;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                array.push_back(Read(child));
            --depth_;
            return array;
        }
        // An element without content has no child, and pugixml then gives "" rather than null. So
        // an empty string reads as "", an empty integer as 0 and an empty date as the start of
        // 2001.
        const char* text = node.first_child().value();
        if (std::strcmp(name, "string") == 0) return std::string(text);
        if (std::strcmp(name, "integer") == 0) return ParseInteger(text);
        if (std::strcmp(name, "real") == 0) return ParseReal(text);
        if (std::strcmp(name, "true") == 0) return true;
        if (std::strcmp(name, "false") == 0) return false;
        if (std::strcmp(name, "data") == 0) return DecodeDataText(text);
        if (std::strcmp(name, "date") == 0) {
            Date date;
            date.setIsoText(text);
            return date;
        }
        throw Error(std::string("Plist: XML unknown node type ") + name);
    }

private:
    int depth_ = 0;
};

// Default stream formatting (six significant digits) wherever that gives the
// value back exactly; more digits where six would change it.
std::string RealText(double value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // 0.5 is done at six digits, whereas 1.0/3 needs 16. Seventeen digits identify any double, so
    // no higher precision is tried.
    for (int precision = 6; precision <= 17; ++precision) {
        stream.str(std::string());
        stream.precision(precision);
        stream << value;
        // Infinity and NaN have no digits to refine, and NaN would never compare equal to itself.
        if (!std::isfinite(value)) break;
        double back = 0.0;
        const std::string text = stream.str();
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (back == value) break;
    }
    return stream.str();
}

// Appends one element under `parent`, recursing for containers. Types must match exactly, without
// conversion, so an empty value or a type not listed here ends in the throw.
void WriteValue(pugi::xml_node parent, const boost::any& value) {
    const std::type_info& type = value.type();
    int64_t integer = 0;
    if (detail::HeldInteger(value, integer)) {
        parent.append_child("integer").text().set(std::to_string(integer).c_str());
    } else if (type == typeid(Dictionary)) {
        pugi::xml_node dict = parent.append_child("dict");
        for (const auto& entry : boost::any_cast<const Dictionary&>(value)) {
            dict.append_child("key").text().set(entry.first.c_str());
            WriteValue(dict, entry.second);
        }
    } else if (type == typeid(std::string)) {
        parent.append_child("string").text().set(boost::any_cast<const std::string&>(value).c_str());
    } else if (type == typeid(Array)) {
        pugi::xml_node array = parent.append_child("array");
        for (const auto& element : boost::any_cast<const Array&>(value)) WriteValue(array, element);
    } else if (type == typeid(Data)) {
        parent.append_child("data").text().set(EncodeDataText(boost::any_cast<const Data&>(value)).c_str());
    } else if (type == typeid(double)) {
        parent.append_child("real").text().set(RealText(boost::any_cast<double>(value)).c_str());
    } else if (type == typeid(float)) {
        // The float is widened to double first, so the text keeps the widened digits: 0.1f is
        // written as 0.10000000149011612.
        parent.append_child("real").text().set(RealText(boost::any_cast<float>(value)).c_str());
    } else if (type == typeid(Date)) {
        parent.append_child("date").text().set(boost::any_cast<const Date&>(value).isoText().c_str());
    } else if (type == typeid(bool)) {
        parent.append_child(boost::any_cast<bool>(value) ? "true" : "false");
    } else {
        throw Error("Plist Error: Can't serialize type " + detail::HeldTypeName(value));
    }
}

}  // namespace

namespace detail {

boost::any ReadXml(const char* data, size_t size) {
    pugi::xml_document document;
    // The default options drop comments and white space between tags, so the reader's sibling
    // steps do not meet them.
    const pugi::xml_parse_result parsed = document.load_buffer(data, size);
    if (!parsed) throw Error(std::string("Plist: XML parsed with error ") + parsed.description());
    // Without a plist element, or with an empty one, this passes a null node; its name is "",
    // which Read rejects as an unknown type.
    return XmlReader().Read(document.child("plist").first_child());
}

}  // namespace detail

void writeXmlPlist(std::ostream& stream, const boost::any& root) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document.append_child(pugi::node_doctype)
        .set_value("plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"");
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    // Must finish before the save below: an unsupported type throws here, while the stream is
    // still untouched.
    WriteValue(plist, root);
    document.save(stream, "\t", pugi::format_default, pugi::encoding_utf8);
}

// Replaces whatever `out` held, and only once the whole text exists.
void writeXmlPlist(std::vector<char>& out, const boost::any& root) {
    std::ostringstream stream;
    writeXmlPlist(stream, root);
    const std::string text = stream.str();
    out.assign(text.begin(), text.end());
}

void writeXmlPlist(const std::filesystem::path& path, const boost::any& root) {
    std::ostringstream stream;
    writeXmlPlist(stream, root);
    const std::string text = stream.str();
    WriteOutputFile(FsPathToUtf8(path), text.data(), text.size());
}

// A null path is silently ignored. Other paths are taken as UTF-8, where a plain narrow path would
// be read in the system code page on Windows.
void writeXmlPlist(const char* path, const boost::any& root) {
    if (!path) return;
    writeXmlPlist(std::filesystem::u8path(path), root);
}

}  // namespace Plist
