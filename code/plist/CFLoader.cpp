// The CoreFoundation loader and the file helpers of the property-list wrappers.
#include "plist/CFLoader.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// The one writable view of the table. Other files get it const through CFTable, so writes stay
// with the loader and the holder below.
CFFunctionTable& MutableTable() {
    static CFFunctionTable table;
    return table;
}

// Built from the same list as CFEntry, so position i here names the export that belongs in slot i
// of the table.
const char* const kEntryNames[] = {
#define FW_CF_NAME(id, name) name,
    FW_CF_ENTRIES(FW_CF_NAME)
#undef FW_CF_NAME
};
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == static_cast<size_t>(CFEntry::Count),
              "one name per table entry");

// Loads on construction; empties the table when the process unloads the
// library. The CoreFoundation module itself stays loaded.
class CoreFoundationHolder {
public:
    CoreFoundationHolder() { loaded_ = LoadCoreFoundation(module_); }
    // After this reset the cfapi calls find null slots and return their fallbacks, so late
    // teardown code does not call into the library.
    ~CoreFoundationHolder() { MutableTable() = CFFunctionTable(); }
    bool loaded() const { return loaded_; }

private:
    void* module_ = nullptr;
    bool loaded_ = false;
};

template <typename T>
void CopySymbol(void* module, const char* name, T& into) {
    // A data export is found by its address, so its bytes are copied from there: one pointer for
    // kCFBooleanTrue, a whole struct for the callbacks. A missing symbol leaves the zero default.
    if (const void* symbol = CoreFoundationShim::FindSymbol(module, name)) std::memcpy(&into, symbol, sizeof into);
}

CFStringRef MakeUtf8String(const std::string& text) {
    // The length is passed as a signed CFIndex, so a size that would not fit is refused before the
    // cast.
    if (text.size() > static_cast<size_t>(std::numeric_limits<CFIndex>::max())) return nullptr;
    return cfapi::CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                          static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, 0);
}

CFURLRef MakeFileUrl(const std::string& path) {
    CFStringRef text = MakeUtf8String(path);
    if (!text) return nullptr;
#if defined(_WIN32)
    const CFIndex style = kCFURLWindowsPathStyle;
#else
    const CFIndex style = kCFURLPOSIXPathStyle;
#endif
    CFURLRef url = cfapi::CFURLCreateWithFileSystemPath(nullptr, text, style, 0);
    // The text is released whether or not the URL was made; the caller owns the returned URL.
    cfapi::CFRelease(text);
    return url;
}

}  // namespace

const CFFunctionTable& CFTable() { return MutableTable(); }

bool EnsureCoreFoundation() {
    // The language runs this initialiser once and makes concurrent callers wait for it. A failed
    // load is therefore remembered too, and later calls do not retry.
    static CoreFoundationHolder holder;
    return holder.loaded();
}

bool LoadCoreFoundation(void*& module) {
    module = nullptr;
    const std::string path = CoreFoundationShim::LocateCoreFoundation();
    if (path.empty()) {
        std::fputs("CoreFoundation.dll not found", stderr);
        return false;
    }
    module = CoreFoundationShim::LoadModule(path);
    if (!module) return false;

    CFFunctionTable& table = MutableTable();
    // A name the library does not export leaves a null slot and does not fail the load.
    for (int i = 0; i < static_cast<int>(CFEntry::Count); ++i)
        table.entries[i] = CoreFoundationShim::FindSymbol(module, kEntryNames[i]);
    CopySymbol(module, "kCFBooleanTrue", table.booleanTrue);
    CopySymbol(module, "kCFBooleanFalse", table.booleanFalse);
    CopySymbol(module, "kCFTypeArrayCallBacks", table.typeArrayCallBacks);
    CopySymbol(module, "kCFTypeDictionaryKeyCallBacks", table.typeDictionaryKeyCallBacks);
    CopySymbol(module, "kCFTypeDictionaryValueCallBacks", table.typeDictionaryValueCallBacks);
    CopySymbol(module, "kCFStreamPropertyDataWritten", table.streamPropertyDataWritten);
    table.loaded = true;
    return true;
}

CFPropertyListRef LoadPlistFromFile(const std::string& path) {
    const bool loaded = EnsureCoreFoundation();
    if (path.empty()) return nullptr;
    std::ifstream file(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!file.is_open()) return nullptr;
    file.seekg(0, std::ios::end);
    // The file is opened here only to prove it is readable and to get its length; the parsing goes
    // through a CoreFoundation stream. A failed tellg gives -1, which the check below rejects.
    const std::streamoff size = file.tellg();
    file.close();
    if (!loaded || size < 0 || size > std::numeric_limits<CFIndex>::max()) return nullptr;

    CFURLRef url = MakeFileUrl(path);
    if (!url) return nullptr;
    CFReadStreamRef stream = cfapi::CFReadStreamCreateWithFile(nullptr, url);
    cfapi::CFRelease(url);
    if (!stream) return nullptr;
    CFPropertyListRef list = nullptr;
    if (cfapi::CFReadStreamOpen(stream) && cfapi::CFReadStreamGetStatus(stream) == kCFStreamStatusOpen) {
        CFIndex format = 0;
        list = cfapi::CFPropertyListCreateFromStream(nullptr, stream, static_cast<CFIndex>(size),
                                                     kCFPropertyListImmutable, &format, nullptr);
        // The parser reports the format it detected, and the list is validated against that same
        // format. An invalid list is released here because the caller will only see null.
        if (list && !cfapi::CFPropertyListIsValid(list, format)) {
            cfapi::CFRelease(list);
            list = nullptr;
        }
        cfapi::CFReadStreamClose(stream);
    }
    cfapi::CFRelease(stream);
    return list;
}

bool SavePlistToFile(CFPropertyListRef list, const std::string& path) {
    EnsureCoreFoundation();
    // The table's own flag is tested, so a missing library gives false before any file is touched.
    if (!list || path.empty() || !CFTable().loaded) return false;
    std::string native = path;
#if defined(_WIN32)
    // Replacing single bytes is correct in UTF-8, where the byte for '/' never occurs inside a
    // longer character. "C:/a/b.plist" becomes "C:\a\b.plist".
    for (char& c : native) {
        if (c == '/') c = '\\';
    }
#endif
    CFURLRef url = MakeFileUrl(native);
    if (!url) return false;
    CFWriteStreamRef stream = cfapi::CFWriteStreamCreateWithFile(nullptr, url);
    cfapi::CFRelease(url);
    if (!stream) return false;
    bool written = false;
    if (cfapi::CFWriteStreamOpen(stream) && cfapi::CFWriteStreamGetStatus(stream) == kCFStreamStatusOpen) {
        // The call returns the number of bytes written, so zero counts as failure. The list goes
        // straight to the destination, with no temporary file in between.
        written = cfapi::CFPropertyListWriteToStream(list, stream, kCFPropertyListBinaryFormat_v1_0, nullptr) > 0;
        cfapi::CFWriteStreamClose(stream);
    }
    cfapi::CFRelease(stream);
    return written;
}

std::string WideToUtf8(const std::u16string& text) {
    // The explicit range carries embedded zero characters along. A surrogate pair such as D83D
    // DE00 joins into one four-byte character, F0 9F 98 80.
    return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size());
}

std::u16string Utf8ToWide(const std::string& text) {
    // Every character is kept: a line separator in a path names that file and no other.
    return boost::locale::conv::utf_to_utf<char16_t>(text.data(), text.data() + text.size());
}
