// The command-line host as a person runs it: the command lines it refuses before
// the library is called, and the result line it ends with.
#include <gtest/gtest.h>

#include <sstream>

#include "HostSupport.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Runs the host once for each command line that lacks an option or carries a wrong one, and checks
// that it exits with 2, names the culprit on stderr and leaves the log, output and temp folders
// untouched.
TEST(Host, RefusesACommandLineBeforeTheLibraryIsCalled) {
    TempDir dir;
    // The temp path is only named here and never created, so finding it after a run would mean
    // that the host had begun work. The in and out folders do exist, which keeps a missing folder
    // from being the reason for a refusal.
    const std::string in = (dir / "in").string(), out = (dir / "out").string(), temp = (dir / "temp").string();
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::string storeFile = (dir / "msgstore.db").string();
    WriteFile(storeFile, "a store file");
    const std::string request = (dir / "request.json").string();
    WriteFile(request, "{}");
    const std::string emptyRequest = (dir / "empty.json").string();
    WriteFile(emptyRequest, "");

    struct Case {
        std::vector<std::string> arguments;
        std::string named;  // what the refusal must name
    };
    // The expected text is usually the option at fault. Three WhatsApp type 2 rows differ in
    // little: an account given is refused by name, a missing output folder is named, and a store
    // file instead of a folder as input asks for a temp folder.
    const std::vector<Case> cases = {
        {{"--request", "merge", "--type", "2", "--backup", in, "--out", out, "--bogus", "1"}, "--bogus"},
        {{"--request", "whatsapp", "--in", in, "--out", out}, "--type"},
        {{"--request", "whatsapp", "--type", "9", "--in", in, "--out", out}, "type 9"},
        {{"--request", "whatsapp", "--type", "2", "--in", in, "--out", out, "--account", "1"}, "--account"},
        {{"--request", "whatsapp", "--type", "0", "--in", in, "--out", out, "--temp", temp}, "--data-file"},
        {{"--request", "whatsapp", "--type", "0", "--in", in, "--out", out, "--temp", temp, "--data-file",
          emptyRequest},
         "is empty"},
        {{"--request", "whatsapp", "--type", "1", "--in", in, "--out", out, "--resource", in}, "--adb"},
        {{"--request", "whatsapp", "--type", "1", "--in", in, "--out", out, "--adb", "adb"}, "--resource"},
        {{"--request", "whatsapp-business", "--type", "1", "--in", in, "--out", out, "--resource", in}, "--adb"},
        {{"--request", "whatsapp", "--type", "2", "--in", in}, "--out"},
        {{"--request", "whatsapp", "--type", "2", "--in", storeFile, "--out", out}, "--temp"},
        {{"--request", "whatsapp", "--type", "4"}, "--in"},
        {{"--request", "merge", "--type", "1", "--backup", in, "--out", out, "--account", "4917001"}, "--resource"},
        {{"--request", "merge", "--type", "1", "--backup", in, "--out", out, "--resource", in}, "--account"},
        {{"--request", "line", "--type", "2", "--in", in, "--out", out}, "--temp"},
        {{"--request", "line", "--type", "0", "--in", in, "--out", out, "--temp", temp}, "--data-file"},
        {{"--request", "sms", "--in", in, "--out", out, "--temp", temp}, "--data-file"},
        {{"--request", "match", "--backup", in}, "--android-account"},
        {{"--request", "update-line", "--json-in", request, "--json-out", out + "/map.json", "--old-db", storeFile},
         "--new-db"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        // A fresh folder for each case, so that its being empty afterwards speaks for this run
        // alone.
        TempDir log;
        std::vector<std::string> arguments{"--log", log.str()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun run = RunHost(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // A refusal is told apart from a request that ran and failed: only the latter ends with a
        // result line.
        EXPECT_EQ(run.err.find("result:"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Not even the log was opened: the library was never called.
        EXPECT_TRUE(fs::is_empty(log.path()));
        EXPECT_FALSE(fs::exists(dir / "temp"));
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// The merge request itself names folders that exist, which leaves the log folder as the thing to
// refuse. The host must name it and must not create it.
TEST(Host, RefusesALogFolderThatDoesNotExist) {
    TempDir dir;
    const fs::path missing = dir / "no-such-folder";
    const HostRun run = RunHost({"--log", missing.string(), "--request", "merge", "--type", "2", "--backup",
                                 dir.str(), "--out", dir.str()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(missing.string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(missing));
}

// The result line names the code and gives the last failure line this request
// wrote (and the line above it the first, where there are more), not one an
// earlier run left in the same log.
TEST(Host, TheResultLineNamesTheCodeAndTheLoggedReason) {
    TempDir dir;
    const fs::path missing = dir / "no-backup";
    const fs::path backup = dir / "backup";
    fs::create_directories(backup);
    // Plain text under the name of a store in the backup, so the request finds the file and then
    // fails to open it as a database, giving 1300 rather than the 1308 of a missing backup.
    WriteFile(backup / "7c7fba66680ef796b916b067077cc246adacf01d", "no SQLite store");
    struct Case {
        std::vector<std::string> arguments;
        uint32_t code;
        std::string name;
        std::string named;  // what the reason must name
    };
    // Each row fails inside the library, with its own code. In the last one the lone byte E9
    // starts a UTF-8 sequence that never continues, and the message must show the replacement
    // character, bytes EF BF BD, in its place.
    const std::vector<Case> cases = {
        {{"--request", "merge", "--type", "2", "--backup", missing.string(), "--out", dir.str()},
         1308,
         "not found",
         missing.string()},
        {{"--request", "whatsapp", "--type", "1", "--in", backup.string(), "--out", dir.str(), "--resource",
          dir.str(), "--adb", "adb"},
         1300,
         "cannot open store",
         backup.string()},
        // A folder name of bytes that are no UTF-8, shown readable.
        {{"--request", "merge", "--type", "2", "--backup", dir.str(), "--out", (dir / "caf\xE9").string()},
         1303,
         "argument missing",
         "out_folder {" + (dir / "caf\xEF\xBF\xBD").string() + "} is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir log;
        // A failure line already in the log before the host starts. The word "earlier" stands in
        // it so that the check on stderr below can tell if the host quoted it.
        const std::string earlier =
            "2020-01-01 00:00:00.000 [3] TidewellSDK ---earlier.cpp---\n[Earlier](1): an earlier run's failure\n";
        WriteFile(log / "TidewellData.log", earlier);
        std::vector<std::string> arguments{"--log", log.str()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun run = RunHost(arguments);
        // An exit status keeps only the low eight bits on POSIX systems, so 1308 arrives as 28,
        // 1300 as 20 and 1303 as 23.
        EXPECT_EQ(run.status, static_cast<int>(c.code % 256));

        // Cutting off the seeded text by its length leaves what this run wrote. This relies on the
        // host appending to the log and not starting it anew.
        const std::vector<std::string> failures =
            FailureLines(ReadFile(log / "TidewellData.log").substr(earlier.size()));
        ASSERT_FALSE(failures.empty());
        std::vector<std::string> lines;
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        const std::string& result = lines.back();
        // The whole line is compared, and it has to be the last on stderr. Its reason is the last
        // failure of this run, word for word as the log helper returns it.
        EXPECT_EQ(result, "result: " + std::to_string(c.code) + " (" + c.name + "): " + failures.back()) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("earlier"), std::string::npos) << run.err;
        // With a single failure the result line already says everything. With more, the first one
        // must stand directly above it, and the size check keeps the index from wrapping below
        // zero.
        if (failures.size() > 1) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "first failure logged: " + failures.front()) << run.err;
        }
    }
}

}  // namespace
