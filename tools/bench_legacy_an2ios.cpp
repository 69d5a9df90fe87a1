// Benchmark of the free-function WhatsApp Android-to-iOS converter against the
// class-based one (RestoreWhatsApp type 2) on the same source, run by hand:
//
//   build/bench_legacy_an2ios [--chats N] [--media-every K] [--repeat R] [--work DIR] [--keep]
//                             [--only conversion]
//
// It generates an Android store of the newer schema with N chats of one message
// each (every K-th an image with its media row; default 10), and converts it
// with both converters in turn, R times (default 3), each run in a child process
// of its own with an empty output folder (BenchRunner.h). Every pair's times and
// ratio are printed, then the median ratio and the fastest of each; both stores
// must hold the N messages. Without --chats it runs N = 20,000, then 100,000:
// the case of many small chats, where each chat's work shows. --keep keeps the
// generated store in the work folder and reuses it on the next run. --only
// conversion runs the free-function converter alone (for a profiler, and for
// scripts/bench-instructions.sh, whose --messages N is --chats N here and whose
// --no-small changes nothing: there is no small run).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"
#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::vector<int64_t> chats;
    int64_t mediaEvery = 10;
    int64_t repeat = 3;
    fs::path work;
    bool keep = false;
    bool conversionOnly = false;  // --only conversion: no type 2 runs
};

bool RunLegacy(const fs::path& source, const fs::path& out) {
    // As the developer tool runs it: the run state a request has.
    RunState::Set(RunState::kRunning);
    char* data = nullptr;
    int32_t length = 0;
    const uint32_t rc = WhatsAppAndroidToIOSEx(source.string(), out.string(), &data, &length, nullptr);
    std::free(data);
    RunState::Set(RunState::kIdle);
    return rc == 0;
}

bool RunClassBased(const fs::path& source, const fs::path& out) {
    WhatsappAn2iOS::RestoreAn2iOSWhatsapp driver(source.string(), out.string(), nullptr);
    return BenchRunner::RunDriver(driver);
}

int64_t Messages(const fs::path& out) {
    return BenchRunner::CountRows(out / kWhatsappChatStorageFileId, "SELECT count(*) FROM ZWAMESSAGE");
}

bool Run(const Options& o, int64_t chats) {
    const fs::path source = o.work / ("src-chats-" + std::to_string(chats));
    const fs::path store = source / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    std::printf("%lld chats of one message each (every %lld-th with media):\n", static_cast<long long>(chats),
                static_cast<long long>(o.mediaEvery));
    std::fflush(stdout);
    if (!o.keep || !fs::exists(store)) BenchRunner::WriteAndroidStore(store, chats, chats, o.mediaEvery);
    const fs::path legacyOut = o.work / "out-legacy";
    const fs::path classOut = o.work / "out-type2";
    BenchRunner::Measurement legacy, type2;
    std::vector<double> ratios;
    for (int64_t run = 0; run < o.repeat; ++run) {
        BenchRunner::Measurement legacyOnce, type2Once;
        BenchRunner::FreshFolder(legacyOut);
        if (!BenchRunner::Measure([&] { return RunLegacy(source, legacyOut); }, legacyOnce)) {
            std::fprintf(stderr, "the free-function converter failed\n");
            return false;
        }
        if (run == 0 || legacyOnce.seconds < legacy.seconds) legacy = legacyOnce;
        if (o.conversionOnly) {
            std::printf("  run %lld of %lld: free-function %.2f s (cpu %.2f s, peak %.1f MiB)\n",
                        static_cast<long long>(run + 1), static_cast<long long>(o.repeat), legacyOnce.seconds,
                        legacyOnce.cpuSeconds, legacyOnce.peakKiB / 1024.0);
            std::fflush(stdout);
            continue;
        }
        BenchRunner::FreshFolder(classOut);
        if (!BenchRunner::Measure([&] { return RunClassBased(source, classOut); }, type2Once)) {
            std::fprintf(stderr, "RestoreWhatsApp type 2 failed\n");
            return false;
        }
        // The fastest run of each counts; the slower ones measure the machine's other work.
        if (run == 0 || type2Once.seconds < type2.seconds) type2 = type2Once;
        ratios.push_back(legacyOnce.seconds / type2Once.seconds);
        std::printf("  run %lld of %lld: free-function %.2f s (cpu %.2f s, peak %.1f MiB), type 2 %.2f s (cpu %.2f s, "
                    "peak %.1f MiB): %.2fx\n",
                    static_cast<long long>(run + 1), static_cast<long long>(o.repeat), legacyOnce.seconds,
                    legacyOnce.cpuSeconds, legacyOnce.peakKiB / 1024.0, type2Once.seconds, type2Once.cpuSeconds,
                    type2Once.peakKiB / 1024.0, ratios.back());
        std::fflush(stdout);
    }
    std::vector<std::pair<const char*, int64_t>> written = {{"free-function", Messages(legacyOut)}};
    if (!o.conversionOnly) written.emplace_back("type 2", Messages(classOut));
    for (const auto& store : written) {
        if (store.second != chats) {
            std::fprintf(stderr, "%s wrote %lld of %lld messages\n", store.first,
                         static_cast<long long>(store.second), static_cast<long long>(chats));
            return false;
        }
    }
    if (o.conversionOnly) {
        std::printf("  free-function: fastest %.2f s (processor time %.2f s)\n", legacy.seconds, legacy.cpuSeconds);
    } else {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("  free-function / type 2 time: median %.2fx of %zu paired runs (target: within 2x); fastest "
                    "%.2f s against %.2f s (processor time %.2f s against %.2f s)\n",
                    median, n, legacy.seconds, type2.seconds, legacy.cpuSeconds, type2.cpuSeconds);
    }
    if (!o.keep) fs::remove_all(source);
    fs::remove_all(legacyOut);
    fs::remove_all(classOut);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool ownWork = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return BenchRunner::OptionValue(argc, argv, i); };
        if (arg == "--chats") o.chats.push_back(std::atoll(next()));
        else if (arg == "--media-every") o.mediaEvery = std::atoll(next());
        else if (arg == "--repeat") o.repeat = std::atoll(next());
        else if (arg == "--work") { o.work = next(); ownWork = false; }
        else if (arg == "--messages") o.chats.push_back(std::atoll(next()));  // one message per chat
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--no-small") continue;
        else if (arg == "--only" && std::string(next()) == "conversion") o.conversionOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_legacy_an2ios [--chats N | --messages N] [--media-every K] [--repeat R] "
                                 "[--work DIR] [--keep] [--no-small] [--only conversion]\n");
            return 2;
        }
    }
    if (o.chats.empty()) o.chats = {20000, 100000};
    if (o.repeat <= 0 || o.mediaEvery < 0 ||
        std::any_of(o.chats.begin(), o.chats.end(), [](int64_t n) { return n <= 0; }))
        return 2;
    if (ownWork) {
        std::string pattern = "/tmp/bench_legacy_an2ios-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return 2;
        o.work = buffer.data();
    }
    fs::create_directories(o.work);
    int status = 0;
    for (int64_t chats : o.chats)
        if (!Run(o, chats)) status = 1;
    if (ownWork) fs::remove_all(o.work);
    return status;
}
