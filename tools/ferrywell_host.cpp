// A small command-line host: loads lib_ferrywell.so the way a host application
// does, fills one request block from flags, shows progress on stderr, prints the
// output text on stdout, releases it and exits with the result code.
#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "lib_ferrywell.h"

#ifndef FERRYWELL_DEFAULT_LIBRARY
#define FERRYWELL_DEFAULT_LIBRARY "./lib_ferrywell.so"
#endif

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_done{false};

void OnInterrupt(int) { g_interrupted = true; }

int32_t ShowProgress(int32_t kind, const char* text, uint32_t length) {
    std::string json(text, length);
    double current = 0, total = 0;
    auto number = [&](const char* key) {
        auto at = json.find(key);
        return at == std::string::npos ? 0.0 : std::atof(json.c_str() + json.find(':', at) + 1);
    };
    current = number("\"current\"");
    total = number("\"total\"");
    double ratio = total > 0 ? current / total : 0;
    int filled = static_cast<int>(ratio * 40 + 0.5);
    if (filled > 40) filled = 40;
    if (filled < 0) filled = 0;
    std::fprintf(stderr, "\r[%s%s] %6.1f%% (%.0f/%.0f)%s", std::string(filled, '#').c_str(),
                 std::string(40 - filled, '.').c_str(), ratio * 100, current, total, kind == 2 ? "\n" : "");
    std::fflush(stderr);
    return 0;
}

// The iCloud-to-iOS listing (RestoreWhatsApp type 4) arrives in batches of records;
// this host only tallies them.
struct ICloudTally {
    long long batches = 0;
    long long files = 0;
    long long folders = 0;
} g_icloud;

int32_t CountICloudRecords(const ICloudRecord* records, int32_t count) {
    ++g_icloud.batches;
    for (int32_t i = 0; i < count; ++i) ++(records[i].isFolder ? g_icloud.folders : g_icloud.files);
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: ferrywell_host [--lib PATH] [--log DIR] --request NAME [options]\n"
                 "  NAME: version | whatsapp | whatsapp-business | merge | line | sms | match | update-line\n"
                 "  --type N --in DIR --out DIR --temp DIR --resource DIR --backup DIR --adb DIR\n"
                 "  --serial TEXT --account TEXT --data-file FILE (request text)\n"
                 "  --android-account TEXT (match)  --json-in/--json-out/--old-db/--new-db (update-line)\n");
}

template <typename T>
T Symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<T>(address);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> flags;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
            Usage();
            return 2;
        }
        flags[arg.substr(2)] = argv[++i];
    }
    auto flag = [&](const char* name) -> const char* {
        auto it = flags.find(name);
        return it == flags.end() ? nullptr : it->second.c_str();
    };
    if (!flag("request")) {
        Usage();
        return 2;
    }

    const char* libraryPath = flag("lib") ? flag("lib") : FERRYWELL_DEFAULT_LIBRARY;
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", libraryPath, dlerror());
        return 2;
    }
    auto initRestoreData = Symbol<void (*)(const char*, const char*)>(library, "InitRestoreData");
    auto freeRestoreData = Symbol<void (*)(RestoreParam*)>(library, "FreeRestoreData");
    auto stopRestoreData = Symbol<void (*)()>(library, "StopRestoreData");

    std::string logFolder = flag("log") ? flag("log") : ".";
    initRestoreData(logFolder.c_str(), "ferrywell_host");

    std::string requestText;
    if (flag("data-file")) {
        std::ifstream in(flag("data-file"), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", flag("data-file"));
            return 2;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        requestText = buffer.str();
    }

    RestoreParam request{};
    request.type = flag("type") ? std::atoi(flag("type")) : 0;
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

    // Ctrl-C asks the running request to stop, from a second thread as a host does.
    std::signal(SIGINT, OnInterrupt);
    std::thread stopper([&] {
        while (!g_done) {
            if (g_interrupted.exchange(false)) stopRestoreData();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::string name = flag("request");
    uint32_t result = 0;
    if (name == "version") {
        std::printf("lib_ferrywell loaded from %s; log in %s/TidewellData.log\n", libraryPath, logFolder.c_str());
    } else if (name == "whatsapp") {
        result = Symbol<uint32_t (*)(RestoreParam*)>(library, "RestoreWhatsApp")(&request);
    } else if (name == "whatsapp-business") {
        result = Symbol<uint32_t (*)(RestoreParam*)>(library, "RestoreWhatsAppBusiness")(&request);
    } else if (name == "merge") {
        result = Symbol<uint32_t (*)(RestoreParam*)>(library, "MergeDatabase")(&request);
    } else if (name == "line") {
        result = Symbol<uint32_t (*)(RestoreParam*)>(library, "RestoreLine")(&request);
    } else if (name == "sms") {
        result = Symbol<uint32_t (*)(RestoreParam*)>(library, "RestoreSms")(&request);
    } else if (name == "match") {
        result = Symbol<uint32_t (*)(RestoreParam*, const char*)>(library, "MatchAccount")(
            &request, flag("android-account"));
    } else if (name == "update-line") {
        result = Symbol<uint32_t (*)(const char*, const char*, const char*, const char*)>(
            library, "UpdateLineAttachmentJson")(flag("json-in"), flag("json-out"), flag("old-db"), flag("new-db"));
    } else {
        Usage();
        result = 2;
    }

    g_done = true;
    stopper.join();
    if (request.out_data && request.out_len > 0) {
        std::fwrite(request.out_data, 1, static_cast<size_t>(request.out_len), stdout);
        std::fputc('\n', stdout);
    }
    freeRestoreData(&request);
    if (g_icloud.batches > 0) {
        std::fprintf(stderr, "icloud records: %lld files, %lld folders in %lld batches\n", g_icloud.files,
                     g_icloud.folders, g_icloud.batches);
    }
    std::fprintf(stderr, "result: %u\n", result);
    dlclose(library);
    return static_cast<int>(result > 255 ? (result % 256 == 0 ? 1 : result % 256) : result);
}
