// What showing progress costs the LINE iOS-to-Android conversion (RestoreLine
// type 1), run by hand:
//
//   build/bench_line_progress [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--keep] [--host PATH]
//
// It generates an iTunes-style iOS backup (flat, with Manifest.db and LINE's
// preferences list) whose Line.sqlite holds N messages over C chats (chat 1 the
// account's memo chat, every tenth a group of five members listed in
// UnifiedGroup.sqlite, the others one-to-one chats with a contact each; every
// K-th message a picture with its file and thumbnail in the manifest, every
// 50th a sticker, the rest texts, half of them sent by the account; texts
// UTF-16 as the app keeps them), then runs the same conversion R times each
// way, taking turns:
//
//   - quiet: RestoreLine called in a child process of its own with no
//     progress callback;
//   - host: build/ferrywell_host (or --host PATH) with its progress bar on a
//     pseudo-terminal (`script -qc`), the way a person runs it.
//
// Each run starts with an empty output folder and must end with 0 and N
// messages in naver_line. It prints every run's wall time, the fastest and
// the median of each way, their ratio, and how many bytes the host drew on the
// terminal, with the processor time of each way (less noisy on a busy
// machine). One unmeasured run comes first, so both ways find the backup in
// the page cache. --keep keeps the backup in the work folder and reuses it.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/LineConstants.h"
#include "common/Sha1.h"
#include "custom_src/line/IosLineSchema.h"
#include "lib_ferrywell.h"
#include "plist/Plist.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::Prepare;
using BenchRunner::Step;

constexpr const char* kAccount = "u0123456789abcdef0123456789abcdef";
constexpr const char* kPreferences = "Library/Preferences/group.com.linecorp.line.plist";
constexpr int64_t kMembers = 5;

struct Options {
    int64_t messages = 400000;
    int64_t chats = 2000;
    int64_t mediaEvery = 10;
    int64_t repeat = 3;
    fs::path work;
    fs::path host;
    bool keep = false;
};

std::string Mid(char kind, int64_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "%c%032llx", kind, static_cast<unsigned long long>(n));
    return text;
}

bool IsGroup(int64_t chat) { return chat % 10 == 0; }
std::string ChatMid(int64_t chat) { return chat == 1 ? kAccount : IsGroup(chat) ? Mid('c', chat) : Mid('u', chat); }
std::string MemberMid(int64_t chat, int64_t member) { return Mid('u', 1000000 + chat * kMembers + member); }
// The ZUSER keys: one per one-to-one chat (its contact), five per group.
int64_t ContactKey(int64_t chat) { return chat; }
int64_t MemberKey(int64_t chat, int64_t member) { return 100000 + chat * kMembers + member; }

std::string FileId(const std::string& relativePath) {
    return GetSha1HexString(std::string(kLineAppGroupDomain) + "-" + relativePath);
}

// Adds a manifest row; returns the stored copy's path (flat layout).
fs::path AddFile(sqlite3* manifest, sqlite3_stmt* insert, const fs::path& backup, const std::string& relativePath) {
    const std::string id = FileId(relativePath);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, kLineAppGroupDomain, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, relativePath.c_str(), -1, SQLITE_TRANSIENT);
    Step(insert, manifest, "manifest row");
    return backup / id;
}

sqlite3* OpenStore(const fs::path& path, const LineSchemaList& schema) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open store");
    Exec(db, "PRAGMA encoding = 'UTF-16'");
    for (const LineSchemaTable& table : schema)
        for (const std::string& sql : table.statements) Exec(db, sql);
    Exec(db, "BEGIN");
    return db;
}

void Generate(const fs::path& backup, const Options& o) {
    fs::remove_all(backup);
    fs::create_directories(backup);
    sqlite3* manifest = nullptr;
    Check(sqlite3_open((backup / "Manifest.db").c_str(), &manifest), manifest, "open manifest");
    Exec(manifest, "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
    Exec(manifest, "CREATE INDEX FilesRelativePathIdx ON Files(relativePath)");
    Exec(manifest, "BEGIN");
    sqlite3_stmt* file = Prepare(manifest, BenchRunner::kManifestFileInsert);

    Plist::Dictionary preferences;
    preferences["mid"] = std::string(kAccount);
    Plist::writePlistBinary(AddFile(manifest, file, backup, kPreferences), preferences);
    const std::string messages = std::string(kLinePrivateStorePrefix) + kAccount + "/Messages/";
    sqlite3* db = OpenStore(AddFile(manifest, file, backup, messages + kLineIosDbName), LineStoreSchema());
    sqlite3* groups = OpenStore(AddFile(manifest, file, backup, messages + kLineIosGroupDbName), GroupStoreSchema());

    sqlite3_stmt* chat = Prepare(db, "INSERT INTO ZCHAT (Z_PK, Z_ENT, Z_OPT, ZALERT, ZENABLE, ZTYPE, ZUNREAD, "
                                     "ZLASTUPDATED, ZMID) VALUES (?, 1, 1, 1, 1, ?, 0, ?, ?)");
    sqlite3_stmt* user = Prepare(db, "INSERT INTO ZUSER (Z_PK, Z_ENT, Z_OPT, ZCONTACTTYPE, ZISFRIEND, ZMID, ZNAME) "
                                     "VALUES (?, 12, 1, 0, 1, ?, ?)");
    sqlite3_stmt* group = Prepare(groups, "INSERT INTO ZUNIFIEDGROUP (Z_PK, Z_ENT, Z_OPT, ZCREATORCHATUSER, "
                                          "ZCREATEDTIME, ZID, ZNAME) VALUES (?, 1, 1, ?, 1600000000000, ?, ?)");
    sqlite3_stmt* groupUser = Prepare(groups, "INSERT INTO ZUNIFIEDGROUPUSER (Z_PK, Z_ENT, Z_OPT, ZMID) VALUES (?, 2, 1, ?)");
    sqlite3_stmt* member = Prepare(groups, "INSERT INTO Z_1MEMBERCHATUSERS (Z_1GROUPS, Z_2MEMBERCHATUSERS) VALUES (?, ?)");
    for (int64_t c = 1; c <= o.chats; ++c) {
        const std::string mid = ChatMid(c);
        const std::string name = "Chat " + std::to_string(c);
        sqlite3_bind_int64(chat, 1, c);
        sqlite3_bind_int(chat, 2, c == 1 ? 100 : IsGroup(c) ? 2 : 0);
        sqlite3_bind_double(chat, 3, 600000000.0 + static_cast<double>(c));
        sqlite3_bind_text(chat, 4, mid.c_str(), -1, SQLITE_TRANSIENT);
        Step(chat, db, "chat row");
        if (c == 1) continue;
        if (!IsGroup(c)) {
            sqlite3_bind_int64(user, 1, ContactKey(c));
            sqlite3_bind_text(user, 2, mid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            Step(user, db, "contact row");
            continue;
        }
        sqlite3_bind_int64(group, 1, c);
        sqlite3_bind_int64(group, 2, MemberKey(c, 0));
        sqlite3_bind_text(group, 3, mid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(group, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        Step(group, groups, "group row");
        for (int64_t m = 0; m < kMembers; ++m) {
            const std::string memberMid = MemberMid(c, m);
            sqlite3_bind_int64(user, 1, MemberKey(c, m));
            sqlite3_bind_text(user, 2, memberMid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 3, ("Member " + memberMid.substr(25)).c_str(), -1, SQLITE_TRANSIENT);
            Step(user, db, "member row");
            sqlite3_bind_int64(groupUser, 1, MemberKey(c, m));
            sqlite3_bind_text(groupUser, 2, memberMid.c_str(), -1, SQLITE_TRANSIENT);
            Step(groupUser, groups, "group user row");
            sqlite3_bind_int64(member, 1, c);
            sqlite3_bind_int64(member, 2, MemberKey(c, m));
            Step(member, groups, "member row");
        }
    }
    for (sqlite3_stmt* stmt : {chat, user, group, groupUser, member}) sqlite3_finalize(stmt);

    sqlite3_stmt* message = Prepare(db, "INSERT INTO ZMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHAT, ZSENDER, ZTEXT, ZTIMESTAMP, "
                                        "ZID, ZCONTENTTYPE, ZREADCOUNT, ZSENDSTATUS, ZLATITUDE, ZLONGITUDE) "
                                        "VALUES (?, 5, 1, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?)");
    for (int64_t m = 1; m <= o.messages; ++m) {
        const int64_t c = 1 + (m % o.chats);
        const bool own = (m & 1) != 0 || c == 1;
        const bool picture = o.mediaEvery > 0 && m % o.mediaEvery == 0;
        const bool sticker = !picture && m % 50 == 0;
        const std::string serverId = std::to_string(100000000000000LL + m);
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, c);
        if (own)
            sqlite3_bind_null(message, 3);
        else
            sqlite3_bind_int64(message, 3, IsGroup(c) ? MemberKey(c, m % kMembers) : ContactKey(c));
        if (picture || sticker)
            sqlite3_bind_null(message, 4);
        else
            sqlite3_bind_text(message, 4, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 5, 1600000000000LL + m * 1000);
        sqlite3_bind_text(message, 6, serverId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(message, 7, picture ? 1 : sticker ? 7 : 0);
        // A picture's width and height.
        sqlite3_bind_double(message, 8, picture ? 1280 : 0);
        sqlite3_bind_double(message, 9, picture ? 960 : 0);
        Step(message, db, "message row");
        if (!picture) continue;
        const std::string account = std::string(kLinePrivateStorePrefix) + kAccount;
        AddFile(manifest, file, backup, account + "/Message Attachments/" + ChatMid(c) + "/" + serverId + ".jpg");
        AddFile(manifest, file, backup, account + "/Message Thumbnails/" + ChatMid(c) + "/" + serverId + ".thumb");
    }
    sqlite3_finalize(message);
    sqlite3_finalize(file);
    for (sqlite3* store : {db, groups, manifest}) {
        Exec(store, "COMMIT");
        sqlite3_close(store);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One measured run: its wall time and the processor time of the child and the
// processes it waited for (user and system).
struct Run {
    double seconds = 0;
    double cpu = 0;
};

// Waits for `child`; false when it did not exit with 0.
bool Wait(pid_t child, std::chrono::steady_clock::time_point start, Run* run, int* code) {
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run->seconds = Seconds(start);
    run->cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *code == 0;
}

// The conversion in a child process, without a progress callback.
Run RunQuiet(const fs::path& backup, const fs::path& out, const fs::path& log) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        InitRestoreData(log.c_str(), "bench");
        const std::string in = backup.string(), outText = out.string(), temp = (out / "temp").string();
        RestoreParam request{};
        request.type = 1;
        request.in_folder = in.c_str();
        request.out_folder = outText.c_str();
        request.temp_folder = temp.c_str();
        _exit(RestoreLine(&request) == 0 ? 0 : 1);
    }
    Run run;
    int code = 0;
    if (!Wait(child, start, &run, &code)) {
        std::fprintf(stderr, "the quiet conversion failed (see %s)\n", (log / "TidewellData.log").c_str());
        std::exit(1);
    }
    return run;
}

std::string Quoted(const fs::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The host with its bar on a pseudo-terminal, and the bytes it drew.
Run RunHost(const Options& o, const fs::path& backup, const fs::path& out, const fs::path& log,
               uintmax_t* drawn) {
    const fs::path typescript = o.work / "typescript";
    const std::string command = Quoted(o.host) + " --request line --type 1 --in " + Quoted(backup) + " --out " +
                                Quoted(out) + " --temp " + Quoted(out / "temp") + " --log " + Quoted(log);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // script copies what the terminal shows to its own output too: not measured.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execlp("script", "script", "-qec", command.c_str(), typescript.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Run run;
    int code = 0;
    if (!Wait(child, start, &run, &code)) {
        std::fprintf(stderr, "the host's conversion failed (status %d; see %s)\n", code, typescript.c_str());
        std::exit(1);
    }
    std::error_code ec;
    *drawn = fs::file_size(typescript, ec);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage() {
    std::fprintf(stderr, "usage: bench_line_progress [--messages N] [--chats C] [--media-every K] [--repeat R] "
                         "[--work DIR] [--keep] [--host PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--keep") o.keep = true;
        else if (arg == "--messages" && hasValue) o.messages = std::atoll(argv[++i]);
        else if (arg == "--chats" && hasValue) o.chats = std::atoll(argv[++i]);
        else if (arg == "--media-every" && hasValue) o.mediaEvery = std::atoll(argv[++i]);
        else if (arg == "--repeat" && hasValue) o.repeat = std::atoll(argv[++i]);
        else if (arg == "--work" && hasValue) o.work = argv[++i];
        else if (arg == "--host" && hasValue) o.host = argv[++i];
        else return Usage();
    }
    if (o.messages < 1 || o.chats < 10 || o.repeat < 1) return Usage();
    const bool ownWork = o.work.empty();
    if (ownWork) o.work = fs::temp_directory_path() / ("bench_line_progress-" + std::to_string(getpid()));
    if (o.host.empty()) o.host = fs::absolute(fs::path(argv[0])).parent_path() / "ferrywell_host";
    if (!fs::exists(o.host)) {
        std::fprintf(stderr, "no host at %s (--host PATH)\n", o.host.c_str());
        return 2;
    }
    fs::create_directories(o.work);
    const fs::path backup = o.work / ("line-ios-" + std::to_string(o.messages));
    const fs::path log = o.work / "log";
    fs::create_directories(log);
    if (!o.keep || !fs::exists(backup / "Manifest.db")) {
        std::printf("generating %lld messages over %lld chats ...\n", static_cast<long long>(o.messages),
                    static_cast<long long>(o.chats));
        Generate(backup, o);
    }

    // One run first, not measured, so that both ways find the backup in the page cache.
    RunQuiet(backup, o.work / "out", log);
    std::vector<double> quiet, host, quietCpu, hostCpu;
    uintmax_t drawn = 0;
    for (int64_t r = 0; r < o.repeat; ++r) {
        for (int way = 0; way < 2; ++way) {
            const fs::path out = o.work / "out";
            fs::remove_all(out);
            const Run run = way == 0 ? RunQuiet(backup, out, log) : RunHost(o, backup, out, log, &drawn);
            const int64_t converted = BenchRunner::CountRows(out / kLineAndroidDbName, "SELECT count(*) FROM chat_history");
            if (converted != o.messages) {
                std::fprintf(stderr, "the conversion wrote %lld messages, not %lld\n",
                             static_cast<long long>(converted), static_cast<long long>(o.messages));
                return 1;
            }
            (way == 0 ? quiet : host).push_back(run.seconds);
            (way == 0 ? quietCpu : hostCpu).push_back(run.cpu);
            std::printf("run %lld %-5s %.2f s (cpu %.2f s)\n", static_cast<long long>(r + 1),
                        way == 0 ? "quiet" : "host", run.seconds, run.cpu);
        }
    }
    const double quietBest = *std::min_element(quiet.begin(), quiet.end());
    const double hostBest = *std::min_element(host.begin(), host.end());
    std::printf("%lld messages: quiet fastest %.2f s, median %.2f s (cpu median %.2f s); host on a terminal fastest "
                "%.2f s, median %.2f s (cpu median %.2f s)\n",
                static_cast<long long>(o.messages), quietBest, Median(quiet), Median(quietCpu), hostBest, Median(host),
                Median(hostCpu));
    std::printf("host / quiet: fastest %.3fx, median %.3fx, processor time median %.3fx; the host drew %ju bytes on "
                "the terminal\n",
                hostBest / quietBest, Median(host) / Median(quiet), Median(hostCpu) / Median(quietCpu), drawn);
    fs::remove_all(o.work / "out");
    if (ownWork && !o.keep) fs::remove_all(o.work);
    return 0;
}
