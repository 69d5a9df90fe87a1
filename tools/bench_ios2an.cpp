// Benchmark of the WhatsApp iOS-to-Android conversion, run by hand:
//
//   build/bench_ios2an [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only conversion|floor]
//
// It generates a flat iOS backup whose ChatStorage.sqlite holds N messages over
// C chats (every tenth chat a group whose messages name their sender, every K-th
// message an image with a media item and a Manifest.db row), converts it with
// the iOS-to-Android driver, and measures, on the same machine in the same run,
// a floor: the conversion's own msgstore.db written again the plainest way
// (BenchRunner.h). Each measurement runs in a child process of its own, so its
// peak memory is its own. Unless --no-small is given, both are also measured
// at N/5, to show that memory does not grow with N beyond the batch. --keep keeps the
// generated backups in the work folder and reuses them on the next run, and
// keeps the converted output ("out-N") for a look or a comparison.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/whatsapp/RestoreiOS2AnWhatsapp.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::AddIosMediaItem;
using BenchRunner::ChatJid;
using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::IsGroupChat;
using BenchRunner::kGroupMembers;
using BenchRunner::kIosMediaItemInsert;
using BenchRunner::kManifestFileInsert;
using BenchRunner::Options;
using BenchRunner::Prepare;
using BenchRunner::Step;
using BenchRunner::WriteIosChats;

// A flat backup: ChatStorage.sqlite under its file id, as the app writes it,
// and a Manifest.db that names it and every media file.
void Generate(const fs::path& backup, const Options& o) {
    fs::remove_all(backup);
    fs::create_directories(backup);
    sqlite3* db = nullptr;
    Check(sqlite3_open((backup / kWhatsappChatStorageFileId).c_str(), &db), db, "open store");
    for (const std::string& sql : WhatsappIosSchema::ChatStorageStatements()) Exec(db, sql);
    sqlite3* manifest = nullptr;
    Check(sqlite3_open((backup / kManifestDbName).c_str(), &manifest), manifest, "open manifest");
    Exec(manifest, "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
    Exec(manifest, "CREATE INDEX FilesRelativePathIdx ON Files(relativePath)");
    Exec(manifest, "BEGIN");
    sqlite3_stmt* file = Prepare(manifest, kManifestFileInsert);
    sqlite3_bind_text(file, 1, kWhatsappChatStorageFileId, -1, SQLITE_STATIC);
    sqlite3_bind_text(file, 2, kWhatsappSharedDomain, -1, SQLITE_STATIC);
    sqlite3_bind_text(file, 3, "ChatStorage.sqlite", -1, SQLITE_STATIC);
    Step(file, manifest, "manifest row");

    Exec(db, "BEGIN");
    WriteIosChats(db, o.chats, ChatJid, kGroupMembers, kGroupMembers, false);

    sqlite3_stmt* message = Prepare(db,
                                    "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, "
                                    "ZMESSAGESTATUS, ZMESSAGETYPE, ZGROUPEVENTTYPE, ZMESSAGEDATE, ZSTANZAID, ZTEXT, "
                                    "ZTOJID, ZFROMJID, ZGROUPMEMBER, ZMEDIAITEM, ZSORT) "
                                    "VALUES (?, 9, 1, ?, ?, 8, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* media = Prepare(db, kIosMediaItemInsert);
    int64_t mediaKey = 0;
    for (int64_t m = 1; m <= o.messages; ++m) {
        const int64_t chat = 1 + (m % o.chats);
        const std::string jid = ChatJid(chat);
        const bool group = IsGroupChat(chat);
        const bool own = (m & 1) != 0;
        const bool withMedia = o.mediaEvery > 0 && m % o.mediaEvery == 0;
        const std::string key = "BENCH" + std::to_string(m);
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, chat);
        sqlite3_bind_int(message, 3, own ? 1 : 0);
        sqlite3_bind_int(message, 4, withMedia ? 1 : 0);
        sqlite3_bind_int(message, 5, own ? 0 : 2);
        sqlite3_bind_double(message, 6, 600000000.0 + static_cast<double>(m));
        sqlite3_bind_text(message, 7, key.c_str(), -1, SQLITE_TRANSIENT);
        if (withMedia)
            sqlite3_bind_null(message, 8);
        else
            sqlite3_bind_text(message, 8, text.c_str(), -1, SQLITE_TRANSIENT);
        if (own) {
            sqlite3_bind_text(message, 9, jid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(message, 10);
        } else {
            sqlite3_bind_null(message, 9);
            sqlite3_bind_text(message, 10, jid.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (group && !own)
            sqlite3_bind_int64(message, 11, chat * kGroupMembers + m % kGroupMembers);
        else
            sqlite3_bind_null(message, 11);
        if (withMedia)
            sqlite3_bind_int64(message, 12, ++mediaKey);
        else
            sqlite3_bind_null(message, 12);
        sqlite3_bind_int64(message, 13, m);
        Step(message, db, "message row");
        if (!withMedia) continue;
        AddIosMediaItem(db, media, manifest, file, mediaKey, m, "Media/" + jid + "/a/b/" + std::to_string(m) + ".jpg");
    }
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    sqlite3_finalize(file);
    Exec(db, "COMMIT");
    Exec(manifest, "COMMIT");
    sqlite3_close(db);
    sqlite3_close(manifest);
}

bool Convert(const fs::path& backup, const fs::path& out, const Options& o) {
    // The templates are read by the driver whatever they hold.
    const fs::path resources = o.work / "resources";
    fs::create_directories(resources);
    WhatsappiOS2An::RestoreiOS2AnWhatsapp driver(backup.string(), out.string(), resources.string(), nullptr);
    return BenchRunner::RunDriver(driver);
}

// The floor's store: made from the conversion's own statement list (its
// unique indexes with the tables, kept up row by row as the conversion keeps
// them), its rows under the conversion's settings, the app's other indexes
// built once they are in, and put back into WAL mode, as the conversion does.
std::vector<BenchRunner::FloorStore> FloorStores(const Options&) {
    BenchRunner::FloorStore store;
    store.file = kMsgstoreDbName;
    store.open = [](SQLite3Wrapper& db, const Options&) {
        if (TargetStoreLoad::Create(db, db.path, WhatsappAndroidSchema::Statements(), "floor") != 0) return false;
        TargetStoreLoad::BeginRows(db, "floor");
        return true;
    };
    store.afterCommit = [](SQLite3Wrapper& db, const Options&) {
        return TargetStoreLoad::CreateIndexes(db, WhatsappAndroidSchema::IndexesAfterRowsFor(false), "floor") == 0 &&
               TargetStoreLoad::EndRows(db, "floor") == 0;
    };
    return {store};
}

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_ios2an";
    steps.sourcePrefix = "backup-";
    steps.sourceStore = [](const fs::path& backup) { return backup / kWhatsappChatStorageFileId; };
    steps.generate = Generate;
    steps.floorStores = FloorStores;
    steps.convert = Convert;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kMsgstoreDbName, "SELECT count(*) FROM message");
    };
    return BenchRunner::Main(argc, argv, steps);
}
