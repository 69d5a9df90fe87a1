#include "BenchRunner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

bool RunDriver(ObjectManager::ObjectController& driver) {
    if (driver._InitObjectResource() != 0) return false;
    char* data = nullptr;
    int32_t length = 0;
    const uint32_t rc = driver._RunRestore(&data, &length);
    std::free(data);
    return rc == 0;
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
