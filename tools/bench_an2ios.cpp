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
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/whatsapp/RestoreAn2iOSWhatsapp.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::Options;

// An Android store of the newer schema, as the app writes it.
void Generate(const fs::path& path, const Options& o) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open source");
    for (const std::string& sql : WhatsappAndroidSchema::Statements()) Exec(db, sql);
    Exec(db, "BEGIN");
    sqlite3_stmt* jid = nullptr;
    sqlite3_stmt* chat = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO jid (_id, user, server, type, raw_string) VALUES (?, ?, ?, 0, ?)", -1,
                             &jid, nullptr), db, "jid");
    Check(sqlite3_prepare_v2(db, "INSERT INTO chat (_id, jid_row_id, subject, sort_timestamp) VALUES (?, ?, ?, ?)",
                             -1, &chat, nullptr), db, "chat");
    for (int64_t c = 1; c <= o.chats; ++c) {
        const std::string user = std::to_string(4915100000000LL + c);
        const std::string raw = user + "@s.whatsapp.net";
        sqlite3_bind_int64(jid, 1, c);
        sqlite3_bind_text(jid, 2, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(jid, 3, "s.whatsapp.net", -1, SQLITE_STATIC);
        sqlite3_bind_text(jid, 4, raw.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(jid), db, "jid row");
        sqlite3_reset(jid);
        const std::string subject = "Chat " + std::to_string(c);
        sqlite3_bind_int64(chat, 1, c);
        sqlite3_bind_int64(chat, 2, c);
        sqlite3_bind_text(chat, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(chat, 4, 1600000000000LL + c);
        Check(sqlite3_step(chat), db, "chat row");
        sqlite3_reset(chat);
    }
    sqlite3_finalize(jid);
    sqlite3_finalize(chat);

    sqlite3_stmt* message = nullptr;
    sqlite3_stmt* media = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO message (_id, chat_row_id, from_me, key_id, status, timestamp, "
                             "received_timestamp, message_type, text_data, starred) VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, 0)",
                             -1, &message, nullptr), db, "message");
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_length, "
                             "mime_type, media_duration) VALUES (?, ?, ?, ?, 'image/jpeg', 0)",
                             -1, &media, nullptr), db, "message_media");
    for (int64_t m = 1; m <= o.messages; ++m) {
        const int64_t chatId = 1 + (m % o.chats);
        const bool withMedia = o.mediaEvery > 0 && m % o.mediaEvery == 0;
        const std::string key = "BENCH" + std::to_string(m);
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        const int64_t time = 1600000000000LL + m * 1000;
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, chatId);
        sqlite3_bind_int(message, 3, static_cast<int>(m & 1));
        sqlite3_bind_text(message, 4, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 5, time);
        sqlite3_bind_int64(message, 6, time);
        sqlite3_bind_int(message, 7, withMedia ? 1 : 0);
        if (withMedia)
            sqlite3_bind_null(message, 8);
        else
            sqlite3_bind_text(message, 8, text.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(message), db, "message row");
        sqlite3_reset(message);
        if (withMedia) {
            const std::string file = "Media/WhatsApp Images/IMG-" + std::to_string(m) + ".jpg";
            sqlite3_bind_int64(media, 1, m);
            sqlite3_bind_int64(media, 2, chatId);
            sqlite3_bind_text(media, 3, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(media, 4, 100000 + m);
            Check(sqlite3_step(media), db, "media row");
            sqlite3_reset(media);
        }
    }
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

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
    steps.generate = [](const fs::path& source, const Options& o) { Generate(SourceStore(source), o); };
    steps.floorStores = FloorStores;
    steps.convert = Convert;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kWhatsappChatStorageFileId, "SELECT count(*) FROM ZWAMESSAGE");
    };
    return BenchRunner::Main(argc, argv, steps);
}
