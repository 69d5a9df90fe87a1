// The console-program runner: argument vectors reach the program unchanged, the
// output is collected with its bound, and the child is always reaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "custom_src/AdbCommand.h"

using namespace testsupport;

namespace {

// True when this process has no child left to reap.
bool NoChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A stand-in for adb that records each argument in brackets, one per line, in
// `record`, then prints `finalLine`.
fs::path FakeAdb(const TempDir& dir, const fs::path& record, const std::string& finalLine) {
    fs::path script = dir / ("fake-adb-" + std::to_string(finalLine.size()));
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record.string() +
                          "'\nprintf '%s\\n' '" + finalLine + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

}  // namespace

TEST(AdbCommand, ArgumentsArriveWholeAndOutputIsAppended) {
    std::string output = "before|";
    // A shell would split this and run the second command; an argument vector does not.
    const std::string tricky = "a b\"; printf pwned; '$HOME' `id` \\";
    ASSERT_EQ(AdbCommand("/usr/bin/printf", {"<%s>", tricky}, output, true), 0);
    EXPECT_EQ(output, "before|<" + tricky + ">");
    EXPECT_TRUE(NoChildLeft());
}

TEST(AdbCommand, SilentProgramLeavesOutputAlone) {
    std::string output = "kept";
    EXPECT_EQ(AdbCommand("/usr/bin/printf", {""}, output, true), 0);
    EXPECT_EQ(output, "kept");
    EXPECT_TRUE(NoChildLeft());
}

TEST(AdbCommand, StandardErrorIsCollectedToo) {
    std::string output;
    EXPECT_EQ(AdbCommand("/usr/bin/head", {"-c", "1", "/nonexistent/ferrywell-file"}, output, true), 0);
    EXPECT_NE(output.find("/nonexistent/ferrywell-file"), std::string::npos) << output;
}

TEST(AdbCommand, FirstPieceOnlyAndChildStillReaped) {
    std::string output;
    EXPECT_EQ(AdbCommand("/usr/bin/head", {"-c", "5000", "/dev/zero"}, output, false), 0);
    EXPECT_GT(output.size(), 0u);
    EXPECT_LE(output.size(), kAdbReadPieceBytes);
    EXPECT_EQ(output, std::string(output.size(), '\0'));
    EXPECT_TRUE(NoChildLeft());
}

TEST(AdbCommand, LongOutputIsCutToItsTail) {
    TempDir dir;
    // 1.5 MiB whose every 8-byte block is distinct, so the kept text shows where it came from.
    std::string content;
    for (int i = 0; content.size() < 1572864; ++i) {
        char block[9];
        std::snprintf(block, sizeof block, "%07x\n", i);
        content += block;
    }
    fs::path file = dir / "big.txt";
    WriteFile(file, content);

    std::string output;
    ASSERT_EQ(AdbCommand("/usr/bin/head", {"-c", std::to_string(content.size()), file.string()}, output, true), 0);
    // The cut happened once, when the text first passed 1 MiB: 1024 bytes were kept
    // and everything read afterwards was appended to them.
    const size_t afterLimit = content.size() - kAdbOutputLimitBytes;
    EXPECT_GE(output.size(), afterLimit);
    EXPECT_LE(output.size(), afterLimit + kAdbOutputTailBytes);
    EXPECT_EQ(output, content.substr(content.size() - output.size()));
    EXPECT_TRUE(NoChildLeft());
}

TEST(AdbCommand, MissingProgramIsReported) {
    size_t before = LogSize();
    std::string output = "x";
    EXPECT_EQ(AdbCommand("/nonexistent/adb", {"devices"}, output, true), -1);
    EXPECT_EQ(output, "x");
    EXPECT_NE(LogSince(before).find("AdbCommand(line: "), std::string::npos);
    EXPECT_NE(LogSince(before).find("Failed to create process."), std::string::npos);
    EXPECT_EQ(AdbPullWhatsappMedia("/nonexistent/adb", "serial", "/tmp/x"), -2);
}

TEST(AdbPullWhatsappMedia, SerialAndDestinationAreSingleArguments) {
    TempDir dir;
    fs::path record = dir / "args.txt";
    const std::string serial = "emulator 5554; rm -rf ~";
    const std::string destination = (dir / "my media \"copy\"").string();

    fs::path adb = FakeAdb(dir, record, "[100%] /storage/sdcard0/WhatsApp/Media: 3 files pulled");
    EXPECT_EQ(AdbPullWhatsappMedia(adb.string(), serial, destination), 0);
    EXPECT_EQ(ReadFile(record),
              "[-s]\n[" + serial + "]\n[pull]\n[/storage/sdcard0/WhatsApp/Media]\n[" + destination + "]\n");

    fs::path unfinished = FakeAdb(dir, record, "adb: error: failed to stat remote object");
    EXPECT_EQ(AdbPullWhatsappMedia(unfinished.string(), serial, destination), -2);
}
