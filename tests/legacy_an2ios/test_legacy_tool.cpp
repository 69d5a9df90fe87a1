// The developer tool ferrywell_legacy as a developer runs it: its command line,
// its progress and result lines, its output text, its exit status, a stop asked
// for from a second thread at a chosen report, Ctrl-C once and twice, a kill,
// and what each leaves in the output folder, in both directions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <chrono>
#include <functional>
#include <thread>
#include <sstream>

#include "AndroidNewSchemaStore.h"
#include "IosBackupFixture.h"
#include "IosStoreFixture.h"
#include "LegacyAn2iosSupport.h"
#include "common/ResultCodes.h"
#include "common/OutputStage.h"

extern char** environ;

using namespace testsupport;
using namespace legacytest;

namespace {

// The result line of a stopped run: the code, its name and the reason logged.
const char* const kStoppedLine =
    "result: 1315 (stopped): Stopped as asked (StopRestoreData): the work was not done";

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

struct WatchedRun {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended the tool, or 0
    bool acted = false;
    std::vector<std::string> errLines;
};

// Runs the tool with its standard error read line by line; at the first
// progress report that reaches `reach`, `act` gets the tool's process id and
// a write end of that standard error (the tool goes on meanwhile, as it would
// under a person's Ctrl-C).
WatchedRun RunToolWatching(const std::vector<std::string>& arguments, double reach,
                           const std::function<void(pid_t, int)>& act) {
    WatchedRun run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::vector<std::string> argv{FERRYWELL_LEGACY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our write end stays open only until the action has had it, or the tool ended.
    int ownWriteEnd = act ? pipeEnds[1] : -1;
    if (!act) close(pipeEnds[1]);
    if (spawned != 0) {
        if (ownWriteEnd >= 0) close(ownWriteEnd);
        close(pipeEnds[0]);
        return run;
    }
    bool reaped = false;
    int status = 0;
    std::string pending;
    for (;;) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, 200);
        if (ready == 0) {
            if (ownWriteEnd >= 0 && waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                close(ownWriteEnd);
                ownWriteEnd = -1;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ready > 0 ? read(pipeEnds[0], buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string text = pending.substr(0, end);
            if (text.empty()) continue;
            run.errLines.push_back(text);
            int kind = 0;
            double current = 0;
            if (!run.acted && act && std::sscanf(text.c_str(), "progress: %d %lf", &kind, &current) == 2 &&
                kind == 1 && current >= reach) {
                run.acted = true;
                act(pid, ownWriteEnd);
                close(ownWriteEnd);
                ownWriteEnd = -1;
            }
        }
    }
    if (ownWriteEnd >= 0) close(ownWriteEnd);
    close(pipeEnds[0]);
    if (!reaped && waitpid(pid, &status, 0) != pid) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

// An Android backup of the real schema: three chats, `messages` texts.
void BuildManyMessages(const fs::path& store, int messages) {
    fs::create_directories(store.parent_path());
    newschema::StoreWithNewSchema(store, R"(
        INSERT INTO jid (_id, user, server, raw_string) VALUES
            (1, '4917001', 's.whatsapp.net', '4917001@s.whatsapp.net'),
            (2, '4917002', 's.whatsapp.net', '4917002@s.whatsapp.net'),
            (3, '4917003', 's.whatsapp.net', '4917003@s.whatsapp.net');
        INSERT INTO chat (_id, jid_row_id, sort_timestamp) VALUES (1, 1, 1612000000000), (2, 2, 1612000001000),
            (3, 3, 1612000002000);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" + std::to_string(messages) + R"()
        INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, received_timestamp, message_type,
                             text_data, starred)
        SELECT i, 1 + i % 3, i % 2, 'k' || i, 0, 1612000000000 + i * 1000, 1612000000000 + i * 1000, 0,
               'text ' || i, 0 FROM n;
    )");
}

// An iOS backup, flat and without a manifest, of one chat with `messages`
// texts; `broken` overwrites pages where the later messages lie.
void BuildIosBackup(const fs::path& backup, int messages, bool broken = false) {
    const fs::path path = backup / kWhatsappChatStorageFileId;
    {
        testsupport::IosStore store(path);
        store.Add(testsupport::IosSession{1, "491700000001@s.whatsapp.net", "Alice"});
        store.db().Exec("BEGIN");
        for (int i = 1; i <= messages; ++i) {
            const std::string stanza = "s" + std::to_string(i);
            const std::string text = "text " + std::to_string(i) + std::string(200, 'a' + i % 26);
            store.Add(testsupport::IosMessage{i, 1, 0, 0, i % 2, 0, 700000000.0 + i, stanza.c_str(), text.c_str()});
        }
        store.db().Exec("COMMIT");
        store.db().Exec("PRAGMA journal_mode=DELETE");
    }
    if (!broken) return;
    const auto size = fs::file_size(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size * 3 / 4 / 4096 * 4096));
    const std::string garbage(4096 * 3, '\x5A');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// The working files ("<name>.partial" and their logs) in a folder.
std::vector<std::string> WorkingFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// A small store of the real schema: two chats, a text each.
void BuildStore(const fs::path& store) {
    newschema::StoreWithNewSchema(store, R"(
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
    EXPECT_EQ(run.errLines.back(), "result: 0 (success)");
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
    // 1315 % 256), an end report short of the whole, no output text.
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
        EXPECT_EQ(stopped.errLines.back(), kStoppedLine) << value;
        // Nothing the stop broke off is shown as a fault.
        for (const std::string& line : stopped.errLines)
            EXPECT_EQ(line.rfind("first failure logged:", 0), std::string::npos) << value << ": " << line;
        const auto stoppedProgress = ProgressLines(stopped);
        ASSERT_FALSE(stoppedProgress.empty()) << value;
        EXPECT_EQ(stoppedProgress.back().first, 2) << value;
        EXPECT_LT(stoppedProgress.back().second, 100) << value;
        EXPECT_TRUE(stopped.out.empty()) << value;
    }
}

TEST(LegacyTool, CommandLineAndDirections) {
    // A missing store is the converter's 1308, named with the reason it logged,
    // as the host names it; the exit status is the host's (the code modulo 256).
    TempDir src, out;
    const ToolRun missing = RunTool({"android-to-ios", "--business", "--in", src.str(), "--out", out.str()});
    EXPECT_EQ(missing.status, static_cast<int>(ResultCode::kNotFound % 256));
    ASSERT_FALSE(missing.errLines.empty());
    EXPECT_EQ(missing.errLines.back(), "result: 1308 (not found): File(" + src.str() +
                                           "/apps/com.whatsapp/db/msgstore.db) not found.");

    // A command line the tool refuses: status 2, the flag or argument named,
    // nothing run (no result line, no output folder made).
    const fs::path never = out / "never";
    const struct {
        std::vector<std::string> arguments;
        const char* named;
    } refused[] = {
        {{}, "no direction given"},
        {{"sideways", "--in", "a", "--out", never.string()}, "unknown direction \"sideways\""},
        {{"android-to-ios", "--in", "a"}, "missing flag --out"},
        {{"android-to-ios", "--out", never.string()}, "missing flag --in"},
        {{"android-to-ios", "--in", "a", "--out", never.string(), "--stop-at", "soon"},
         "--stop-at soon is not a number"},
        {{"android-to-ios", "--in", "a", "--out", never.string(), "--unknown", "x"}, "unknown flag --unknown"},
        {{"android-to-ios", "--in", "a", "--in", "b", "--out", never.string()}, "flag --in given twice"},
        {{"ios-to-android", "--business", "--in", "a", "--out", never.string(), "--business"},
         "flag --business given twice"},
        {{"ios-to-android", "--in", "a", "--out", never.string(), "--resource"}, "flag --resource needs a value"},
        {{"android-to-ios", "--in", "a", "--out", never.string(), "stray"}, "unexpected argument \"stray\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.named);
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        ASSERT_FALSE(run.errLines.empty());
        EXPECT_EQ(run.errLines.front(), std::string("ferrywell_legacy: ") + c.named);
        for (const std::string& line : run.errLines) EXPECT_EQ(line.rfind("result:", 0), std::string::npos) << line;
        EXPECT_FALSE(fs::exists(never));
    }
}

// What a run that does not succeed leaves, through the code the tool runs: a
// stop (asked at a report, or by one Ctrl-C) gives 1315 and the output folder
// as it was, an earlier conversion's files in it included; a second Ctrl-C ends
// the tool at once (130) and removes what the run had staged; a failure gives
// its code and the folder as it was; a kill leaves its staged store with its
// "-wal", which stands in no later run's way: the next run succeeds and leaves
// nothing of it. A second run into a folder the first one filled succeeds again.
TEST(LegacyTool, StopsFailuresAndKillsLeaveTheOutputFolderAsItWas) {
    REQUIRE_REAL_STORES();
    enum class Act { kNone, kStopAt, kCtrlC, kCtrlCTwice, kKill };
    // Two pages of messages: the Android-to-iOS store is written page by page.
    constexpr int kMessages = 15000;
    const struct Case {
        const char* what;
        bool toIos;
        bool earlierRun;  // the output folder holds the files of a successful run first
        bool broken;      // the source breaks part-way
        Act act;
        int status;       // exit status, or the signal for a kill
        const char* last; // the last line on stderr, when the tool ends by itself
    } cases[] = {
        {"to iOS, stop asked at a report", true, true, false, Act::kStopAt, 1315 % 256, kStoppedLine},
        {"to iOS, Ctrl-C", true, false, false, Act::kCtrlC, 1315 % 256, kStoppedLine},
        {"to iOS, Ctrl-C twice", true, false, false, Act::kCtrlCTwice, 130, nullptr},
        {"to iOS, killed", true, false, false, Act::kKill, SIGKILL, nullptr},
        {"to iOS, a second run", true, true, false, Act::kNone, 0, "result: 0 (success)"},
        {"to Android, stop asked at a report", false, false, false, Act::kStopAt, 1315 % 256, kStoppedLine},
        {"to Android, Ctrl-C", false, false, false, Act::kCtrlC, 1315 % 256, kStoppedLine},
        {"to Android, Ctrl-C twice", false, false, false, Act::kCtrlCTwice, 130, nullptr},
        {"to Android, killed", false, false, false, Act::kKill, SIGKILL, nullptr},
        {"to Android, a store broken part-way", false, false, true, Act::kNone, 1307 % 256,
         "result: 1307 (cannot read rows): "},
    };
    // The sources, built once (making a store of the real schema takes long).
    TempDir seeds, resources;
    WriteTemplates(resources.path());
    const fs::path androidStore = seeds / "android" / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    BuildManyMessages(androidStore, kMessages);
    BuildIosBackup(seeds / "ios", kMessages);
    BuildIosBackup(seeds / "ios-broken", kMessages, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src, out;
        WriteFile(out / "host-notes.txt", "the host's own file");
        std::vector<std::string> args;
        fs::path store;
        if (c.toIos) {
            fs::copy(seeds / "android", src.path(), fs::copy_options::recursive);
            args = {"android-to-ios", "--in", src.str(), "--out", out.str()};
            store = out / kWhatsappChatStorageFileId;
        } else {
            fs::copy(seeds / (c.broken ? "ios-broken" : "ios"), src.path(), fs::copy_options::recursive);
            args = {"ios-to-android", "--in", src.str(), "--out", out.str(), "--resource", resources.str()};
            store = out / "msgstore.db";
        }
        if (c.earlierRun) {
            const WatchedRun first = RunToolWatching(args, 0, nullptr);
            ASSERT_EQ(first.status, 0);
        }
        const auto before = testsupport::TreeState(out.path());
        std::vector<std::string> runArgs = args;
        // Part-way through the messages in both directions, with the first
        // page of the store written.
        if (c.act == Act::kStopAt) runArgs.insert(runArgs.end(), {"--stop-at", "48"});
        std::function<void(pid_t, int)> act;
        if (c.act != Act::kNone && c.act != Act::kStopAt) act = [&](pid_t pid, int errWriteEnd) {
            if (c.act == Act::kCtrlC) kill(pid, SIGINT);
            if (c.act == Act::kKill) kill(pid, SIGKILL);
            if (c.act != Act::kCtrlCTwice) return;
            // The second Ctrl-C while the conversion cannot yet have met the
            // first: its standard error is filled up, so its next report
            // waits until this test reads on.
            // (Through an opening of its own, so that the tool's writes still wait.)
            const int filling =
                open(("/proc/self/fd/" + std::to_string(errWriteEnd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filling, 0);
            const std::string filler(4096, '\n');
            while (write(filling, filler.data(), filler.size()) > 0) {
            }
            close(filling);
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        const WatchedRun run = RunToolWatching(runArgs, 48, act);
        EXPECT_EQ(run.acted, static_cast<bool>(act));
        if (c.act == Act::kKill) {
            EXPECT_EQ(run.signal, SIGKILL);
            // The kill came part-way: the store is there under its working
            // name (with its log while it is open, as it stays for the Android
            // one), nothing is in the store's place.
            const fs::path working = store.string() + ".partial";
            EXPECT_TRUE(fs::exists(working));
            if (!c.toIos) EXPECT_TRUE(fs::exists(working.string() + "-wal"));
            EXPECT_FALSE(fs::exists(store));
            const WatchedRun again = RunToolWatching(args, 0, nullptr);
            EXPECT_EQ(again.status, 0);
            ASSERT_FALSE(again.errLines.empty());
            EXPECT_EQ(again.errLines.back(), "result: 0 (success)");
            EXPECT_EQ(WorkingFiles(out.path()), std::vector<std::string>{});
            EXPECT_EQ(Db(store, true).Text("PRAGMA integrity_check"), "ok");
            continue;
        }
        EXPECT_EQ(run.status, c.status);
        if (c.last) {
            ASSERT_FALSE(run.errLines.empty());
            // The whole line, or (ending in ": ") its beginning, the reason after it.
            const std::string last = c.last;
            if (last.back() == ' ')
                EXPECT_EQ(run.errLines.back().rfind(last, 0), 0u) << run.errLines.back();
            else
                EXPECT_EQ(run.errLines.back(), last);
        }
        if (c.act == Act::kNone && c.status == 0) {
            EXPECT_EQ(WorkingFiles(out.path()), std::vector<std::string>{});
            Db ios(store, true);
            EXPECT_EQ(ios.Text("PRAGMA integrity_check"), "ok");
            EXPECT_EQ(ios.Int("SELECT count(*) FROM ZWAMESSAGE"), kMessages);
            continue;
        }
        EXPECT_EQ(testsupport::TreeState(out.path()), before);
    }
}
