// Benchmark of the WhatsApp Android-to-iOS conversion, run by hand:
//
//   build/bench_an2ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only conversion|floor]
//
// It generates an Android msgstore.db of N messages over C chats (every K-th
// message with a media row), converts it with the Android-to-iOS driver, and
// measures, on the same machine in the same run, a floor: the conversion's own
// output store written again the plainest way (BenchRunner.h). Each
// measurement runs in a child process of its own, so its peak memory is its
// own. Unless --no-small is given, both are also measured at N/5, to show that
// memory does not grow with N beyond the batch. Conversion and floor run R
// times each, in turn (default 3); every pair's ratio is printed, and their
// median. --keep keeps the generated stores in the work folder, reuses them on
// the next run and keeps the converted output; --only measures the conversion
// or the floor alone (for a profiler).
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::Options;

bool Convert(const fs::path& source, const fs::path& out, const Options&) {
    WhatsappAn2iOS::RestoreAn2iOSWhatsapp driver(source.string(), out.string(), nullptr);
    return BenchRunner::RunDriver(driver);
}

// The floor's store: made from the conversion's own statement list, its rows
// under the conversion's settings, its indexes built once they are in, and put
// back into WAL mode, as the conversion does.
std::vector<BenchRunner::FloorStore> FloorStores(const Options&) {
    BenchRunner::FloorStore store;
    store.file = kWhatsappChatStorageFileId;
    store.open = [](SQLite3Wrapper& db, const Options&) {
        if (TargetStoreLoad::Create(db, db.path, WhatsappIosSchema::ChatStorageStatements(), "floor") != 0) return false;
        TargetStoreLoad::BeginRows(db, "floor");
        return true;
    };
    store.afterCommit = [](SQLite3Wrapper& db, const Options&) {
        return TargetStoreLoad::CreateIndexes(db, WhatsappIosSchema::ChatStorageIndexStatements(), "floor") == 0 &&
               TargetStoreLoad::EndRows(db, "floor") == 0;
    };
    return {store};
}

fs::path SourceStore(const fs::path& source) { return source / "apps" / "com.whatsapp" / "db" / "msgstore.db"; }

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_an2ios";
    steps.sourcePrefix = "src-";
    steps.sourceStore = SourceStore;
    steps.generate = [](const fs::path& source, const Options& o) {
        BenchRunner::WriteAndroidStore(SourceStore(source), o.messages, o.chats, o.mediaEvery);
    };
    steps.floorStores = FloorStores;
    steps.convert = Convert;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kWhatsappChatStorageFileId, "SELECT count(*) FROM ZWAMESSAGE");
    };
    return BenchRunner::Main(argc, argv, steps);
}
