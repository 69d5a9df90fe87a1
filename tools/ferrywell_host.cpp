// A small command-line host: loads lib_ferrywell.so the way a host application
// does, fills one request block from flags, shows progress on stderr, prints the
// output text on stdout, releases it and exits with the result code. After the
// code it names it and gives the reason the library logged for this request.
//
// The host checks its command line before it loads anything: a flag it does not
// know, a flag the request does not read, or a flag the request needs and lacks
// ends it with status 2 and the library is never called. It creates no file of
// its own; the log is the library's.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ResultLine.h"
#include "lib_ferrywell.h"

#ifndef FERRYWELL_DEFAULT_LIBRARY
// A build may define its own path. This fallback contains a slash, so dlopen takes it as a path
// relative to the current folder and does no library search.
#define FERRYWELL_DEFAULT_LIBRARY "./lib_ferrywell.so"
#endif

namespace {

// Also the status when the library cannot be loaded or lacks an export, so it covers each ending
// before a request runs.
constexpr int kUsageStatus = 2;
// The shell convention for a process ended by SIGINT: 128 + 2.
constexpr int kInterruptedStatus = 130;
// Joined to the log folder to find the text ResultLine reads the reason from, so it has to match
// the name the library writes under.
constexpr const char* kLogFileName = "TidewellData.log";

// --- Flags and requests -----------------------------------------------------

struct FlagInfo {
    // Kept without the leading dashes; main strips them before it looks a flag up.
    const char* name;
    const char* value;  // nullptr: the flag takes no value
    const char* meaning;
};

// Both the parser and the help text read this table. A new flag also has to be listed in a request
// rule or in kCommonFlags, or main refuses it as one the request does not read.
constexpr FlagInfo kFlags[] = {
    {"help", nullptr, "this text"},
    {"lib", "PATH", "the library to load (default: the one built beside this host)"},
    {"log", "DIR", "an existing folder for the library's log TidewellData.log (default: the current folder)"},
    {"request", "NAME", "the request (below)"},
    {"type", "N", "the request's type (below)"},
    {"in", "DIR", "in_folder"},
    {"out", "DIR", "out_folder"},
    {"temp", "DIR", "temp_folder"},
    {"resource", "DIR", "resource_folder"},
    {"backup", "DIR", "backup_folder"},
    {"adb", "DIR", "adb_folder (given or not; the library reads nothing from it)"},
    {"serial", "TEXT", "the device serial (written to the log only)"},
    {"account", "NUMBER", "the Android account's phone number"},
    {"data-file", "FILE", "the request text (JSON), read whole"},
    {"android-account", "NUMBER", "the account the backup should belong to"},
    {"json-in", "FILE", "the attachment map to rewrite"},
    {"json-out", "FILE", "where the rewritten map goes"},
    {"old-db", "FILE", "the converted naver_line"},
    {"new-db", "FILE", "the naver_line the device gave back"},
};

// The result points into the constant table, so it stays valid for the whole run; an unknown name
// gives nullptr.
const FlagInfo* FindFlag(const std::string& name) {
    for (const FlagInfo& flag : kFlags)
        if (name == flag.name) return &flag;
    return nullptr;
}

// Flags every request takes.
const std::set<std::string> kCommonFlags = {"lib", "log", "request", "type"};

// Cannot clash with a number from the command line, as main accepts only 0 to 1000 for --type. It
// becomes 0 when the request block is filled.
constexpr int kNoType = -1;

// What each request needs and what else it reads. A request the library would
// answer with 0 without doing anything (a missing resource folder, adb folder or
// request text) is refused here instead.
struct RequestRule {
    // Name and type together select a rule. A name has either one row with kNoType or only rows
    // with numbers: a single numbered row makes --type compulsory, and a kNoType row beside it
    // could not be reached.
    const char* request;
    int type;
    const char* what;
    // Names from kFlags, without dashes. Main reports the first missing one in this order.
    std::vector<const char*> required;
    std::vector<const char*> optional;
};

// The list is built once, on the first call, and lives until the program ends, so main can keep a
// pointer to the rule it picks.
const std::vector<RequestRule>& RequestRules() {
    static const std::vector<RequestRule> rules = {
        {"version", kNoType, "loads the library and names its log", {}, {}},
        {"whatsapp", 0, "WhatsApp iOS to iOS (chosen chats)", {"in", "out", "temp", "data-file"}, {"serial"}},
        {"whatsapp", 1, "WhatsApp iOS to Android", {"in", "out", "resource", "adb"}, {"serial"}},
        {"whatsapp", 2, "WhatsApp Android to iOS", {"in", "out"}, {"temp", "serial"}},
        {"whatsapp", 3, "WhatsApp Android to Android", {"in", "out"}, {"serial"}},
        {"whatsapp", 4, "WhatsApp iCloud to iOS (media listing)", {"in"}, {"serial"}},
        {"whatsapp-business", 1, "WhatsApp Business iOS to Android", {"in", "out", "resource", "adb"}, {"serial"}},
        {"whatsapp-business", 2, "WhatsApp Business Android to iOS", {"in", "out"}, {"temp", "serial"}},
        {"merge", 1, "merge a device backup into a converted Android store", {"backup", "out", "account", "resource"},
         {}},
        {"merge", 2, "merge an iPhone backup into a converted iOS store", {"backup", "out"}, {}},
        {"line", 0, "LINE JSON-selected write-back (iOS to iOS)", {"in", "out", "temp", "data-file"}, {}},
        {"line", 1, "LINE iOS to Android", {"in", "out", "temp"}, {}},
        {"line", 2, "LINE Android to iOS", {"in", "out", "temp"}, {}},
        {"sms", kNoType, "SMS conversations into an iOS backup", {"in", "out", "temp", "data-file"}, {}},
        {"match", kNoType, "check the WhatsApp account of an iOS backup", {"backup", "android-account"}, {}},
        {"update-line", kNoType, "rewrite a LINE attachment map after a restore",
         {"json-in", "json-out", "old-db", "new-db"}, {}},
    };
    return rules;
}

// An unknown name gives false as well, so main does not ask for a --type that could not be right.
bool RequestHasTypes(const std::string& request) {
    for (const RequestRule& rule : RequestRules())
        if (request == rule.request && rule.type != kNoType) return true;
    return false;
}

// Builds the list shown in refusals, for example "0 LINE JSON-selected write-back (iOS to iOS), 1
// LINE iOS to Android, 2 LINE Android to iOS" for line. Main calls it only for requests that have
// types.
std::string TypesOf(const std::string& request) {
    std::string types;
    for (const RequestRule& rule : RequestRules()) {
        if (request != rule.request) continue;
        if (!types.empty()) types += ", ";
        types += std::to_string(rule.type) + " " + rule.what;
    }
    return types;
}

// The flag and request lists come from the tables and follow any change there; the closing text is
// written by hand and has to be kept in step with the code.
void Usage(FILE* to) {
    std::fprintf(to, "usage: ferrywell_host --request NAME [--type N] [flags]\n\nflags:\n");
    for (const FlagInfo& flag : kFlags) {
        std::string left = std::string("--") + flag.name + (flag.value ? std::string(" ") + flag.value : "");
        // The longest left column, "--android-account NUMBER", has 24 characters and fits the
        // width of 26. A longer one would shift its meaning to the right, not be cut.
        std::fprintf(to, "  %-26s %s\n", left.c_str(), flag.meaning);
    }
    std::fprintf(to, "\nrequests (flags in [] may be left out; every other one is needed):\n");
    for (const RequestRule& rule : RequestRules()) {
        // The line grows to, for example, "whatsapp --type 2 --in --out [--temp] [--serial]".
        std::string line = std::string(rule.request);
        if (rule.type != kNoType) line += " --type " + std::to_string(rule.type);
        for (const char* flag : rule.required) line += std::string(" --") + flag;
        for (const char* flag : rule.optional) line += std::string(" [--") + flag + "]";
        std::fprintf(to, "  %s\n      %s\n", line.c_str(), rule.what);
    }
    std::fprintf(to,
                 "\nWith whatsapp or whatsapp-business --type 2, an --in that names a store file needs --temp.\n"
                 "\n"
                 "Progress goes to stderr, the request's output text (JSON) to stdout, and last, on stderr,\n"
                 "\"result: N (name)\" followed by the last failure the library logged for the request (and,\n"
                 "above it, the first, where that is another). The log is DIR/%s of --log\n"
                 "(default: the current folder); the library appends to it.\n"
                 "\n"
                 "Ctrl-C asks the running request to stop (it ends with result 1315 and removes what it\n"
                 "wrote, as far as the request's path does so). A second Ctrl-C ends the host at once\n"
                 "(status 130): the library gets no chance to clean up, so what a killed request leaves\n"
                 "stays: files under working names (NAME.partial and their logs) and folders it had made\n"
                 "in --out and --temp, which the next run of the request clears, and possibly a private\n"
                 "copy of a source store in the system's temporary folder as ferrywell-source-*. No file\n"
                 "under a final name is left part-written. The host itself leaves nothing behind.\n"
                 "\n"
                 "Exit status: 0 success; the result code modulo 256 (1 where that is 0) for a failure;\n"
                 "2 for a command line the host refuses; 130 after a second Ctrl-C.\n",
                 kLogFileName);
}

// Returns the status so that main can report and leave in one statement. Main uses it only before
// the library is loaded, so there is nothing to release.
int Refuse(const std::string& message) {
    std::fprintf(stderr, "ferrywell_host: %s\n(ferrywell_host --help lists the requests and their flags)\n",
                 message.c_str());
    return kUsageStatus;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// gives false.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A missing path gives false too, so main's --temp check for store files does not stop on it.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// --- Progress -----------------------------------------------------------------

// Whether a progress bar is on the terminal's last line, not yet ended.
bool g_barOpen = false;
// -1 lies outside the 0 to 100 a report can give, so the first report is drawn even at 0 percent.
int g_lastPercent = -1;

// Does nothing when no bar is open, so ShowProgress can end the line on the final report and main
// can call it again for a request that stopped before one.
void EndBarLine() {
    if (!g_barOpen) return;
    std::fputc('\n', stderr);
    g_barOpen = false;
}

// Not a full JSON parser: it finds the quoted key, then the next colon, and reads the number after
// it. With {"current": 30, "total": 120} the key "current" gives 30. A missing key or colon gives
// 0.
double JsonNumber(const char* text, uint32_t length, const char* key) {
    // The copy is bounded by length and ends in a null character, which atof needs.
    const std::string json(text, length);
    const size_t at = json.find(key);
    if (at == std::string::npos) return 0;
    const size_t colon = json.find(':', at);
    return colon == std::string::npos ? 0 : std::atof(json.c_str() + colon + 1);
}

// Draws the bar only when the whole percent changes, at the start and at the end.
int32_t ShowProgress(int32_t kind, const char* text, uint32_t length) {
    const double current = JsonNumber(text, length, "\"current\"");
    const double total = JsonNumber(text, length, "\"total\"");
    // The small addend keeps rounding error from costing a percent: 0.29 of 1 computes to
    // 28.999999999999996, which would be cut to 28 without it. A total of zero or less gives 0 and
    // avoids the division.
    int percent = total > 0 ? static_cast<int>(current * 100 / total + 1e-9) : 0;
    if (percent < 0) percent = 0;
    // With both limits applied, filled stays within 0 to 40. Otherwise one of the two string
    // lengths below could go negative and turn into a huge count.
    if (percent > 100) percent = 100;
    if (kind == 1 && percent == g_lastPercent) return 0;
    g_lastPercent = percent;
    // Rounds down: 37 percent gives 1480 / 100 = 14 marks and leaves 26 dots.
    const int filled = percent * 40 / 100;
    // The carriage return makes each report overwrite the previous one. No newline follows, which
    // is why the open line has to be remembered.
    std::fprintf(stderr, "\r[%s%s] %3d%% (%.0f/%.0f)", std::string(filled, '#').c_str(),
                 std::string(40 - filled, '.').c_str(), percent, current, total);
    // Has to be set before the call below, because EndBarLine ignores a bar that is not marked
    // open.
    g_barOpen = true;
    if (kind == 2) EndBarLine();
    std::fflush(stderr);
    return 0;
}

// The iCloud-to-iOS listing (RestoreWhatsApp type 4) arrives in batches of records;
// this host only tallies them.
struct ICloudTally {
    // The tally is global because the callback receives only the records and their count, with no
    // pointer to a caller's state.
    long long batches = 0;
    long long files = 0;
    long long folders = 0;
} g_icloud;

int32_t CountICloudRecords(const ICloudRecord* records, int32_t count) {
    // Counted even for an empty batch, so main can tell from this number alone whether the
    // callback was called.
    ++g_icloud.batches;
    // The conditional picks one of the two counters itself, not a copy, so the increment lands in
    // the tally.
    for (int32_t i = 0; i < count; ++i) ++(records[i].isFolder ? g_icloud.folders : g_icloud.files);
    return 0;
}

// --- Ctrl-C -------------------------------------------------------------------

std::atomic<int> g_interrupts{0};
// Set by main and polled by the stopper thread, hence atomic.
std::atomic<bool> g_done{false};

// The first Ctrl-C is passed on by the stopper thread; the second ends the host
// here, at once.
void OnInterrupt(int) {
    // fetch_add returns the count before the increment: the first signal sees 0 and returns, the
    // second sees 1 and goes on to end the process.
    if (g_interrupts.fetch_add(1) == 0) return;
    static const char kLine[] = "\nferrywell_host: interrupted again, ending now (status 130)\n";
    // A signal handler may use write and _exit but not stdio or exit, which could meet a lock or
    // state the interrupted code holds. The size leaves out the terminating null.
    const ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    ::_exit(kInterruptedStatus);
}

// Ends the process when the export is absent, so callers need no null check. T has to match the
// export's real signature, since neither the compiler nor dlsym can check it.
template <typename T>
T Symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        std::fprintf(stderr, "ferrywell_host: the library lacks the export %s\n", name);
        std::exit(kUsageStatus);
    }
    return reinterpret_cast<T>(address);
}

}  // namespace

int main(int argc, char** argv) {
    // Owns the flag values. The request block later points into these strings, so the map must
    // stay unchanged after parsing and outlive the call.
    std::map<std::string, std::string> flags;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) return Refuse("unexpected argument \"" + arg + "\"");
        const std::string name = arg.substr(2);
        const FlagInfo* info = FindFlag(name);
        if (!info) return Refuse("unknown flag " + arg);
        // A repeated flag is refused, so neither value silently wins.
        if (flags.count(name)) return Refuse("flag " + arg + " given twice");
        if (!info->value) {
            // The empty entry records that the flag was given; presence is tested by lookup, not
            // by content.
            flags[name] = std::string();
            continue;
        }
        if (i + 1 >= argc) return Refuse("flag " + arg + " needs a value (" + info->value + ")");
        // Takes the next argument as it stands, even one that starts with dashes, and moves past
        // it.
        flags[name] = argv[++i];
    }
    // nullptr means the flag was not given, which is also what an omitted folder becomes in the
    // request block.
    auto flag = [&](const char* name) -> const char* {
        auto it = flags.find(name);
        return it == flags.end() ? nullptr : it->second.c_str();
    };
    // Reached only after the whole command line has been parsed, so an unknown or repeated flag
    // beside --help is still refused.
    if (flag("help")) {
        Usage(stdout);
        return 0;
    }
    if (!flag("request")) return Refuse("missing flag --request");
    const std::string name = flag("request");

    int type = kNoType;
    if (RequestHasTypes(name)) {
        if (!flag("type")) return Refuse("missing flag --type (" + name + ": " + TypesOf(name) + ")");
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an older error would otherwise
        // look like one.
        errno = 0;
        const long value = std::strtol(flag("type"), &end, 10);
        // Refuses text without digits, trailing characters as in "2x", and overflow. The upper
        // limit also makes the conversion to int below lossless.
        if (end == flag("type") || *end != '\0' || errno != 0 || value < 0 || value > 1000)
            return Refuse(std::string("--type ") + flag("type") + " is not a type number");
        type = static_cast<int>(value);
    } else if (flag("type")) {
        return Refuse("request " + name + " takes no --type");
    }
    // A request without types still has kNoType here and so matches its single row.
    const RequestRule* rule = nullptr;
    for (const RequestRule& candidate : RequestRules())
        if (name == candidate.request && type == candidate.type) rule = &candidate;
    if (!rule) {
        // Tells the two failures apart: an unknown name, or a known one with a wrong type, such as
        // merge with --type 0, which is answered with its types 1 and 2.
        bool known = false;
        for (const RequestRule& candidate : RequestRules()) known = known || name == candidate.request;
        if (!known) return Refuse("unknown request \"" + name + "\"");
        return Refuse(name + " has no type " + std::to_string(type) + " (types: " + TypesOf(name) + ")");
    }
    const std::string requestName = rule->type == kNoType ? name : name + " --type " + std::to_string(type);
    for (const char* needed : rule->required)
        if (!flag(needed)) return Refuse(requestName + " needs --" + needed);
    for (const auto& given : flags) {
        // A flag passes if it is common or in either list of the rule; --in with match, for
        // example, is refused, not ignored.
        bool read = kCommonFlags.count(given.first) > 0;
        for (const char* f : rule->required) read = read || given.first == f;
        for (const char* f : rule->optional) read = read || given.first == f;
        if (!read) return Refuse(requestName + " does not read --" + given.first);
    }
    // The rules for type 2 require --in and that was checked above, so the lookup cannot hand a
    // null pointer to the string parameter.
    if ((name == "whatsapp" || name == "whatsapp-business") && type == 2 && IsRegularFile(flag("in")) &&
        !flag("temp"))
        return Refuse(requestName + " with --in naming a store file needs --temp, where it is placed");

    const std::string logFolder = flag("log") ? flag("log") : ".";
    if (!IsFolder(logFolder)) return Refuse("--log " + logFolder + ": no such folder");
    // Creating a file in a folder takes both write and search permission.
    if (::access(logFolder.c_str(), W_OK | X_OK) != 0) return Refuse("--log " + logFolder + ": cannot write there");
    const std::string logPath = logFolder + "/" + kLogFileName;

    // Declared at this level because the request block borrows its characters until the call has
    // ended.
    std::string requestText;
    if (flag("data-file")) {
        std::ifstream in(flag("data-file"), std::ios::binary);
        if (!in) return Refuse(std::string("--data-file ") + flag("data-file") + ": cannot read it");
        std::stringstream buffer;
        buffer << in.rdbuf();
        requestText = buffer.str();
        if (requestText.empty()) return Refuse(std::string("--data-file ") + flag("data-file") + " is empty");
        // 0x7fffffff is the largest value data_len can hold; a longer text would not survive the
        // cast to int32_t.
        if (requestText.size() > 0x7fffffffu) return Refuse(std::string("--data-file ") + flag("data-file") +
                                                            " is larger than a request text can be");
    }

    const char* libraryPath = flag("lib") ? flag("lib") : FERRYWELL_DEFAULT_LIBRARY;
    // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not
    // in the middle of a request. RTLD_LOCAL keeps its symbols out of later lookups by other
    // libraries; dlsym on the handle still finds them.
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "ferrywell_host: cannot load %s: %s\n", libraryPath, dlerror());
        return kUsageStatus;
    }
    auto initRestoreData = Symbol<void (*)(const char*, const char*)>(library, "InitRestoreData");
    auto freeRestoreData = Symbol<void (*)(RestoreParam*)>(library, "FreeRestoreData");
    auto stopRestoreData = Symbol<void (*)()>(library, "StopRestoreData");

    initRestoreData(logFolder.c_str(), "ferrywell_host");
    // Only what this request writes to the log counts for its reason.
    const long long logOffset = ResultLine::FileSize(logPath);

    // Zeroing the block leaves out_data null and out_len 0, so a request that sets no output
    // prints none.
    RestoreParam request{};
    request.type = type == kNoType ? 0 : type;
    request.resource_folder = flag("resource");
    request.backup_folder = flag("backup");
    request.in_folder = flag("in");
    request.out_folder = flag("out");
    request.temp_folder = flag("temp");
    request.adb_folder = flag("adb");
    request.serial = flag("serial");
    request.account = flag("account");
    if (flag("data-file")) {
        request.data = requestText.c_str();
        request.data_len = static_cast<int32_t>(requestText.size());
    }
    request.progress = &ShowProgress;
    request.icloud_sink = &CountICloudRecords;

    // Every export is looked up before the request starts, so that nothing ends
    // the host while the stopper thread runs.
    std::function<uint32_t()> call = [] { return 0u; };
    // These five share one signature and differ only in the export's name. A name added here needs
    // an entry in kExports too, or at() throws.
    if (name == "whatsapp" || name == "whatsapp-business" || name == "merge" || name == "line" || name == "sms") {
        static const std::map<std::string, const char*> kExports = {{"whatsapp", "RestoreWhatsApp"},
                                                                    {"whatsapp-business", "RestoreWhatsAppBusiness"},
                                                                    {"merge", "MergeDatabase"},
                                                                    {"line", "RestoreLine"},
                                                                    {"sms", "RestoreSms"}};
        auto run = Symbol<uint32_t (*)(RestoreParam*)>(library, kExports.at(name));
        // Captures the block by reference, because main reads the output fields from that same
        // block afterwards.
        call = [run, &request] { return run(&request); };
    } else if (name == "match") {
        auto run = Symbol<uint32_t (*)(RestoreParam*, const char*)>(library, "MatchAccount");
        call = [run, &request, &flag] { return run(&request, flag("android-account")); };
    } else if (name == "update-line") {
        auto run = Symbol<uint32_t (*)(const char*, const char*, const char*, const char*)>(
            library, "UpdateLineAttachmentJson");
        call = [run, &flag] { return run(flag("json-in"), flag("json-out"), flag("old-db"), flag("new-db")); };
    } else {
        // Only version gets here. It keeps the default call, which returns 0, so the host ends
        // with success once the library has loaded.
        std::printf("lib_ferrywell loaded from %s; log in %s\n", libraryPath, logPath.c_str());
    }

    // Ctrl-C asks the running request to stop, from a second thread as a host does.
    struct sigaction action {};
    // The flags stay zero, so the handler remains installed after the first signal, which the
    // second Ctrl-C depends on.
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // The main thread is busy inside the library during a request, so another thread has to pass
    // the stop on. The signal handler only counts, as a call into the library from there could
    // interrupt it at any point.
    std::thread stopper([&] {
        bool asked = false;
        while (!g_done) {
            // The asked flag limits this to one stop request, however many times the loop comes
            // round.
            if (!asked && g_interrupts.load() > 0) {
                asked = true;
                const char line[] = "\nferrywell_host: stop asked; Ctrl-C again ends the host at once\n";
                const ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
                (void)ignored;
                stopRestoreData();
            }
            // A Ctrl-C is noticed after about 50 ms at most, and the end of the request adds a
            // similar wait to the join.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const uint32_t result = call();

    // Has to come before the join, or the thread would loop forever. The join in turn has to come
    // before dlclose, since the thread may still be inside stopRestoreData.
    g_done = true;
    stopper.join();
    // Closes a bar left open by a request that failed or was stopped, so the following text starts
    // on a new line.
    EndBarLine();
    if (request.out_data && request.out_len > 0) {
        // Written by length, so the text needs no terminating null. This has to happen before
        // freeRestoreData is given the block.
        std::fwrite(request.out_data, 1, static_cast<size_t>(request.out_len), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    freeRestoreData(&request);
    if (g_icloud.batches > 0) {
        std::fprintf(stderr, "icloud records: %lld files, %lld folders in %lld batches\n", g_icloud.files,
                     g_icloud.folders, g_icloud.batches);
    }
    ResultLine::Print(stderr, result, logPath, logOffset);
    // Comes after the last call through a pointer from dlsym; those pointers are invalid once the
    // library is unloaded.
    dlclose(library);
    // An exit status keeps only eight bits: 1315 becomes 35. A failure such as 512 would become 0
    // and look like success, so it is turned into 1.
    return static_cast<int>(result > 255 ? (result % 256 == 0 ? 1 : result % 256) : result);
}
