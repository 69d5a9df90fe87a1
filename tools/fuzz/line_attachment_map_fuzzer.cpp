// libFuzzer target for the LINE attachment map updater (UpdateLineAttachmentJson):
// the map's text as the host hands it back, and the two naver_line stores it is
// re-keyed against. An input is either the map alone, read against two small
// stores the target makes once, or the map, the converted store and the
// restored store, each after a line "--store--": then the stores are whatever
// the fuzzer makes of them (the seeds hold stores of 512-byte pages). Nothing
// may crash, leak or read out of bounds; a success leaves a map that parses, a
// failure leaves none, and neither the map nor a store is ever changed.
#include <json/json.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "common/JsonHelpers.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/line/LineAttachmentUpdater.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSeparator = "\n--store--\n";

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The converted store: ids 5, 17, 23 (without a server id), 40; the restored
// one holds the same messages 1000 ids further on, "s40" under its own id.
std::string MakeStore(const fs::path& path, const char* rows) {
    SQLite3Wrapper db(path.string());
    db.Open();
    db.ExecList({"PRAGMA page_size = 512",
                 "CREATE TABLE chat_history (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id TEXT, chat_id TEXT)",
                 std::string("INSERT INTO chat_history VALUES ") + rows});
    db.Close();
    return ReadBytes(path);
}

struct Workspace {
    fs::path dir;
    std::string oldStore, newStore;
    Workspace() {
        char pattern[] = "/tmp/ferrywell-fuzz-line-map-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        fs::create_directories(dir / "old");
        fs::create_directories(dir / "new");
        oldStore =
            MakeStore(dir / "made-old", "(5, 's5', 'u1'), (17, 's17', 'u1'), (23, NULL, 'u1'), (40, 's40', 'u1')");
        newStore = MakeStore(dir / "made-new", "(1005, 's5', 'u1'), (1017, 's17', 'u1'), (40, 's40', 'u1')");
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& Work() {
    static Workspace work;
    return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& work = Work();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string map = input, oldStore = work.oldStore, newStore = work.newStore;
    const size_t first = input.find(kSeparator);
    if (first != std::string::npos) {
        const size_t from = first + std::char_traits<char>::length(kSeparator);
        const size_t second = input.find(kSeparator, from);
        if (second == std::string::npos) return 0;
        map = input.substr(0, first);
        oldStore = input.substr(from, second - from);
        newStore = input.substr(second + std::char_traits<char>::length(kSeparator));
    }
    const fs::path in = work.dir / "map.json", out = work.dir / "out.json";
    const fs::path oldPath = work.dir / "old" / "naver_line", newPath = work.dir / "new" / "naver_line";
    WriteBytes(in, map);
    WriteBytes(oldPath, oldStore);
    WriteBytes(newPath, newStore);
    std::error_code ec;
    fs::remove(out, ec);

    uint32_t result = 0;
    {
        LineAttachmentUpdater updater(in.string(), out.string(), oldPath.string(), newPath.string());
        result = updater.Init();
        if (result == 0) result = updater.Update();
    }
    if (ReadBytes(in) != map || ReadBytes(oldPath) != oldStore || ReadBytes(newPath) != newStore) __builtin_trap();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (fs::exists(oldPath.string() + suffix, ec) || fs::exists(newPath.string() + suffix, ec)) __builtin_trap();
    }
    if (result != 0) {
        if (fs::exists(out, ec)) __builtin_trap();
        return 0;
    }
    Json::Value written;
    std::string errors;
    if (!LoadJsonFromFile(out.string(), &written, &errors)) __builtin_trap();
    return 0;
}
