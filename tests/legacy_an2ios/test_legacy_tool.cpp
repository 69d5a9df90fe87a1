// The developer tool ferrywell_legacy as a developer runs it: its command line,
// its progress and result lines, its output text, its exit status, and a stop
// asked for from a second thread at a chosen report.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LegacyAn2iosSupport.h"
#include "common/ResultCodes.h"

extern char** environ;

using namespace testsupport;
using namespace legacytest;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
};

// Runs the tool with an argument vector, its standard output and error into files.
ToolRun RunTool(const std::vector<std::string>& arguments) {
    TempDir scratch;
    const std::string outPath = (scratch / "stdout").string();
    const std::string errPath = (scratch / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{FERRYWELL_LEGACY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = ReadFile(outPath);
    std::istringstream err(ReadFile(errPath));
    for (std::string line; std::getline(err, line);) run.errLines.push_back(line);
    return run;
}

// A small store of the real schema: two chats, a text each.
void BuildStore(const fs::path& store) {
    StoreFromSqlFile(store, RealFixture("android-msgstore-2021.schema.sql"));
    StoreFromSql(store, R"(
        INSERT INTO jid (_id, user, server, raw_string) VALUES (1, '4917001', 's.whatsapp.net',
            '4917001@s.whatsapp.net'), (2, '4917002', 's.whatsapp.net', '4917002@s.whatsapp.net');
        INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (1, 1, 1612000000000), (2, 2, 1612000001000);
        INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp, message_type,
                             text_data, starred) VALUES
            (1, 1, 0, 'x1', 0, 1612000000000, 1612000000000, 0, 'one', 0),
            (2, 2, 1, 'x2', 0, 1612000001000, 1612000001000, 0, 'two', 0);
    )");
}

std::vector<std::pair<int, double>> ProgressLines(const ToolRun& run) {
    std::vector<std::pair<int, double>> lines;
    for (const std::string& line : run.errLines) {
        int kind = 0;
        double current = 0;
        if (std::sscanf(line.c_str(), "progress: %d %lf", &kind, &current) == 2) lines.push_back({kind, current});
    }
    return lines;
}

}  // namespace

TEST(LegacyTool, RunsTheConverterAsARequestRuns) {
    REQUIRE_REAL_STORES();
    TempDir src, out;
    const fs::path store = src / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    fs::create_directories(store.parent_path());
    BuildStore(store);
    const ToolRun run = RunTool({"android-to-ios", "--in", src.str(), "--out", out.str()});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.errLines.empty());
    EXPECT_EQ(run.errLines.back(), "result: 0");
    const auto progress = ProgressLines(run);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), (std::pair<int, double>{0, 0}));
    EXPECT_EQ(progress.back(), (std::pair<int, double>{2, 100}));
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(run.out, list)) << run.out;
    ExpectMediaListSound(list, out.path(), src / "apps" / "com.whatsapp" / "f" / "Avatars", kWhatsappSharedDomain);
    Db ios(out / kWhatsappChatStorageFileId, true);
    EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), 2);

    // A stop at the first report that reaches each value: 1315 (exit status
    // 1315 % 256), no end report, no output text.
    std::vector<double> values;
    for (const auto& line : progress)
        if (line.first != 2 && (values.empty() || line.second > values.back())) values.push_back(line.second);
    for (double value : values) {
        TempDir stopOut;
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        const ToolRun stopped = RunTool({"android-to-ios", "--in", src.str(), "--out", stopOut.str(), "--stop-at", text});
        EXPECT_EQ(stopped.status, static_cast<int>(ResultCode::kStopped % 256)) << value;
        ASSERT_FALSE(stopped.errLines.empty()) << value;
        EXPECT_EQ(stopped.errLines.back(), "result: 1315") << value;
        for (const auto& line : ProgressLines(stopped)) EXPECT_NE(line.first, 2) << value;
        EXPECT_TRUE(stopped.out.empty()) << value;
    }
}

TEST(LegacyTool, CommandLineAndDirections) {
    // A missing store is the converter's 1308; the exit status is the host's (the code modulo 256).
    TempDir src, out;
    const ToolRun missing = RunTool({"android-to-ios", "--business", "--in", src.str(), "--out", out.str()});
    EXPECT_EQ(missing.status, static_cast<int>(ResultCode::kNotFound % 256));
    ASSERT_FALSE(missing.errLines.empty());
    EXPECT_EQ(missing.errLines.back(), "result: 1308");

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"sideways", "--in", "a", "--out", "b"}, {"android-to-ios", "--in", "a"},
          {"android-to-ios", "--in", "a", "--out", "b", "--stop-at", "soon"},
          {"android-to-ios", "--in", "a", "--out", "b", "--unknown", "x"}}) {
        const ToolRun run = RunTool(bad);
        EXPECT_EQ(run.status, 2) << (bad.empty() ? "(no arguments)" : bad[0]);
    }
}
