/*
 * Wraps std::filesystem, C stdio and POSIX calls for callers that hold paths as UTF-8 strings.
 * MakeFsPath throws on malformed text and TryMakeFsPath returns false, and the functions built on
 * them follow the same split between throwing and reporting. Output goes through OutputFile, used
 * in the order Open, Write, Close: a file that is not closed successfully is deleted, so no
 * half-written result stays under its final name. Folder creation below a root refuses symbolic
 * links on the way down. The functions at the end look at the file system after a failure and word
 * the likely cause for the log.
 */
#include "common/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "common/Logging.h"
#include "common/PathSeparator.h"

namespace fs = std::filesystem;

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        // Bounds for the second byte only; a few lead bytes narrow them below, while later bytes
        // use the full range 0x80 to 0xBF.
        unsigned char lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // E0 80 80 would be an overlong form, so the second byte starts at 0xA0; ED A0 80
            // would be the surrogate U+D800, so after 0xED it ends at 0x9F.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // F0 80 would again be overlong, and F4 90 would lie above U+10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Tested before any continuation byte is read, so a sequence cut off at the end of the
        // text is refused and not read past.
        if (n - i - 1 < extra) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k <= extra; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Errors of a status query that only say the path is not there.
bool IsNotFoundError(const std::error_code& ec) {
    // A name too long for the file system cannot belong to an existing entry, so it counts as
    // absent too.
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long;
}

// Both kinds count on every platform, since stored paths may come with either.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The cast to unsigned char is needed because isalpha is undefined for negative values, which
// non-ASCII bytes can have as plain char.
bool IsDrive(const std::string& text, size_t at) {
    return text.size() >= at + 2 && text[at + 1] == ':' && std::isalpha(static_cast<unsigned char>(text[at]));
}

// Length of the root ("C:", "C:\\", "\\\\server\\", "/", "//"): root name plus root separators.
size_t RootLength(const std::string& path) {
    // Examples: "C:/a" gives 3, "//server/x" gives 9, "/a" gives 1 and "a/b" gives 0. Three
    // leading separators are not a server name and count as a plain run of separators.
    size_t end = 0;
    if (IsDrive(path, 0)) {
        end = 2;
    } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        end = 2;
        while (end < path.size() && !IsSeparator(path[end])) ++end;  // "\\\\server"
    }
    while (end < path.size() && IsSeparator(path[end])) ++end;
    return end;
}

// `p` is handed back so that the caller can name the path in its error. It stays empty when the
// text is empty or malformed, which is how CreateDirectories picks its exception.
bool CreateDirs(const std::string& path, std::error_code& ec, fs::path& p) {
    ec.clear();
    if (path.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    if (!TryMakeFsPath(path, p)) {
        ec = std::make_error_code(std::errc::illegal_byte_sequence);
        return false;
    }
    // False without an error means that the folder was already there.
    const bool created = fs::create_directories(p, ec);
    if (ec) return false;
    return created;
}

// Deleter that lets unique_ptr close a FILE on every way out, early returns and exceptions
// included.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

fs::path MakeFsPath(const std::string& utf8) {
    // Checked here because fs::u8path by itself does not promise to reject malformed bytes.
    if (!IsWellFormedUtf8(utf8)) {
        throw fs::filesystem_error("u8path", std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return fs::u8path(utf8);
}

bool TryMakeFsPath(const std::string& utf8, fs::path& out) {
    if (!IsWellFormedUtf8(utf8)) return false;
    out = fs::u8path(utf8);
    return true;
}

std::string FsPathToUtf8(const fs::path& path) { return path.u8string(); }

bool IsPathExist(const std::string& path) {
    const fs::path p = MakeFsPath(path);
    std::error_code ec;
    // Follows symbolic links, so a link whose target is gone counts as missing.
    const fs::file_status status = fs::status(p, ec);
    if (!ec) return status.type() != fs::file_type::not_found;
    if (IsNotFoundError(ec)) return false;
    // Other errors, such as a denied search permission, leave the question open and are thrown
    // instead of being answered with false.
    throw fs::filesystem_error("exists", p, ec);
}

bool IsParentPathExist(const std::string& path) { return IsPathExist(GetParentPathUtf8(path, kPathSeparatorChar)); }

// Works on the text alone, without touching the disk. "/a/b" gives "/a", "/a" gives "/", "a//b"
// gives "a" and a bare "a" gives an empty text. A trailing separator counts as the cut, so "/a/"
// gives "/a".
std::string GetParentPathUtf8(const std::string& path, char separator) {
    const size_t root = RootLength(path);
    std::string parent;
    if (root == path.size()) {
        parent = path;  // a root, or nothing at all
    } else {
        size_t cut = path.find_last_of("/\\");
        // The last separator belongs to the root, or there is none: the parent is then the root
        // itself, which may be empty.
        if (cut == std::string::npos || cut < root) {
            parent = path.substr(0, root);
        } else {
            while (cut > root && IsSeparator(path[cut - 1])) --cut;
            parent = path.substr(0, cut < root ? root : cut);
        }
    }
    // With any other separator asked for, backslashes in the result are rewritten to it; forward
    // slashes are never turned into backslashes.
    if (separator != '\\') {
        for (char& c : parent) {
            if (c == '\\') c = separator;
        }
    }
    return parent;
}

// True only when this call made the last folder; one already in place gives false, and failures
// throw.
bool CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::path p;
    const bool created = CreateDirs(path, ec, p);
    if (ec) {
        if (p.empty()) throw fs::filesystem_error("create_directories", ec);
        throw fs::filesystem_error("create_directories", p, ec);
    }
    return created;
}

bool CreateDirectoriesNoThrow(const std::string& path, std::error_code& ec) {
    // Converting the path or allocating memory can still throw despite the error_code overloads;
    // every such exception is reported as out of memory.
    try {
        fs::path p;
        return CreateDirs(path, ec, p);
    } catch (...) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

// Never throws: malformed text or a failed open gives back a stream that is not open, so the
// caller must test it before use.
std::fstream OpenFileStream(const std::string& path, std::ios_base::openmode mode) {
    std::fstream stream;
    try {
        fs::path p;
        if (TryMakeFsPath(path, p)) stream.open(p, mode);
    } catch (...) {
        // a stream that did not open tells the caller
    }
    return stream;
}

// Returns the number of entries removed, 0 when nothing was there, or -1. A failed removal of a
// single entry gives 0 with `ec` set, so the caller has to look at `ec` as well as at the count.
int32_t RemoveAllNoThrow(const std::string& path, std::error_code& ec) {
    ec.clear();
    try {
        fs::path p;
        if (!TryMakeFsPath(path, p)) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
            return -1;
        }
        std::error_code statusError;
        const fs::file_status status = fs::status(p, statusError);
        if (statusError && !IsNotFoundError(statusError)) {
            ec = statusError;
            return -1;
        }
        // The status follows links, but remove_all does not: for a link to a folder only the link
        // goes and the target keeps its content.
        if (!statusError && fs::is_directory(status)) {
            const std::uintmax_t removed = fs::remove_all(p, ec);
            if (ec || removed == static_cast<std::uintmax_t>(-1)) return -1;
            // The count is capped so that a very large tree cannot turn negative in the narrower
            // return type.
            return removed > static_cast<std::uintmax_t>(std::numeric_limits<int32_t>::max())
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(removed);
        }
        // A missing target may still leave a dangling link to remove.
        return fs::remove(p, ec) ? 1 : 0;
    } catch (...) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return -1;
    }
}

// Throwing counterpart of RemoveAllNoThrow. A path that does not exist is no error, because
// fs::remove then reports false with `ec` clear.
void RemovePathOrTree(const std::string& path) {
    const fs::path p = MakeFsPath(path);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (ec && !IsNotFoundError(ec)) throw fs::filesystem_error("status", p, ec);
    if (!ec && fs::is_directory(status)) {
        fs::remove_all(p, ec);
        if (ec) throw fs::filesystem_error("remove_all", p, ec);
        return;
    }
    fs::remove(p, ec);
    if (ec) throw fs::filesystem_error("remove", p, ec);
}

// True only when this call created the file; an existing one and any failure both give false.
bool CreateEmptyFileIfMissing(const std::string& path) {
    try {
        if (IsPathExist(path)) return false;
        // Exclusive creation: a file that appeared since the test is left untouched.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(MakeFsPath(path).c_str(), "wbx"));
        return file != nullptr;
    } catch (...) {
        return false;
    }
}

// An empty result stands for an empty file as well as for one that could not be opened; only the
// latter writes a warning.
std::vector<char> ReadFileToBytes(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    // A folder opens for reading here but not on the field platform; treat it alike.
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        FW_PLAIN_LOG(LogLevel::kWarning, "Fail to open %s", path.c_str());
        return {};
    }
    // The size is taken once from the open handle, so bytes appended afterwards are not read.
    std::vector<char> bytes(static_cast<size_t>(info.st_size), '\0');
    if (!bytes.empty()) {
        // Bytes the read does not deliver (a file shrunk meanwhile) stay zero.
        const size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
        (void)read;
    }
    return bytes;
}

// "a/../b", ".. /b" and "..." are found; "a/..b" and "." are not. Blanks and longer runs of dots
// count because some platforms drop trailing ones from a name.
bool HasParentDirComponent(const std::string& path) {
    // One pass over the characters: a component (between separators) counts
    // when it holds at least two dots and nothing but dots and blanks.
    size_t dots = 0;
    bool onlyDotsAndBlanks = true;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (onlyDotsAndBlanks && dots >= 2) return true;
            // Both are reset at each separator, so dots never add up across components: "./." is
            // not a match.
            dots = 0;
            onlyDotsAndBlanks = true;
        } else if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            onlyDotsAndBlanks = false;
        }
    }
    // The last component has no separator after it and is judged here.
    return onlyDotsAndBlanks && dots >= 2;
}

// Decides from the text alone whether a name stays below whatever folder it is joined to. Symbolic
// links on the disk are not looked at; IsPathInsideFolder covers those for paths that exist.
bool IsSafeRelativePath(const std::string& relative) {
    if (relative.empty()) return false;
    // C functions stop at the first NUL, so the path opened would differ from the one checked.
    if (relative.find('\0') != std::string::npos) return false;
    // Absolute paths and drive-relative ones such as "C:a" would ignore the folder they are joined
    // to.
    if (IsSeparator(relative[0]) || IsDrive(relative, 0)) return false;
    return !HasParentDirComponent(relative);
}

// Compares the real locations after links and ".." are resolved. fs::canonical needs existing
// paths, so a missing file or folder gives false.
bool IsPathInsideFolder(const std::string& path, const std::string& folder) {
    fs::path p;
    fs::path f;
    if (!TryMakeFsPath(path, p) || !TryMakeFsPath(folder, f)) return false;
    std::error_code ec;
    const fs::path resolvedPath = fs::canonical(p, ec);
    if (ec) return false;
    const fs::path resolvedFolder = fs::canonical(f, ec);
    if (ec) return false;
    auto inner = resolvedPath.begin();
    // Matched component by component, not as text: "/data/ab" is not inside "/data/a".
    for (const fs::path& part : resolvedFolder) {
        if (inner == resolvedPath.end() || *inner != part) return false;
        ++inner;
    }
    // Something must remain after the folder's own components, so the folder is not inside itself.
    return inner != resolvedPath.end();
}

bool SafeJoinPath(const std::string& folder, const std::string& relative, std::string& out) {
    // Cleared first, so a refused name leaves no earlier path in `out`. For the same reason `out`
    // must not be the string passed as `folder` or `relative`.
    out.clear();
    if (!IsSafeRelativePath(relative)) return false;
    std::string joined = folder;
    if (!joined.empty() && !IsSeparator(joined.back())) joined += kPathSeparator;
    // Only the relative part has its separators unified; the folder is kept as the caller wrote
    // it.
    for (char c : relative) joined.push_back(IsSeparator(c) ? kPathSeparatorChar : c);
    out = std::move(joined);
    return true;
}

std::optional<std::string> SafeJoinPath(const std::string& folder, const std::string& relative) {
    std::string out;
    if (!SafeJoinPath(folder, relative, out)) return std::nullopt;
    return out;
}

// Joins without any check on `name`; names from a backup or store belong in SafeJoinPath. An empty
// folder gives the bare name, not a path from the root.
std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!path.empty() && !IsSeparator(path.back())) path += kPathSeparator;
    path += name;
    return path;
}

namespace {

// Clears the way for a new output file at `p`: a symbolic link is removed
// always, anything else but a folder only with `replace` (a file someone else
// creates in place keeps an existing one). False, with a warning line, when a
// folder stands in the way of a new file or the entry cannot be removed.
bool ClearOutputPath(const fs::path& p, bool replace) {
    std::error_code ec;
    // Looks at the entry itself, so a link to a folder is treated as a link and not as a folder.
    const fs::file_status status = fs::symlink_status(p, ec);
    if (ec && !IsNotFoundError(ec)) {
        FW_LOG_RAW(LogLevel::kWarning, "output path cannot be checked: %s, %s", FsPathToUtf8(p).c_str(),
                   ec.message().c_str());
        return false;
    }
    if (ec || status.type() == fs::file_type::not_found) return true;
    if (status.type() == fs::file_type::directory) {
        if (!replace) return true;
        FW_LOG_RAW(LogLevel::kWarning, "a folder lies at the output file's place: %s", FsPathToUtf8(p).c_str());
        return false;
    }
    if (status.type() != fs::file_type::symlink && !replace) return true;
    // A false return with no error means the entry vanished in the meantime, which leaves the way
    // just as clear.
    if (fs::remove(p, ec) || !ec) return true;
    FW_LOG_RAW(LogLevel::kWarning, "cannot replace %s: %s", FsPathToUtf8(p).c_str(), ec.message().c_str());
    return false;
}

// Repeats until everything is out, since write may accept only part of the data or be interrupted
// by a signal before it starts.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too; otherwise the loop could spin without progress.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

constexpr size_t kOutputBufferBytes = 1 << 16;

}  // namespace

// An object that goes out of scope without Close takes its unfinished file with it, which is what
// makes early returns in callers clean up.
OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path) {
    // Reusing an object whose file is still open deletes that unfinished file first.
    Discard();
    fs::path p;
    if (!TryMakeFsPath(path, p) || !ClearOutputPath(p, true)) {
        FW_LOG_RAW(LogLevel::kWarning, "open file failed: %s", path.c_str());
        return false;
    }
    // Exclusive and without following a link: one put back since the path was
    // cleared makes the open fail.
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        FW_LOG_RAW(LogLevel::kWarning, "open file failed: %s", path.c_str());
        return false;
    }
    // Set only after the open succeeded, so the later removals act on a file this object created.
    path_ = path;
    failed_ = false;
    buffer_.clear();
    buffer_.reserve(kOutputBufferBytes);
    return true;
}

bool OutputFile::Write(const char* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    // Empties the buffer before it would outgrow its reserve: with 60000 bytes waiting, another
    // 10000 would make 70000, above 65536, so the waiting ones are written first.
    if (buffer_.size() + size > kOutputBufferBytes && !Flush()) return false;
    // Large blocks skip the buffer. It is certainly empty here, because anything waiting would
    // have passed the limit and been flushed above, so the byte order is kept.
    if (size >= kOutputBufferBytes) {
        failed_ = !WriteAll(fd_, data, size);
        return !failed_;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool OutputFile::Flush() {
    // A failure is remembered in failed_ and never reset before the next Open, so Close reports it
    // even if the caller ignored the result of Write.
    if (!buffer_.empty() && !WriteAll(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

// The only way to keep the file. Data may still sit in the buffer until here, so success is known
// only from this result; without an open file it returns false.
bool OutputFile::Close() {
    if (fd_ < 0) return false;
    const bool written = Flush();
    // The result counts because some file systems report a delayed write error only on close.
    const bool closed = ::close(fd_) == 0;
    // Marked closed whatever the result, so the destructor neither closes the descriptor again nor
    // deletes a finished file.
    fd_ = -1;
    if (written && closed) return true;
    FW_LOG_RAW(LogLevel::kWarning, "write file failed: %s", path_.c_str());
    std::error_code ec;
    fs::remove(fs::u8path(path_), ec);
    return false;
}

// Does nothing after Close, since fd_ is then -1. Buffered bytes are dropped unwritten, as the
// file is removed anyway.
void OutputFile::Discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(fs::u8path(path_), ec);
}

bool WriteOutputFile(const std::string& path, const char* data, size_t size) {
    OutputFile file;
    if (!file.Open(path)) return false;
    // The result can be ignored: a failure is kept in the object and makes Close return false.
    // With size 0 an empty file is still created.
    if (size > 0) file.Write(data, size);
    return file.Close();
}

bool CopyToOutputFile(const std::string& from, const std::string& to) {
    fs::path source;
    std::unique_ptr<std::FILE, FileCloser> in;
    if (TryMakeFsPath(from, source)) in.reset(std::fopen(source.c_str(), "rb"));
    struct stat info {};
    // The source is opened and checked before the target is touched, so a missing source leaves an
    // existing target in place.
    if (!in || fstat(fileno(in.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        FW_LOG_RAW(LogLevel::kWarning, "Fail to open %s", from.c_str());
        return false;
    }
    OutputFile out;
    if (!out.Open(to)) return false;
    std::vector<char> chunk(kOutputBufferBytes);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        // After a failed write the loop ends and Close below reports the failure and deletes the
        // copy.
        if (got > 0 && !out.Write(chunk.data(), got)) break;
        // A short read means the end of the file or an error; ferror after the loop tells them
        // apart.
        if (got < chunk.size()) break;
    }
    if (std::ferror(in.get())) {
        FW_LOG_RAW(LogLevel::kWarning, "Fail to read %s", from.c_str());
        return false;  // the unfinished copy goes with `out`
    }
    return out.Close();
}

bool RemoveLinkAtOutputPath(const std::string& path) {
    fs::path p;
    if (!TryMakeFsPath(path, p)) {
        FW_LOG_RAW(LogLevel::kWarning, "open file failed: %s", path.c_str());
        return false;
    }
    // Without `replace` only a symbolic link is removed; existing files and folders stay, and true
    // means the path may now be handed to whoever creates the file.
    return ClearOutputPath(p, false);
}

bool IsNonEmptyFile(const std::string& path) {
    fs::path file;
    if (!TryMakeFsPath(path, file)) return false;
    std::error_code ec;
    // On an error file_size returns the largest value, which would pass as non-empty, so `ec` is
    // tested last.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

bool SyncToDisk(const std::string& path) {
    fs::path p;
    if (!TryMakeFsPath(path, p)) return false;
    // Reading access is enough: fsync flushes the file's data, including what was written through
    // other descriptors already closed.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int synced;
    // Only an interrupted call is repeated; any other error ends the loop and gives false.
    while ((synced = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    ::close(fd);
    return synced == 0;
}

int32_t WriteBytesToFile(const std::vector<char>& bytes, const std::string& path) {
    return WriteOutputFile(path, bytes.data(), bytes.size()) ? 0 : -1;
}

bool IsSinglePathComponent(const std::string& name) {
    // "." needs its own test because the parent-folder check looks for at least two dots; ".." is
    // caught by IsSafeRelativePath. The colon is refused anywhere in the name, not just after a
    // drive letter.
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." &&
           IsSafeRelativePath(name);
}

// Makes the folders one at a time so that each can be checked for a link before going below it.
// `root` itself is neither created nor checked. `made`, which may be null, receives only the
// folders this call created, parents before children, so a caller undoing them must go backwards;
// it also holds them after a failure.
FolderPath MakeFoldersBelow(const char* caller, const std::string& root, const std::string& relative,
                            std::vector<std::string>* made, std::error_code& ec) {
    ec.clear();
    try {
        std::string at = root;
        size_t begin = 0;
        while (begin < relative.size()) {
            size_t end = relative.find_first_of("/\\", begin);
            if (end == std::string::npos) end = relative.size();
            // Doubled, leading or trailing separators give empty components, which are skipped.
            if (end > begin) {
                at = JoinPath(at, relative.substr(begin, end - begin));
                fs::path p;
                if (!TryMakeFsPath(at, p)) {
                    ec = std::make_error_code(std::errc::illegal_byte_sequence);
                    return FolderPath::kFailed;
                }
                fs::file_status status = fs::symlink_status(p, ec);
                if (ec && !IsNotFoundError(ec)) return FolderPath::kFailed;
                // A missing folder is expected here and must not stay behind as an error when the
                // call succeeds.
                ec.clear();
                if (status.type() == fs::file_type::not_found) {
                    // Made as a folder of its own; one made meanwhile by someone
                    // else is looked at as any folder that was there.
                    if (::mkdir(p.c_str(), 0777) == 0) {
                        if (made) made->push_back(at);
                    } else if (errno != EEXIST) {
                        ec = std::error_code(errno, std::generic_category());
                        return FolderPath::kFailed;
                    }
                    // Looked at again after mkdir, since another process may have put a link or a
                    // file there in the meantime.
                    status = fs::symlink_status(p, ec);
                    if (ec) return FolderPath::kFailed;
                }
                if (fs::is_symlink(status)) {
                    FW_LOG_FAIL_AS(caller, LogLevel::kError, "{%s} is a symbolic link: nothing is written through it",
                                   at.c_str());
                    // `ec` stays clear in this case, so the caller must tell it apart by the
                    // returned value.
                    return FolderPath::kLinked;
                }
                if (status.type() != fs::file_type::directory) {
                    ec = std::make_error_code(std::errc::not_a_directory);
                    return FolderPath::kFailed;
                }
            }
            begin = end + 1;
        }
        return FolderPath::kReady;
    } catch (...) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return FolderPath::kFailed;
    }
}

// Returns a phrase to follow the folder's name, or an empty text when no reason was found. A
// missing folder or a malformed name also gives the empty text, so empty does not prove that the
// folder can be written.
std::string FolderWriteProblem(const std::string& folder) {
    fs::path path;
    if (!TryMakeFsPath(folder, path)) return std::string();
    // Creating an entry in a folder needs both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        if (error == EROFS) return "is read-only";
        if (error != ENOENT) return "cannot be written (" + std::generic_category().message(error) + ")";
        return std::string();
    }
    std::error_code ec;
    const fs::space_info space = fs::space(path, ec);
    // Less than a few pages left: what SQLite or a copy needed next did not fit.
    constexpr std::uintmax_t kNearlyFull = 64 * 1024;
    // With 40960 bytes available the text reads "is full (40 KiB free)".
    if (!ec && space.available < kNearlyFull)
        return "is full (" + std::to_string(space.available / 1024) + " KiB free)";
    // Room for bytes but none for another file: a new file cannot be made either.
    struct statvfs info {};
    // Some file systems report 0 for the total number of files because they have no fixed limit;
    // there, 0 free does not mean full.
    if (::statvfs(path.c_str(), &info) == 0 && info.f_files > 0 && info.f_favail == 0)
        return "is full (no room for another file)";
    return std::string();
}

// Writes nothing when no reason is found, so it can be called after any failure in the folder.
void LogFolderWriteProblem(const char* caller, const char* what, const std::string& folder) {
    const std::string why = FolderWriteProblem(folder);
    if (!why.empty()) FW_LOG_FAIL_AS(caller, LogLevel::kError, "%s {%s} %s", what, folder.c_str(), why.c_str());
}

// Unlike LogFolderWriteProblem this logs unconditionally, for callers that already know the space
// ran out. The free space is only extra detail and is shown as 0 when it cannot be read.
void LogFolderFull(const char* caller, const char* what, const std::string& folder) {
    fs::path path;
    std::error_code ec;
    const fs::space_info space = TryMakeFsPath(folder, path) ? fs::space(path, ec) : fs::space_info{};
    FW_LOG_FAIL_AS(caller, LogLevel::kError, "%s {%s} is full: the work needs more room than the %ju KiB free", what,
                   folder.c_str(), static_cast<uintmax_t>(ec ? 0 : space.available / 1024));
}

// Tries the causes from the most specific to the least and returns the first that fits, so the
// text is never empty. It looks at the disk after the failure, and conditions may have changed
// since.
std::string OutputFileProblem(const std::string& path) {
    try {
        fs::path p;
        if (!TryMakeFsPath(path, p)) return "its name is not UTF-8";
        std::error_code ec;
        // A link to a folder does not count here, as the entry itself is examined.
        if (fs::is_directory(fs::symlink_status(p, ec))) return "a folder lies at its name";
        const std::string folder = GetParentPathUtf8(path, kPathSeparatorChar);
        if (!IsPathExist(folder)) {
            // Most often a folder that could not be made: its parent says why.
            const std::string parent = GetParentPathUtf8(folder, kPathSeparatorChar);
            // Looks just one level up; if that folder is missing too, the message only says that
            // the folder does not exist.
            const std::string why = IsPathExist(parent) ? FolderWriteProblem(parent) : std::string();
            if (!why.empty()) return "its folder {" + folder + "} cannot be made: {" + parent + "} " + why;
            return "its folder {" + folder + "} does not exist";
        }
        const std::string why = FolderWriteProblem(folder);
        if (!why.empty()) return "its folder {" + folder + "} " + why;
    } catch (...) {
        // the status query itself failed: nothing better to say
    }
    return "the system refused it";
}

void LogOutputFileProblem(const char* caller, const std::string& path) {
    // Meant to be called soon after the failed attempt, because the reason is worked out now and
    // not taken from the original error.
    FW_LOG_FAIL_AS(caller, LogLevel::kError, "{%s} cannot be made: %s", path.c_str(), OutputFileProblem(path).c_str());
}
