// Developer tool: runs the free-function WhatsApp converters, which no exported
// function reaches, the way a request runs: the run state is set to running for
// the conversion and back to idle after it, every progress report goes to stderr
// as "progress: KIND CURRENT", the output text to stdout and last on stderr the
// result line ferrywell_host prints: "result: N (name)", with the reason the
// library logged when it failed; the exit status is the one ferrywell_host gives.
// A flag the tool does not know, one given twice, one without its value, or a
// missing --in or --out ends it with status 2 before anything is run, naming it.
//
//   ferrywell_legacy android-to-ios|ios-to-android [--business] --in DIR --out DIR
//                    [--resource DIR] [--stop-at P]
//
// --stop-at P: at the first report whose "current" reaches P, StopRestoreData is
// called from a second thread, as a host does, and the report returns once the
// run state reads "stop requested", so the converter meets the stop at its next
// check. FERRYWELL_LEGACY_LOG, when set, names a folder for the library's log;
// without it the log goes to a folder of its own in the system's temporary
// folder, read for the result line and removed at the end.
//
// Ctrl-C asks the running conversion to stop, as StopRestoreData does (the
// converter then ends with 1315 and leaves --out as it was); a second Ctrl-C
// ends the tool at once with exit status 130, after removing the working files
// ("<name>.partial" and their logs) the conversion had made in --out.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "ResultLine.h"
#include "lib_ferrywell.h"
#include "common/ProgressReport.h"
#include "common/OutputStage.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/WhatsAppAndroidToIOS.h"
#include "custom_src/legacy_ios2an/WhatsAppiOSToAndroid.h"

namespace {

struct Options {
    std::string direction;
    bool business = false;
    std::string in;
    std::string out;
    std::string resource;
    bool hasStopAt = false;
    double stopAt = 0;
};

Options g_options;
// The folder of the log when the tool made one for itself (removed at the end).
std::string g_ownLogFolder;
std::atomic<bool> g_stopFired{false};
std::thread g_stopper;
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_done{false};

extern "C" void OnInterrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

// A second Ctrl-C: the conversion's working files go, and the tool with them.
void RemoveOwnLogFolder() {
    if (g_ownLogFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(g_ownLogFolder, ignored);
}

void EndAtOnceOnSecondInterrupt() {
    if (g_interrupts.load(std::memory_order_relaxed) < 2) return;
    OutputStage::RemoveLeftovers(g_options.out);
    RemoveOwnLogFolder();
    std::fputs("ferrywell_legacy: interrupted again, the working files removed, ending now (status 130)\n", stderr);
    std::_Exit(130);
}

// Watches for Ctrl-C while the conversion runs: the first asks it to stop, the
// second ends the tool at once.
void WatchInterrupts() {
    bool asked = false;
    while (!g_done.load()) {
        EndAtOnceOnSecondInterrupt();
        const int interrupts = g_interrupts.load(std::memory_order_relaxed);
        if (interrupts == 1 && !asked) {
            asked = true;
            // As StopRestoreData asks it: only a running conversion is stopped.
            RunState::RequestStop();
            std::fputs("ferrywell_legacy: stop asked; Ctrl-C again ends the tool at once\n", stderr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Usage() {
    std::fprintf(stderr,
                 "usage: ferrywell_legacy android-to-ios|ios-to-android [--business] --in DIR --out DIR "
                 "[--resource DIR] [--stop-at P]\n");
}

// The command line into `options`; the empty text, or what is wrong with it.
std::string ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 2) return "no direction given";
    options.direction = argv[1];
    if (options.direction != "android-to-ios" && options.direction != "ios-to-android")
        return "unknown direction \"" + options.direction + "\"";
    std::set<std::string> given;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool known = arg == "--business" || arg == "--in" || arg == "--out" || arg == "--resource" ||
                           arg == "--stop-at";
        if (!known) return arg.rfind("--", 0) == 0 ? "unknown flag " + arg : "unexpected argument \"" + arg + "\"";
        if (!given.insert(arg).second) return "flag " + arg + " given twice";
        if (arg == "--business") {
            options.business = true;
            continue;
        }
        if (i + 1 >= argc) return "flag " + arg + " needs a value";
        const char* value = argv[++i];
        if (arg == "--in") {
            options.in = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--resource") {
            options.resource = value;
        } else {
            char* end = nullptr;
            options.stopAt = std::strtod(value, &end);
            if (end == value || *end != '\0') return std::string("--stop-at ") + value + " is not a number";
            options.hasStopAt = true;
        }
    }
    if (options.in.empty()) return "missing flag --in";
    if (options.out.empty()) return "missing flag --out";
    return std::string();
}

// The library's log: in FERRYWELL_LEGACY_LOG, else in a folder of the tool's
// own. Its path, empty when no log could be opened.
std::string OpenLog() {
    std::string folder;
    if (const char* named = std::getenv("FERRYWELL_LEGACY_LOG")) {
        folder = named;
    } else {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "ferrywell_legacy-XXXXXX").string();
        if (ec || !::mkdtemp(pattern.data())) return std::string();
        folder = g_ownLogFolder = pattern;
    }
    InitRestoreData(folder.c_str(), "ferrywell_legacy");
    return (std::filesystem::path(folder) / "TidewellData.log").string();
}

// The number under `key` in the progress text {"current", "ratio", "total"}.
double JsonNumber(const std::string& json, const char* key) {
    const auto at = json.find(key);
    if (at == std::string::npos) return 0;
    const auto colon = json.find(':', at);
    return colon == std::string::npos ? 0 : std::atof(json.c_str() + colon + 1);
}

int32_t PrintProgress(int32_t kind, const char* text, uint32_t length) {
    const std::string json(text ? text : "", text ? length : 0);
    const double current = JsonNumber(json, "\"current\"");
    std::fprintf(stderr, "progress: %d %g\n", kind, current);
    std::fflush(stderr);
    if (g_options.hasStopAt && current >= g_options.stopAt && !g_stopFired.exchange(true)) {
        g_stopper = std::thread([] { StopRestoreData(); });
        // Back to the converter only once the stop is visible to it (bounded, so a
        // run state that never reads "running" cannot hang the tool).
        for (int waited = 0; RunState::Get() != RunState::kStopRequested && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

uint32_t RunAndroidToIos(const Options& options, char** outData, int32_t* outLen, ProgressHandle progress) {
    return options.business
               ? WhatsAppBusinessAndroidToIOSEx(options.in, options.out, outData, outLen, progress)
               : WhatsAppAndroidToIOSEx(options.in, options.out, outData, outLen, progress);
}

// ---- iOS to Android: the legacy converter plugs in here --------------------------
// Call WhatsAppiOSToAndroid / WhatsAppBusinessiOSToAndroid with options.in (the
// backup folder), options.out, options.resource, outData, outLen and progress.
uint32_t RunIosToAndroid(const Options& options, char** outData, int32_t* outLen, ProgressHandle progress) {
    return options.business ? WhatsAppBusinessiOSToAndroid(options.in, options.out, options.resource, nullptr,
                                                           outData, outLen, progress)
                            : WhatsAppiOSToAndroid(options.in, options.out, options.resource, nullptr, outData,
                                                   outLen, progress);
}
// ---- end of the iOS-to-Android plug-in place -------------------------------------

}  // namespace

int main(int argc, char** argv) {
    const std::string wrong = ParseOptions(argc, argv, g_options);
    if (!wrong.empty()) {
        std::fprintf(stderr, "ferrywell_legacy: %s\n", wrong.c_str());
        Usage();
        return 2;
    }
    const std::string logPath = OpenLog();
    // Only what this run writes to the log counts for its reason.
    const long long logOffset = ResultLine::FileSize(logPath);

    ProgressCallback callback = &PrintProgress;
    char* outData = nullptr;
    int32_t outLen = 0;

    struct sigaction interrupt {};
    interrupt.sa_handler = &OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = SA_RESTART;
    sigaction(SIGINT, &interrupt, nullptr);
    RunState::Set(RunState::kRunning);
    std::thread watcher(&WatchInterrupts);
    const uint32_t result = g_options.direction == "android-to-ios"
                                ? RunAndroidToIos(g_options, &outData, &outLen, &callback)
                                : RunIosToAndroid(g_options, &outData, &outLen, &callback);
    g_done = true;
    watcher.join();
    // A second Ctrl-C that came while the conversion was ending still ends the tool.
    EndAtOnceOnSecondInterrupt();
    RunState::Set(RunState::kIdle);
    if (g_stopper.joinable()) g_stopper.join();

    if (outData && outLen > 0) {
        std::fwrite(outData, 1, static_cast<size_t>(outLen), stdout);
        std::fputc('\n', stdout);
    }
    std::free(outData);
    std::fflush(stdout);
    ResultLine::Print(stderr, result, logPath, logOffset);
    RemoveOwnLogFolder();
    return static_cast<int>(result > 255 ? (result % 256 == 0 ? 1 : result % 256) : result);
}
