#include "BenchRunner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Constants.h"

namespace fs = std::filesystem;

namespace BenchRunner {

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
        std::exit(2);
    }
}

void Exec(sqlite3* db, const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    return stmt;
}

void Step(sqlite3_stmt* stmt, sqlite3* db, const char* what) {
    Check(sqlite3_step(stmt), db, what);
    sqlite3_reset(stmt);
}

void CopyFloorRows(sqlite3* src, const char* read, sqlite3* dst, const char* insert,
                   const std::vector<FloorColumn>& columns, const char* what) {
    sqlite3_stmt* from = Prepare(src, read);
    sqlite3_stmt* to = Prepare(dst, insert);
    const int count = static_cast<int>(columns.size());
    while (sqlite3_step(from) == SQLITE_ROW) {
        for (int i = 0; i < count; ++i) {
            switch (columns[static_cast<size_t>(i)]) {
                case FloorColumn::kInteger: sqlite3_bind_int64(to, i + 1, sqlite3_column_int64(from, i)); break;
                case FloorColumn::kText: BindColumnText(to, i + 1, from, i); break;
                case FloorColumn::kBlob:
                    sqlite3_bind_blob(to, i + 1, sqlite3_column_blob(from, i), sqlite3_column_bytes(from, i),
                                      SQLITE_TRANSIENT);
                    break;
            }
        }
        Step(to, dst, what);
    }
    sqlite3_finalize(from);
    sqlite3_finalize(to);
}

bool OpenFloorStores(const fs::path& source, const fs::path& target, sqlite3** src, sqlite3** dst) {
    if (sqlite3_open_v2(source.c_str(), src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    const std::u16string wide = target.u16string();
    return sqlite3_open16(wide.c_str(), dst) == SQLITE_OK;
}

void FinishFloor(sqlite3* src, sqlite3* dst, std::initializer_list<sqlite3_stmt*> statements) {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    Exec(dst, "COMMIT");
    sqlite3_close(dst);
    sqlite3_close(src);
}

bool RunDriver(ObjectManager::ObjectController& driver) {
    if (driver._InitObjectResource() != 0) return false;
    char* data = nullptr;
    int32_t length = 0;
    const uint32_t rc = driver._RunRestore(&data, &length);
    std::free(data);
    return rc == 0;
}

std::string ChatJid(int64_t chat) {
    return IsGroupChat(chat) ? "120363" + std::to_string(100000000000LL + chat) + "@g.us"
                             : std::to_string(4915100000000LL + chat) + "@s.whatsapp.net";
}

std::string MemberJid(int64_t chat, int64_t member) {
    return std::to_string(4917000000000LL + chat * kGroupMembers + member) + "@s.whatsapp.net";
}

void WriteIosChats(sqlite3* db, int64_t chats, const std::function<std::string(int64_t chat)>& jidOf, int64_t members,
                   int64_t memberStride, bool counter) {
    sqlite3_stmt* session = Prepare(db, counter ? "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, "
                                                  "ZPARTNERNAME, ZSESSIONTYPE, ZGROUPINFO, ZMESSAGECOUNTER) "
                                                  "VALUES (?, 4, 1, ?, ?, ?, ?, 0)"
                                                : "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, "
                                                  "ZPARTNERNAME, ZSESSIONTYPE, ZGROUPINFO) VALUES (?, 4, 1, ?, ?, ?, ?)");
    sqlite3_stmt* info = Prepare(db, "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATORJID) "
                                     "VALUES (?, 5, 1, ?, ?)");
    sqlite3_stmt* member = Prepare(db, "INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMEMBERJID, "
                                       "ZISADMIN, ZISACTIVE) VALUES (?, 6, 1, ?, ?, ?, 1)");
    int64_t groups = 0;
    for (int64_t c = 1; c <= chats; ++c) {
        const std::string jid = jidOf(c);
        const std::string name = "Chat " + std::to_string(c);
        const bool group = IsGroupChat(c);
        sqlite3_bind_int64(session, 1, c);
        sqlite3_bind_text(session, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(session, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(session, 4, group ? 1 : 0);
        if (group)
            sqlite3_bind_int64(session, 5, ++groups);
        else
            sqlite3_bind_null(session, 5);
        Step(session, db, "session row");
        if (!group) continue;
        const std::string creator = MemberJid(c, 0);
        sqlite3_bind_int64(info, 1, groups);
        sqlite3_bind_int64(info, 2, c);
        sqlite3_bind_text(info, 3, creator.c_str(), -1, SQLITE_TRANSIENT);
        Step(info, db, "group info row");
        for (int64_t m = 0; m < members; ++m) {
            const std::string memberJid = MemberJid(c, m);
            sqlite3_bind_int64(member, 1, c * memberStride + m);
            sqlite3_bind_int64(member, 2, c);
            sqlite3_bind_text(member, 3, memberJid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(member, 4, m == 0 ? 1 : 0);
            Step(member, db, "member row");
        }
    }
    sqlite3_finalize(session);
    sqlite3_finalize(info);
    sqlite3_finalize(member);
}

const char* const kIosMediaItemInsert =
    "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZFILESIZE, ZMEDIALOCALPATH) VALUES (?, 8, 1, ?, ?, ?)";
const char* const kManifestFileInsert = "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)";

void AddIosMediaItem(sqlite3* db, sqlite3_stmt* media, sqlite3* manifest, sqlite3_stmt* file, int64_t mediaKey,
                     int64_t message, const std::string& path) {
    sqlite3_bind_int64(media, 1, mediaKey);
    sqlite3_bind_int64(media, 2, message);
    sqlite3_bind_int64(media, 3, 100000 + message);
    sqlite3_bind_text(media, 4, path.c_str(), -1, SQLITE_TRANSIENT);
    Step(media, db, "media row");
    char fileId[41];
    std::snprintf(fileId, sizeof fileId, "%040llx", static_cast<unsigned long long>(message));
    const std::string relative = "Message/" + path;
    sqlite3_bind_text(file, 1, fileId, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(file, 2, kWhatsappSharedDomain, -1, SQLITE_STATIC);
    sqlite3_bind_text(file, 3, relative.c_str(), -1, SQLITE_TRANSIENT);
    Step(file, manifest, "manifest row");
}

int64_t CountRows(const fs::path& store, const char* sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

namespace {

struct Measurement {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system: steadier than the wall time on a machine doing other work
    long peakKiB = 0;
};

// Runs `work` in a child, so the peak resident memory is the work's own.
bool Measure(const std::function<bool()>& work, Measurement& m) {
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    auto toSeconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    m.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An empty output folder, made before the measurement starts: removing the
// output of the run before is no part of the work measured. The pages the run
// before wrote go to the disk first, so that no run waits for the writing of
// another one's.
void FreshFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    sync();
}

// The fastest of the runs counts (the slower ones measure the machine's other
// work); the largest peak counts, since memory does not depend on that work.
void Keep(const Measurement& once, bool first, Measurement& best) {
    if (first || once.seconds < best.seconds) {
        best.seconds = once.seconds;
        best.cpuSeconds = once.cpuSeconds;
    }
    best.peakKiB = std::max(best.peakKiB, once.peakKiB);
}

void Print(const char* what, double n, const Measurement& m) {
    std::printf("  %-12s %12.0f msg/s  %8.2f s (cpu %6.2f s)  peak %8.1f MiB\n", what, n / m.seconds, m.seconds,
                m.cpuSeconds, m.peakKiB / 1024.0);
}

bool Run(const Options& o, const Steps& steps, Measurement& convert) {
    const fs::path source = o.work / (steps.sourcePrefix + std::to_string(o.messages));
    std::printf("generating %lld messages over %lld chats (every %lld-th with media) ...\n",
                static_cast<long long>(o.messages), static_cast<long long>(o.chats),
                static_cast<long long>(o.mediaEvery));
    std::fflush(stdout);
    if (!o.keep || !fs::exists(steps.sourceStore(source))) steps.generate(source, o);
    const fs::path out = o.work / ("out-" + std::to_string(o.messages));
    const fs::path floorFolder = o.work / "floor";
    Measurement floor;
    // The ratio of each floor run and the conversion run right after it: the
    // two ran under the same load, whereas the fastest floor and the fastest
    // conversion may come from calm moments of different length.
    std::vector<double> ratios;
    for (int64_t run = 0; run < o.repeat; ++run) {
        Measurement floorOnce, convertOnce;
        if (o.only != "conversion") {
            FreshFolder(floorFolder);
            if (steps.prepare) {
                steps.prepare(source, floorFolder, o);
                sync();
            }
            if (!Measure([&] { return steps.floor(source, floorFolder, o); }, floorOnce)) return false;
            Keep(floorOnce, run == 0, floor);
        }
        if (o.only != "floor") {
            FreshFolder(out);
            if (steps.prepare) {
                steps.prepare(source, out, o);
                sync();
            }
            if (!Measure([&] { return steps.convert(source, out, o); }, convertOnce)) return false;
            Keep(convertOnce, run == 0, convert);
        }
        if (o.only.empty()) ratios.push_back(convertOnce.seconds / floorOnce.seconds);
    }
    if (o.only != "floor") {
        const int64_t written = steps.convertedMessages(out);
        const int64_t expected = steps.expectedMessages ? steps.expectedMessages(o) : o.messages;
        if (written != expected) {
            std::fprintf(stderr, "%s wrote %lld of %lld messages\n", steps.work, static_cast<long long>(written),
                         static_cast<long long>(expected));
            return false;
        }
    }
    const double n = static_cast<double>(o.messages);
    if (o.only != "floor") Print(steps.work, n, convert);
    if (o.only != "conversion") Print("floor", n, floor);
    if (o.only.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("  %s / floor time: fastest %.2fx (processor time %.2fx); run by run %.2fx to %.2fx, "
                    "median %.2fx (target: within 3x)\n",
                    steps.work, convert.seconds / floor.seconds, convert.cpuSeconds / floor.cpuSeconds, ratios.front(),
                    ratios.back(), median);
    }
    if (!o.keep) {
        fs::remove_all(source);
        fs::remove_all(out);
    }
    fs::remove_all(floorFolder);
    return true;
}

}  // namespace

int Main(int argc, char** argv, const Steps& steps) {
    Options o;
    bool ownWork = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--messages") o.messages = std::atoll(next());
        else if (arg == "--chats") o.chats = std::atoll(next());
        else if (arg == "--media-every") o.mediaEvery = std::atoll(next());
        else if (arg == "--repeat") o.repeat = std::atoll(next());
        else if (arg == "--work") { o.work = next(); ownWork = false; }
        else if (arg == "--no-small") o.small = false;
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--only") o.only = next();
        else {
            std::fprintf(stderr,
                         "usage: %s [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] "
                         "[--no-small] [--keep] [--only conversion|floor]\n",
                         steps.program);
            return 2;
        }
    }
    if (o.only == steps.work) o.only = "conversion";  // the measured work by its own name
    if (o.messages <= 0 || o.chats <= 0 || o.repeat <= 0 ||
        (!o.only.empty() && o.only != "conversion" && o.only != "floor"))
        return 2;
    if (ownWork) {
        std::string pattern = std::string("/tmp/") + steps.program + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return 2;
        o.work = buffer.data();
    }
    fs::create_directories(o.work);

    Measurement large;
    if (!Run(o, steps, large)) return 1;
    if (o.small && o.only != "floor") {
        Options smaller = o;
        smaller.messages = o.messages / 5;
        Measurement small;
        if (smaller.messages > 0 && Run(smaller, steps, small)) {
            std::printf("peak memory of the %s: %.1f MiB at %lld, %.1f MiB at %lld messages: %.2fx", steps.work,
                        large.peakKiB / 1024.0, static_cast<long long>(o.messages), small.peakKiB / 1024.0,
                        static_cast<long long>(smaller.messages),
                        static_cast<double>(large.peakKiB) / static_cast<double>(small.peakKiB));
            if (steps.memoryTarget > 0) std::printf(" (target: within %.1fx)", steps.memoryTarget);
            std::printf("\n");
        }
    }
    if (ownWork) fs::remove_all(o.work);
    return 0;
}

}  // namespace BenchRunner
