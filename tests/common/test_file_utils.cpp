// File and folder operations, file reading and the shared path-joining rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "common/AndroidBackupLayout.h"
#include "common/FileUtils.h"

using namespace testsupport;

namespace {

// Runs the path and file helpers on real files, links and folders in temporary folders, and the
// purely textual ones over tables of cases. It pins how each helper reports failure: some raise
// filesystem_error, others fill an error_code, return false or -1, or hand back a closed stream.
// The name below is shared as input that cannot be converted to a path: 0xC3 opens a two-byte
// UTF-8 sequence and 0x28 cannot continue it. Each test makes its own folders, so order between
// tests does not matter.
const std::string kBadUtf8 = "bad\xC3\x28name";

}  // namespace

// Both slashes split the input, and the result is written with the separator asked for. A trailing
// separator ends an empty last name, so "/a/b/" gives "/a/b" and not "/a". A root keeps its
// separator ("C:\a" gives "C:\"), a drive without one stays bare ("C:file" gives "C:"), and a run
// of separators is dropped whole ("a//b" gives "a").
TEST(FileUtils, ParentPath) {
    const struct {
        std::string path;
        char separator;
        std::string parent;
    } cases[] = {
        {"C:\\a\\b\\c.txt", '/', "C:/a/b"},
        {"C:\\a\\b\\c.txt", '\\', "C:\\a\\b"},
        {"C:\\a\\b\\", '\\', "C:\\a\\b"},
        {"C:/a\\b", '/', "C:/a"},
        {"C:\\a", '\\', "C:\\"},
        {"C:\\", '\\', "C:\\"},
        {"C:file", '/', "C:"},
        {"\\\\server\\share\\f", '\\', "\\\\server\\share"},
        {"c.txt", '/', ""},
        {"", '/', ""},
        {"/", '/', "/"},
        {"/a", '/', "/"},
        {"/a/b/", '/', "/a/b"},
        {"a//b", '/', "a"},
        {"a\\\\b", '\\', "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetParentPathUtf8(c.path, c.separator), c.parent) << c.path;
}

TEST(FileUtils, Existence) {
    TempDir dir;
    WriteFile(dir / "file.txt", "x");
    fs::create_directory(dir / "sub");
    EXPECT_TRUE(IsPathExist((dir / "file.txt").string()));
    EXPECT_TRUE(IsPathExist((dir / "sub").string()));
    EXPECT_FALSE(IsPathExist((dir / "missing").string()));
    EXPECT_FALSE(IsPathExist((dir / "file.txt" / "below").string()));  // a file as a folder
    EXPECT_FALSE(IsPathExist(""));
    // A name too long for the file system counts as not existing; it does not raise as the link
    // loop below does.
    EXPECT_FALSE(IsPathExist((dir / std::string(5000, 'n')).string()));
    // Only the folder above is asked about, so the last part may be missing.
    EXPECT_TRUE(IsParentPathExist((dir / "missing").string()));
    EXPECT_FALSE(IsParentPathExist((dir / "missing" / "x").string()));
    // Not UTF-8, and a status query failing for another reason: both raise.
    EXPECT_THROW(IsPathExist(dir.str() + "/" + kBadUtf8), fs::filesystem_error);
    // Each link points at the other, so resolving either one never reaches a file and the status
    // query itself fails.
    fs::create_symlink(dir / "loop_b", dir / "loop_a");
    fs::create_symlink(dir / "loop_a", dir / "loop_b");
    EXPECT_THROW(IsPathExist((dir / "loop_a").string()), fs::filesystem_error);
}

TEST(FileUtils, CreateDirectories) {
    TempDir dir;
    const std::string nested = (dir / "a" / "b" / "c").string();
    EXPECT_TRUE(CreateDirectories(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // The result tells whether anything was created, so false for a folder that is already there
    // is no error.
    EXPECT_FALSE(CreateDirectories(nested));
    EXPECT_FALSE(CreateDirectories(nested + "/"));
    WriteFile(dir / "file", "x");
    // A regular file in the middle of the path cannot hold a folder, and this form raises for it.
    EXPECT_THROW(CreateDirectories((dir / "file" / "x").string()), fs::filesystem_error);
    EXPECT_THROW(CreateDirectories(""), fs::filesystem_error);

    std::error_code ec;
    EXPECT_TRUE(CreateDirectoriesNoThrow((dir / "d" / "e").string(), ec));
    EXPECT_FALSE(ec);
    // False alone does not mean failure here: with a clear error code the folder was already
    // there, with a set one it could not be made.
    EXPECT_FALSE(CreateDirectoriesNoThrow((dir / "d" / "e").string(), ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(CreateDirectoriesNoThrow("", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(CreateDirectoriesNoThrow((dir / "file" / "x").string(), ec));
    EXPECT_TRUE(ec);
    // The conversion error that the throwing form would raise has to arrive in the error code
    // instead.
    EXPECT_FALSE(CreateDirectoriesNoThrow(dir.str() + "/" + kBadUtf8, ec));
    EXPECT_TRUE(ec);
}

TEST(FileUtils, OpenFileStream) {
    TempDir dir;
    const std::string path = (dir / "out.txt").string();
    {
        // The inner scope closes the stream, so the text is flushed before the file is read back.
        std::fstream out = OpenFileStream(path, std::ios::out | std::ios::trunc);
        ASSERT_TRUE(out.is_open());
        out << "line\n";
    }
    EXPECT_EQ(ReadFile(path), "line\n");
    // Another handle may read the file while it is open for writing.
    std::fstream writer = OpenFileStream(path, std::ios::out | std::ios::app);
    std::fstream reader = OpenFileStream(path, std::ios::in);
    EXPECT_TRUE(writer.is_open() && reader.is_open());
    // Opening for reading does not create the file; the caller learns of the failure only by
    // asking is_open().
    EXPECT_FALSE(OpenFileStream((dir / "missing").string(), std::ios::in).is_open());
    EXPECT_FALSE(OpenFileStream(dir.str() + "/" + kBadUtf8, std::ios::out).is_open());
}

TEST(FileUtils, RemoveAllNoThrow) {
    TempDir dir;
    std::error_code ec;
    // The result is the number of entries removed: 0 with a clear error code means there was
    // nothing to remove, and -1 is kept for failure.
    EXPECT_EQ(RemoveAllNoThrow((dir / "missing").string(), ec), 0);
    EXPECT_FALSE(ec);

    WriteFile(dir / "f", "x");
    EXPECT_EQ(RemoveAllNoThrow((dir / "f").string(), ec), 1);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(dir / "f"));

    fs::create_directories(dir / "tree" / "sub");
    WriteFile(dir / "tree" / "a", "1");
    WriteFile(dir / "tree" / "b", "2");
    WriteFile(dir / "tree" / "sub" / "c", "3");
    // Five entries go: the folder "tree", its files "a" and "b", the folder "sub" and the file "c"
    // in it.
    EXPECT_EQ(RemoveAllNoThrow((dir / "tree").string(), ec), 5);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(dir / "tree"));

    // A link to a folder goes, what it points to stays.
    fs::create_directory(dir / "target");
    WriteFile(dir / "target" / "keep", "k");
    fs::create_directory_symlink(dir / "target", dir / "link");
    RemoveAllNoThrow((dir / "link").string(), ec);
    EXPECT_FALSE(ec);
    // symlink_status asks about the link itself. A plain exists() follows links and would also
    // report a dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(ReadFile(dir / "target" / "keep"), "k");

    fs::create_symlink(dir / "loop_b", dir / "loop_a");
    fs::create_symlink(dir / "loop_a", dir / "loop_b");
    // A loop of links counts as a failure, not as a path that is missing.
    EXPECT_EQ(RemoveAllNoThrow((dir / "loop_a").string(), ec), -1);
    EXPECT_TRUE(ec);
    EXPECT_EQ(RemoveAllNoThrow(dir.str() + "/" + kBadUtf8, ec), -1);
    EXPECT_TRUE(ec);
}

TEST(FileUtils, RemovePathOrTree) {
    TempDir dir;
    fs::create_directories(dir / "tree" / "sub");
    WriteFile(dir / "tree" / "sub" / "c", "3");
    WriteFile(dir / "f", "x");
    RemovePathOrTree((dir / "tree").string());
    RemovePathOrTree((dir / "f").string());
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "f"));
    // A missing path is no failure, so callers can clean up without checking first.
    EXPECT_NO_THROW(RemovePathOrTree((dir / "missing").string()));
    EXPECT_THROW(RemovePathOrTree(dir.str() + "/" + kBadUtf8), fs::filesystem_error);
}

TEST(FileUtils, CreateEmptyFileIfMissing) {
    TempDir dir;
    const std::string path = (dir / "new.wal").string();
    EXPECT_TRUE(CreateEmptyFileIfMissing(path));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    WriteFile(dir / "full", "content");
    // False leaves the present file as it was; nothing is truncated.
    EXPECT_FALSE(CreateEmptyFileIfMissing((dir / "full").string()));
    EXPECT_EQ(ReadFile(dir / "full"), "content");

    // A dangling link is not followed to create its target.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_FALSE(CreateEmptyFileIfMissing((dir / "dangling").string()));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    // A failure gives the same false as a file that already exists, so the result cannot tell the
    // two apart.
    EXPECT_FALSE(CreateEmptyFileIfMissing((dir / "no" / "such" / "folder").string()));
    EXPECT_FALSE(CreateEmptyFileIfMissing(dir.str() + "/" + kBadUtf8));
}

TEST(FileUtils, ReadFileToBytes) {
    TempDir dir;
    // The length is passed because the data starts with a zero byte; without it the string would
    // be empty.
    const std::string binary("\x00\x01\xFFzz\x00", 6);
    WriteFile(dir / "bin", binary);
    WriteFile(dir / "empty", "");

    size_t mark = LogSize();
    const std::vector<char> bytes = ReadFileToBytes((dir / "bin").string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), binary);
    EXPECT_TRUE(ReadFileToBytes((dir / "empty").string()).empty());
    // Neither read may log. An empty file and an unreadable one both give no bytes, so the log
    // line is what separates them.
    EXPECT_EQ(LogSince(mark), "");

    const std::string missing = (dir / "missing.thumb").string();
    EXPECT_TRUE(ReadFileToBytes(missing).empty());
    const std::string log = LogSince(mark);
    const std::string line = "Fail to open " + missing;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last match are at the same place, so the message was logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));

    // A fresh mark keeps the message of the previous read from satisfying the next check.
    mark = LogSize();
    EXPECT_TRUE(ReadFileToBytes(dir.str()).empty());  // a folder is not a file to read
    EXPECT_NE(LogSince(mark).find("Fail to open " + dir.str()), std::string::npos);
}

TEST(FileUtils, SafeJoinPathRefusesEscapes) {
    const std::string folder = "/data/out";
    // Refused are empty names, a leading slash or backslash, a drive prefix, ".." as a part even
    // where the path would stay inside ("a/.."), and an embedded zero byte. Parts such as ".. ",
    // ". ." and "..." are refused too: Windows drops trailing dots and spaces from names. The last
    // entry passes its length so that the zero byte survives.
    for (const std::string& bad :
         {std::string(""), std::string("/etc/passwd"), std::string("\\\\server\\share\\x"), std::string("\\x"),
          std::string("C:\\Windows\\x"), std::string("c:x"), std::string(".."), std::string("../x"),
          std::string("a/../../b"), std::string("a\\..\\b"), std::string("a/.."), std::string("a/../"),
          std::string("a/.. /b"), std::string("a/. ./b"), std::string("a/.../b"), std::string("a\0b", 3)}) {
        // The output starts filled to show that a refusal clears it; a caller that overlooks the
        // result is not left with an earlier path.
        std::string out = "stale";
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
        EXPECT_FALSE(SafeJoinPath(folder, bad, out)) << bad;
        EXPECT_EQ(out, "") << bad;
        EXPECT_FALSE(SafeJoinPath(folder, bad).has_value()) << bad;
    }
}

// Backslashes in the relative name become slashes, a slash ending the folder is not doubled, and
// an empty folder adds nothing. Dots are refused only as whole parts, so "..a" and "b..c" pass,
// and a lone "." is kept as written. The colon in "ab:c" follows two letters and is part of a
// name, while "c:x" above reads as a drive.
TEST(FileUtils, SafeJoinPathJoinsInsideTheFolder) {
    const struct {
        std::string folder, relative, joined;
    } cases[] = {
        {"/data/out", "Media/a/b.jpg", "/data/out/Media/a/b.jpg"},
        {"/data/out/", "x.thumb", "/data/out/x.thumb"},
        {"/data/out", "Message\\Media\\p.jpg", "/data/out/Message/Media/p.jpg"},
        {"/data/out", "..a/b..c/.d", "/data/out/..a/b..c/.d"},
        {"/data/out", "./a", "/data/out/./a"},
        {"/data/out", "ab:c", "/data/out/ab:c"},
        {"", "rel/x", "rel/x"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(SafeJoinPath(c.folder, c.relative, out)) << c.relative;
        EXPECT_EQ(out, c.joined);
        // The fallback text equals none of the expected paths, so a refusal shows up as a
        // mismatch.
        EXPECT_EQ(SafeJoinPath(c.folder, c.relative).value_or("refused"), c.joined);
    }
}

// Names the code supplies join as names from data do; the Android backup
// layout is built of them.
TEST(FileUtils, JoinPathJoinsLikeSafeJoinPath) {
    EXPECT_EQ(JoinPath("/data/in", "Manifest.db"), "/data/in/Manifest.db");
    EXPECT_EQ(JoinPath("/data/in/", "Manifest.db"), "/data/in/Manifest.db");
    EXPECT_EQ(JoinPath("", "msgstore.db"), "msgstore.db");
    EXPECT_EQ(JoinPath("/t", "ab", "abcdef"), "/t/ab/abcdef");
    EXPECT_EQ(AndroidBackupLayout::MessageStore("/b"), "/b/apps/com.whatsapp/db/msgstore.db");
    EXPECT_EQ(AndroidBackupLayout::StoreFolder("/b/"), "/b/apps/com.whatsapp/db");
    EXPECT_EQ(AndroidBackupLayout::Preferences("/b"), "/b/apps/com.whatsapp/sp/com.whatsapp_preferences.xml");
    EXPECT_EQ(AndroidBackupLayout::AvatarFolder("/b"), "/b/apps/com.whatsapp/f/Avatars");
}

// Output files are made afresh: a link planted at the path is replaced, never
// written through, and so is a second name of an earlier file.
TEST(FileUtils, OutputFilesReplaceWhatIsPlantedAtTheirPath) {
    TempDir dir;
    TempDir outside;
    const fs::path victim = outside / "victim";
    WriteFile(victim, "keep me");
    const auto written = [](const fs::path& path, const std::string& bytes) {
        return WriteOutputFile(path.string(), bytes.data(), bytes.size());
    };

    // Three names that lead elsewhere: a link to an existing file, a link to a file not yet there,
    // and a second hard link. Opening any of them for writing in place would change the victim or
    // create "not-yet".
    fs::create_symlink(victim, dir / "to-victim");
    fs::create_symlink(outside / "not-yet", dir / "dangling");
    fs::create_hard_link(victim, dir / "second-name");
    for (const char* name : {"to-victim", "dangling", "second-name", "new"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(written(dir / name, "output"));
        // Asking without following links matters: the link to the victim would otherwise pass as a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
        EXPECT_EQ(ReadFile(dir / name), "output");
    }
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(outside / "not-yet"));
    // The count was 2 while "second-name" shared the victim's data. It is 1 again because that
    // name now belongs to a new file.
    EXPECT_EQ(fs::hard_link_count(victim), 1u);

    // An empty file, a copy, and a file written again.
    ASSERT_TRUE(WriteOutputFile((dir / "empty").string(), nullptr, 0));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
    fs::create_symlink(victim, dir / "copy");
    ASSERT_TRUE(CopyToOutputFile((dir / "new").string(), (dir / "copy").string()));
    EXPECT_EQ(ReadFile(dir / "copy"), "output");
    ASSERT_TRUE(written(dir / "copy", "shorter"));
    EXPECT_EQ(ReadFile(dir / "copy"), "shorter");
    EXPECT_EQ(ReadFile(victim), "keep me");
    // This form returns 0 for success and -1 for failure, so its result must not be tested as a
    // bool.
    EXPECT_EQ(WriteBytesToFile({'a', 'b'}, (dir / "to-victim").string()), 0);
    EXPECT_EQ(ReadFile(dir / "to-victim"), "ab");

    // What cannot be replaced fails: a folder in the way, a missing folder, a
    // source that is no file.
    fs::create_directories(dir / "folder" / "inside");
    // A folder with content is neither replaced nor emptied.
    EXPECT_FALSE(written(dir / "folder", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    EXPECT_FALSE(written(dir / "missing" / "file", "x"));
    EXPECT_EQ(WriteBytesToFile({'a'}, (dir / "missing" / "file").string()), -1);
    EXPECT_FALSE(CopyToOutputFile((dir / "folder").string(), (dir / "from-folder").string()));
    EXPECT_FALSE(CopyToOutputFile((dir / "absent").string(), (dir / "from-absent").string()));
    // A failed copy leaves nothing at the output path that could be taken for a result.
    EXPECT_FALSE(fs::exists(dir / "from-folder"));
    EXPECT_FALSE(fs::exists(dir / "from-absent"));

    // For files another writer creates in place: only a link goes.
    fs::create_symlink(victim, dir / "store-link");
    // True means that no link stands at the path, not that one was removed: a regular file is kept
    // and a missing path is fine as well.
    EXPECT_TRUE(RemoveLinkAtOutputPath((dir / "store-link").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "store-link")));
    EXPECT_TRUE(RemoveLinkAtOutputPath((dir / "new").string()));
    EXPECT_EQ(ReadFile(dir / "new"), "output");
    EXPECT_TRUE(RemoveLinkAtOutputPath((dir / "nothing").string()));
    EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST(FileUtils, PathInsideFolderResolvesDotsAndLinks) {
    TempDir dir;
    TempDir outside;
    WriteFile(dir / "a" / "file", "1");
    WriteFile(outside / "file", "2");
    fs::create_symlink(outside / "file", dir / "a" / "link-out");
    fs::create_directory_symlink(dir / "a", dir / "alias");
    // This link lies outside but leads to the whole folder, so a path can be inside without
    // starting with the folder's text.
    fs::create_directory_symlink(dir.path(), outside / "into");
    const std::string folder = dir.str();
    EXPECT_TRUE(IsPathInsideFolder((dir / "a" / "file").string(), folder));
    EXPECT_TRUE(IsPathInsideFolder((dir / "." / "a" / "." / "file").string(), folder));
    EXPECT_TRUE(IsPathInsideFolder((dir / "alias" / "file").string(), folder));
    EXPECT_TRUE(IsPathInsideFolder((outside / "into" / "a" / "file").string(), folder));
    // The folder argument is resolved as well, not just the path.
    EXPECT_TRUE(IsPathInsideFolder((dir / "a" / "file").string(), (outside / "into").string()));
    // The two ".." climb from "a" to the folder and on to its parent. The text still starts with
    // the folder, so a prefix comparison would wrongly accept it.
    EXPECT_FALSE(IsPathInsideFolder((dir / "a" / ".." / ".." / outside.path().filename() / "file").string(), folder));
    // The link itself lies inside; its target decides.
    EXPECT_FALSE(IsPathInsideFolder((dir / "a" / "link-out").string(), folder));
    EXPECT_FALSE(IsPathInsideFolder((outside / "file").string(), folder));
    // Inside means strictly below, so the folder does not contain itself.
    EXPECT_FALSE(IsPathInsideFolder(folder, folder));
    // What does not exist is not inside, and a missing folder contains nothing.
    EXPECT_FALSE(IsPathInsideFolder((dir / "a" / "missing").string(), folder));
    EXPECT_FALSE(IsPathInsideFolder((dir / "a" / "file").string(), (dir / "missing").string()));
}
