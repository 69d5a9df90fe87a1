// The command-line host as a person runs it: the command lines it refuses before
// the library is called, and the result line it ends with.
#include <gtest/gtest.h>

#include <sstream>

#include "PlistTestSupport.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

HostRun RunHost(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{FERRYWELL_HOST_PATH, "--lib", FERRYWELL_LIBRARY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    HostRun run;
    run.status = plisttest::RunProgram(argv, &run.out, &run.err);
    return run;
}

std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    return last;
}

TEST(Host, RefusesACommandLineBeforeTheLibraryIsCalled) {
    TempDir dir;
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
        TempDir log;
        std::vector<std::string> arguments{"--log", log.str()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun run = RunHost(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("result:"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Not even the log was opened: the library was never called.
        EXPECT_TRUE(fs::is_empty(log.path()));
        EXPECT_FALSE(fs::exists(dir / "temp"));
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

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
// wrote, not one an earlier run left in the same log.
TEST(Host, TheResultLineNamesTheCodeAndTheLoggedReason) {
    TempDir dir;
    const std::string earlier =
        "2020-01-01 00:00:00.000 [3] TidewellSDK ---earlier.cpp---\n[Earlier](1): an earlier run's failure\n";
    WriteFile(dir / "TidewellData.log", earlier);
    const fs::path missing = dir / "no-backup";
    const HostRun run = RunHost({"--log", dir.str(), "--request", "merge", "--type", "2", "--backup",
                                 missing.string(), "--out", dir.str()});
    EXPECT_EQ(run.status, 1308 % 256);

    // The message of the last failure line ("---file---" then "[function](line): message").
    const std::string log = ReadFile(dir / "TidewellData.log").substr(earlier.size());
    std::istringstream lines(log);
    std::string previous, message;
    for (std::string line; std::getline(lines, line); previous = line) {
        const size_t close = line.find("): ");
        if (previous.size() > 3 && previous.compare(previous.size() - 3, 3, "---") == 0 && !line.empty() &&
            line[0] == '[' && close != std::string::npos)
            message = line.substr(close + 3);
    }
    ASSERT_FALSE(message.empty()) << log;
    const std::string result = LastLine(run.err);
    EXPECT_EQ(result.rfind("result: 1308 (not found): " + message, 0), 0u) << run.err;
    EXPECT_NE(result.find(missing.string()), std::string::npos) << run.err;
    EXPECT_EQ(result.find("earlier"), std::string::npos) << run.err;
}

}  // namespace
