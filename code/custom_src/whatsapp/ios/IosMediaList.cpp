#include "custom_src/whatsapp/ios/IosMediaList.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace {

// A text the JSON library writes as it is, between quotes: printable ASCII
// without quote or backslash. Anything else it escapes by its own rules, so
// an entry holding such a text is left to the library.
bool IsPlainJsonText(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

// One member line of an entry inside the list: two tabs, the key, the value.
void AppendMember(std::string& text, const char* key, const std::string& value, bool last) {
    text += "\t\t\"";
    text += key;
    text += "\" : \"";
    text += value;
    text += last ? "\"\n" : "\",\n";
}

}  // namespace

std::string NormaliseIosDevicePath(const std::string& path) {
    std::string result = path;
    size_t at = 0;
    while ((at = result.find("//", at)) != std::string::npos) {
        result.replace(at, 2, "/");
        at += 2;
    }
    return result;
}

std::string BuildIosMediaListText(std::vector<IosMediaFile>& files, const std::string& domain, bool normalise) {
    // The list is the JSON library's default form of one array of objects. A
    // million messages give hundreds of thousands of entries, so each object
    // is written as it comes (one tab deeper, as inside the array) instead of
    // first building the whole tree in memory.
    Json::StreamWriterBuilder builder;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream one;
    std::string text;
    // Room for every entry at once: growing a text of tens of megabytes by
    // doubling would hold the old and the new copy together. Pages reserved
    // but never written cost no memory.
    size_t estimate = 256;
    for (const IosMediaFile& file : files)
        estimate += 4 * (file.ios_device_path.size() + domain.size() + 96) + file.an_device_path.size() +
                    file.local_path.size();
    text.reserve(estimate);
    text = "[\n";
    bool first = true;
    auto separate = [&]() {
        if (!first) text += ",\n";
        first = false;
    };
    auto appendThroughLibrary = [&](const Json::Value& item) {
        one.str(std::string());
        writer->write(item, &one);
        const std::string object = one.str();
        separate();
        text += '\t';
        for (char c : object) {
            text += c;
            if (c == '\n') text += '\t';
        }
    };
    // The entries: the library's form (keys in order, " : ", one member per
    // line), written out directly where every text is plain; building a value
    // tree and a stream per entry took most of the list's time.
    const bool plainDomain = IsPlainJsonText(domain);
    // `anDevicePath` and `localPath` are null where the entry has no such member.
    auto appendEntry = [&](const std::string* anDevicePath, const std::string& iosDevicePath, bool folder,
                           const std::string* localPath) {
        if (plainDomain && (!anDevicePath || IsPlainJsonText(*anDevicePath)) && IsPlainJsonText(iosDevicePath) &&
            (!localPath || IsPlainJsonText(*localPath))) {
            separate();
            text += "\t{\n";
            if (anDevicePath) AppendMember(text, "an_device_path", *anDevicePath, false);
            AppendMember(text, "ios_device_path", iosDevicePath, false);
            AppendMember(text, "ios_domain", domain, false);
            text += folder ? "\t\t\"ios_type\" : 1" : "\t\t\"ios_type\" : 0";
            text += localPath ? ",\n" : "\n";
            if (localPath) AppendMember(text, "local_path", *localPath, true);
            text += "\t}";
            return;
        }
        Json::Value item(Json::objectValue);
        if (anDevicePath) item["an_device_path"] = *anDevicePath;
        item["ios_device_path"] = iosDevicePath;
        item["ios_domain"] = domain;
        item["ios_type"] = folder ? 1 : 0;
        if (localPath) item["local_path"] = *localPath;
        appendThroughLibrary(item);
    };
    static const std::string kNone;
    auto appendFolder = [&](const std::string& path) { appendEntry(&kNone, path, true, nullptr); };
    appendFolder("");

    if (normalise)
        for (IosMediaFile& file : files) file.ios_device_path = NormaliseIosDevicePath(file.ios_device_path);
    // The paths listed so far, as views into `files`, which stays unchanged
    // until the list is written.
    std::unordered_set<std::string_view> listed;
    listed.reserve(files.size() * 3);
    for (const IosMediaFile& file : files) {
        const std::string_view path = file.ios_device_path;
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder = path.substr(0, slash);
            if (folder.empty() || !listed.insert(folder).second) continue;
            appendFolder(std::string(folder));
        }
        if (!listed.insert(path).second) continue;
        // A file copied from this machine names no Android path.
        if (!file.local_path.empty())
            appendEntry(nullptr, file.ios_device_path, false, &file.local_path);
        else
            appendEntry(file.an_device_path.empty() ? nullptr : &file.an_device_path, file.ios_device_path, false,
                        nullptr);
    }
    text += "\n]";
    // Read once: what it held is in the text now.
    listed.clear();
    std::vector<IosMediaFile>().swap(files);
    return text;
}
