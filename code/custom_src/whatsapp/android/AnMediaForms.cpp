#include "custom_src/whatsapp/android/AnMediaForms.h"

#include "common/ByteUtils.h"

namespace AnMediaForms {
namespace {

void Append(std::vector<char>& out, const std::vector<char>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void Append(std::vector<char>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// Field 1 (length-delimited) holding the key, with its real length.
std::vector<char> KeyForm(const std::vector<char>& key) {
    std::vector<char> out{0x0A};
    Append(out, EncodeVarint(key.size()));
    Append(out, key);
    return out;
}

// Field 4 holding the direct path, with its real length, then field 13 = 0.
std::vector<char> DirectPathForm(const std::string& directPath) {
    std::vector<char> out{0x22};
    Append(out, EncodeVarint(directPath.size()));
    Append(out, directPath);
    out.push_back(0x68);
    out.push_back(0x00);
    return out;
}

// Field 1 holding the message text and field 3 holding the page title, each
// with its real varint length, so long texts and titles stay whole.
std::vector<char> LinkPreviewForm(const std::string& text, const std::string& title) {
    std::vector<char> out{0x0A};
    Append(out, EncodeVarint(text.size()));
    Append(out, text);
    out.push_back(0x1A);
    Append(out, EncodeVarint(title.size()));
    Append(out, title);
    return out;
}

bool HasExtensionLikeName(const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos) return false;
    size_t dot = name.find('.');
    while (dot != std::string::npos) {
        if (dot + 1 < name.size()) return true;
        dot = name.find('.', dot + 1);
    }
    return false;
}

}  // namespace AnMediaForms
