// The thin layer through which file and folder work goes. Paths are UTF-8 texts,
// converted strictly: a text that is not valid UTF-8 raises std::filesystem_error
// (illegal byte sequence) from the raising functions; the no-throw forms report it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The path named by a UTF-8 text; throws std::filesystem::filesystem_error ("u8path")
// when the text is not valid UTF-8.
std::filesystem::path MakeFsPath(const std::string& utf8);
// The same without throwing; false when the text is not valid UTF-8.
bool TryMakeFsPath(const std::string& utf8, std::filesystem::path& out);
std::string FsPathToUtf8(const std::filesystem::path& path);

// True when the path exists as a file or folder (symbolic links followed). A missing
// path, a missing parent or an over-long name mean "does not exist"; any other failing
// status query throws filesystem_error ("exists").
bool IsPathExist(const std::string& path);
// IsPathExist of the parent path.
bool IsParentPathExist(const std::string& path);

// The parent path, taking both '\\' and '/' as separators, in the sense of the field
// platform's path rules: the last component and the separators before it are dropped,
// a root ("/", "C:\\", "C:", "\\\\server\\") stays whole, a bare name gives "". When
// `separator` is not '\\', every '\\' of the result becomes `separator`.
std::string GetParentPathUtf8(const std::string& path, char separator);

// Creates every missing folder; true when the last folder was created now, false when it
// existed. A failure throws filesystem_error ("create_directories").
bool CreateDirectories(const std::string& path);
// The same, reporting a failure through `ec` (an empty path: no such file or directory).
bool CreateDirectoriesNoThrow(const std::string& path, std::error_code& ec);

// What MakeFoldersBelow found on the way to its folder.
enum class FolderPath {
    kReady,   // the folder is there (made now or before), reached through folders only
    kLinked,  // a folder on the way is a symbolic link: refused, logged
    kFailed,  // a folder could not be made (or a file stands in its place): see `ec`
};

// Makes the folder `relative` (names this code supplies, either separator
// between them) below `root`, a folder the host names, with every folder
// missing on the way; `made` (when given) gets each folder made now, outermost
// first. Nothing the library writes goes through a link inside the host's
// folders: a folder on the way that is a symbolic link, whatever it names (a
// dangling one too), is refused with a failure line under `caller`, "{path} is a
// symbolic link: nothing is written through it", and nothing below it is made.
// Folders already there are used as they are. `root` itself is the host's and
// is taken as it is. A failure to make a folder is left to the caller to log
// (its own line, with `ec`). Never throws.
FolderPath MakeFoldersBelow(const char* caller, const std::string& root, const std::string& relative,
                            std::vector<std::string>* made, std::error_code& ec);

// Why writes into `folder` fail, as a person can act on it: "is read-only" (its
// file system is mounted read-only), "is full (N KiB free)", "is full (no room
// for another file)", "cannot be written (<system message>)"; empty when none of
// these shows. Asked after a write failed, to name the cause beside SQLite's or
// the copy's own message. Never throws.
std::string FolderWriteProblem(const std::string& folder);
// When FolderWriteProblem finds a cause, the failure line under `caller` that
// names it: "<what> {folder} is full (N KiB free)", say. Nothing otherwise.
void LogFolderWriteProblem(const char* caller, const char* what, const std::string& folder);
// For a write refused for want of room (SQLite's "database or disk is full")
// after the writer gave back what it had taken: "<what> {folder} is full: the
// work needs more room than the N KiB free".
void LogFolderFull(const char* caller, const char* what, const std::string& folder);
// Why a new output file cannot be made at `path`: "a folder lies at its name",
// "its folder {F} does not exist" (or "cannot be made: {P} " and its parent's
// FolderWriteProblem), "its folder {F} " and FolderWriteProblem's cause, or "the
// system refused it" when none of these shows. Never throws.
std::string OutputFileProblem(const std::string& path);
// The failure line under `caller` a host shows for an output file that could
// not be made: "{path} cannot be made: <OutputFileProblem>".
void LogOutputFileProblem(const char* caller, const std::string& path);

// A stream on the path with `mode`; ask the stream whether it opened. Never throws.
std::fstream OpenFileStream(const std::string& path, std::ios_base::openmode mode);

// --- Output files ---------------------------------------------------------------
// Every file the library writes into a folder the host names (thumbnails, lists,
// maps, empty logs, working copies, new stores) is a file of that folder, made
// afresh: whatever was planted at its path is replaced, never written through. A
// symbolic link there is removed (the link, not its target), and the file is then
// created exclusively without following links, so a link put back meanwhile makes
// the write fail instead of reaching a file outside the folder; an earlier file is
// replaced by a new one rather than truncated, so a second (hard) link to it keeps
// its content too. OutputFile is that one way of making a file; the functions
// below it and every writer of the library go through it.

// A new output file open for writing, written through a buffer of its own.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // a file not closed by Close is closed and removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the file at `path` (UTF-8) in the way above. False, with a warning
    // line, when the path is no valid UTF-8, a folder or anything that cannot be
    // removed lies there, or the file cannot be created.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends bytes; false once a write has failed (disk full), and from then on.
    bool Write(const char* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Writes what is buffered and closes. True when every write and the close
    // succeeded; otherwise the file is removed again, with a warning line.
    bool Close();

private:
    bool Flush();
    void Discard();

    int fd_ = -1;
    bool failed_ = false;
    std::string path_;
    std::vector<char> buffer_;
};

// Writes `size` bytes as the new output file `path` (OutputFile). False, with a
// warning line, as OutputFile's Open or Close fail.
bool WriteOutputFile(const std::string& path, const char* data, size_t size);
// Copies the regular file `from` (links followed: the source is the host's) as the
// new output file `to`; false with a warning line on failure.
bool CopyToOutputFile(const std::string& from, const std::string& to);
// For a file someone else creates at `path` (SQLite a store and its logs): removes
// a symbolic link there, dangling or not, and leaves a regular file as it is. False,
// with a warning line, when the path is no valid UTF-8 or the link cannot be removed.
bool RemoveLinkAtOutputPath(const std::string& path);

// Whether `path` is a regular file (links followed) holding at least one byte:
// a store's log that still holds pages, say. Never throws.
bool IsNonEmptyFile(const std::string& path);
// Flushes the file or folder at `path` to the disk (a folder: the names in it,
// a rename into it included). False when it cannot be opened or flushed.
bool SyncToDisk(const std::string& path);

// Writes `bytes` to the file at `path` as WriteOutputFile does. 0 on success, -1
// when the file cannot be created or the write falls short (disk full), each with
// a warning line.
int32_t WriteBytesToFile(const std::vector<char>& bytes, const std::string& path);

// For a folder: the number of entries removed, the folder included (-1 on failure).
// For anything else: 1 when a file was removed, 0 when nothing was there. Failures go to
// `ec` (a failing status query too, with -1). Never throws.
int32_t RemoveAllNoThrow(const std::string& path, std::error_code& ec);
// Removes a file, or a folder with everything in it; a failure throws filesystem_error
// ("remove" for a file, "remove_all" for a folder, "status" when the path cannot be queried).
void RemovePathOrTree(const std::string& path);

// True only when nothing was at the path and an empty file was created there now.
// Never throws; never truncates a file that appears meanwhile.
bool CreateEmptyFileIfMissing(const std::string& path);

// The whole content of a regular file. When it cannot be opened (or is no regular file)
// logs "Fail to open <path>" and returns an empty vector; an empty file gives an empty
// vector without a log line.
std::vector<char> ReadFileToBytes(const std::string& path);

// A relative name taken from data (a store value, a manifest row, a request text) may be
// joined under a folder only when it stays inside it: not empty, no NUL byte, not
// absolute ('/' or '\\' first, or a drive "X:"), and no ".." component (either separator;
// a component of only dots and blanks with two or more dots counts as "..", since the
// field platform strips trailing dots and blanks).
bool IsSafeRelativePath(const std::string& relative);
// Whether `name` may stand as one component of a path made from data (a chat
// id, a message id, a file name): safe as above, holding no separator of
// either kind and no ":" (a drive, or a stream of a file on the field
// platform), and not ".", so it names an entry of its folder and nothing
// below or above.
bool IsSinglePathComponent(const std::string& name);
// Whether any component of the path (either separator) counts as ".." in that sense.
bool HasParentDirComponent(const std::string& path);
// Whether `path` names an entry inside `folder` (below it, not the folder itself)
// as the file system finds them: "." and ".." components and symbolic links of
// both resolved. False when either does not exist or cannot be resolved. A path
// taken from a request text is handed on only when it stays inside its folder so.
bool IsPathInsideFolder(const std::string& path, const std::string& folder);
// folder + separator + relative, with the relative name's '\\' turned into the platform
// separator. False (and `out` cleared) when the name is not safe.
bool SafeJoinPath(const std::string& folder, const std::string& relative, std::string& out);
std::optional<std::string> SafeJoinPath(const std::string& folder, const std::string& relative);
// folder + separator + name (+ separator + name ...) for names this code
// supplies itself (a store's file name, a fixed sub-folder, a backup's file
// id): nothing is checked, so a name taken from data goes through SafeJoinPath
// instead. Joined as SafeJoinPath joins: no second separator after a folder
// that ends with one, and an empty folder gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name);
template <typename... Names>
std::string JoinPath(const std::string& folder, const std::string& name, const Names&... more) {
    return JoinPath(JoinPath(folder, name), more...);
}
