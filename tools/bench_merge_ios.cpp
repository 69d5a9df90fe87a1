// Benchmark of the WhatsApp merge into an iOS store, run by hand:
//
//   build/bench_merge_ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only merge|floor]
//
// It generates a converted store (with the app's indexes, as the
// Android-to-iOS conversion writes it) of N messages over C chats, and an iOS backup whose store holds
// another N messages over C chats, half of them with the JIDs of the converted
// store's chats; in those chats every tenth backup message is one the
// converted store holds already, and half of the backup's messages are older
// than every converted one, so the merged chats interleave. Every tenth chat
// is a group with members, every K-th backup message has a media item and a
// Manifest.db row. It merges the backup into a fresh copy of the converted
// store (MergeControlToIOS, as MergeDatabase type 2 runs it) and measures, on
// the same machine in the same run, a floor: what the merge added to and
// changed in its copy, written into another fresh copy the plainest way
// (BenchRunner.h). The copies are made before each measurement starts. Unless
// --no-small is given, both are also measured at N/5.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/merge/MergeControlToIOS.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::AddIosMediaItem;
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

constexpr double kTransferStart = 600000000.0;  // Core Data seconds

// Chats up to half of C have the same JID in both stores.
bool IsShared(int64_t chat, const Options& o) { return chat <= o.chats / 2; }

std::string ChatJid(int64_t chat, bool backup, const Options& o) {
    const int64_t number = backup && !IsShared(chat, o) ? 4916000000000LL + chat : 4915100000000LL + chat;
    return IsGroupChat(chat) ? "120363" + std::to_string(100000000000LL + number % 100000000LL) + "@g.us"
                             : std::to_string(number) + "@s.whatsapp.net";
}

int64_t ChatOf(int64_t message, const Options& o) { return 1 + message % o.chats; }

// A backup message that the converted store holds already (same chat, same
// direction, same id).
bool IsRepeated(int64_t message, const Options& o) { return message % 10 == 0 && IsShared(ChatOf(message, o), o); }

fs::path TransferStore(const fs::path& source) { return source / "transfer" / kWhatsappChatStorageFileId; }
fs::path BackupFolder(const fs::path& source) { return source / "backup"; }

// One store of the app's tables: chats, groups with their members, N
// messages (every K-th of the backup's with a media item), keys and chats'
// last messages as the app leaves them.
void WriteStore(sqlite3* db, bool backup, const Options& o, sqlite3* manifest) {
    for (const std::string& sql : WhatsappIosSchema::ChatStorageStatements()) Exec(db, sql);
    Exec(db, "BEGIN");
    // The backup's groups have one member more than the converted ones.
    WriteIosChats(
        db, o.chats, [&](int64_t chat) { return ChatJid(chat, backup, o); }, kGroupMembers + (backup ? 1 : 0),
        kGroupMembers + 1, true);

    sqlite3_stmt* message = Prepare(db,
                                    "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, "
                                    "ZMESSAGESTATUS, ZMESSAGETYPE, ZGROUPEVENTTYPE, ZMESSAGEDATE, ZSTANZAID, ZTEXT, "
                                    "ZTOJID, ZFROMJID, ZGROUPMEMBER, ZMEDIAITEM, ZSORT, ZLASTSESSION) "
                                    "VALUES (?, 9, 1, ?, ?, 8, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* media = Prepare(db, kIosMediaItemInsert);
    sqlite3_stmt* file = manifest ? Prepare(manifest, kManifestFileInsert) : nullptr;
    int64_t mediaKey = 0;
    for (int64_t m = 1; m <= o.messages; ++m) {
        const int64_t chat = ChatOf(m, o);
        const std::string jid = ChatJid(chat, backup, o);
        const bool own = (m & 1) != 0;
        const bool withMedia = backup && o.mediaEvery > 0 && m % o.mediaEvery == 5 % o.mediaEvery;
        const std::string key = (backup && !IsRepeated(m, o) ? "B" : "T") + std::to_string(m);
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        // Half of the backup's messages are older than every converted one.
        const double date = backup ? kTransferStart - static_cast<double>(o.messages / 2) + static_cast<double>(m)
                                   : kTransferStart + static_cast<double>(m);
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, chat);
        sqlite3_bind_int(message, 3, own ? 1 : 0);
        sqlite3_bind_int(message, 4, withMedia ? 1 : 0);
        sqlite3_bind_double(message, 5, IsRepeated(m, o) ? kTransferStart + static_cast<double>(m) : date);
        sqlite3_bind_text(message, 6, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(message, 7, text.c_str(), -1, SQLITE_TRANSIENT);
        if (own) {
            sqlite3_bind_text(message, 8, jid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(message, 9);
        } else {
            sqlite3_bind_null(message, 8);
            sqlite3_bind_text(message, 9, jid.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (IsGroupChat(chat) && !own)
            sqlite3_bind_int64(message, 10, chat * (kGroupMembers + 1) + m % kGroupMembers);
        else
            sqlite3_bind_null(message, 10);
        if (withMedia)
            sqlite3_bind_int64(message, 11, ++mediaKey);
        else
            sqlite3_bind_null(message, 11);
        sqlite3_bind_int64(message, 12, (m - 1) / o.chats + 1);
        if (m > o.messages - o.chats)
            sqlite3_bind_int64(message, 13, chat);
        else
            sqlite3_bind_null(message, 13);
        Step(message, db, "message row");
        if (!withMedia) continue;
        AddIosMediaItem(db, media, manifest, file, mediaKey, m, "Media/" + jid + "/b/" + std::to_string(m) + ".jpg");
    }
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    if (file) sqlite3_finalize(file);
    // Each chat's last message, its date and count, from the message row that
    // carries the chat in ZLASTSESSION (one per chat).
    Exec(db,
         "UPDATE ZWACHATSESSION SET ZLASTMESSAGE = m.Z_PK, ZLASTMESSAGEDATE = m.ZMESSAGEDATE, ZMESSAGECOUNTER = "
         "m.ZSORT FROM (SELECT Z_PK, ZLASTSESSION, ZMESSAGEDATE, ZSORT FROM ZWAMESSAGE WHERE ZLASTSESSION IS NOT "
         "NULL) AS m WHERE m.ZLASTSESSION = ZWACHATSESSION.Z_PK");
    for (const auto& table : WhatsappIosSchema::EntityTables())
        Exec(db, "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) SELECT " + std::to_string(table.z_ent) +
                     ", '" + table.entity + "', 0, ifnull(max(Z_PK), 0) FROM " + table.table);
    Exec(db, "COMMIT");
    // The app's indexes, as the conversion leaves them on the store it writes
    // and as the device's own store has them.
    for (const std::string& sql : WhatsappIosSchema::ChatStorageIndexStatements()) Exec(db, sql);
}

void Generate(const fs::path& source, const Options& o) {
    fs::remove_all(source);
    fs::create_directories(TransferStore(source).parent_path());
    // The converted store, opened as the conversion opens it (its statement
    // list sets its text encoding).
    sqlite3* transfer = nullptr;
    Check(sqlite3_open16(TransferStore(source).u16string().c_str(), &transfer), transfer, "open transfer store");
    WriteStore(transfer, false, o, nullptr);
    sqlite3_close(transfer);

    // The backup: the store (UTF-8, with the app's indexes) in its
    // two-character folder, and Manifest.db.
    const fs::path backup = BackupFolder(source);
    const fs::path store = backup / std::string(kWhatsappChatStorageFileId).substr(0, 2) / kWhatsappChatStorageFileId;
    fs::create_directories(store.parent_path());
    sqlite3* manifest = nullptr;
    Check(sqlite3_open((backup / kManifestDbName).c_str(), &manifest), manifest, "open manifest");
    Exec(manifest, "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
    Exec(manifest, "CREATE INDEX FilesDomainIdx ON Files(domain)");
    Exec(manifest, "CREATE INDEX FilesRelativePathIdx ON Files(relativePath)");
    Exec(manifest, "BEGIN");
    Exec(manifest, std::string("INSERT INTO Files VALUES ('") + kWhatsappChatStorageFileId + "', '" +
                       kWhatsappSharedDomain + "', 'ChatStorage.sqlite', 1, NULL)");
    sqlite3* db = nullptr;
    Check(sqlite3_open(store.c_str(), &db), db, "open backup store");
    WriteStore(db, true, o, manifest);
    sqlite3_close(db);
    Exec(manifest, "COMMIT");
    sqlite3_close(manifest);
}

// Both measured runs start from their own copy of the converted store.
void PrepareStore(const fs::path& source, const fs::path& folder, const Options&) {
    fs::copy_file(TransferStore(source), folder / kWhatsappChatStorageFileId);
}

bool Merge(const fs::path& source, const fs::path& out, const Options&) {
    char* data = nullptr;
    int32_t length = 0;
    uint32_t rc;
    {
        MergeControlToIOS merge;
        merge.outData = &data;
        merge.outLength = &length;
        merge.backupFolderArgument = BackupFolder(source).string();
        merge.outFolderArgument = out.string();
        rc = merge.MergeIosDatabase();
    }
    std::free(data);
    return rc == 0;
}

bool OnMergedTables(const std::string& sql) {
    return sql.find(" ON ZWAMESSAGE ") != std::string::npos || sql.find(" ON ZWAMEDIAITEM ") != std::string::npos;
}

// The floor's store: the same copy of the converted store, opened as the
// merge opens it; when the merge sets the message and media indexes aside, the
// floor drops the same ones (those of the library's list) in its transaction
// before the rows and builds them after them under the merge's cache size, as
// the merge does.
std::vector<BenchRunner::FloorStore> FloorStores(const Options&) {
    BenchRunner::FloorStore store;
    store.file = kWhatsappChatStorageFileId;
    store.base = TransferStore;
    store.open = [](SQLite3Wrapper& db, const Options&) { return db.Open() == SQLITE_OK; };
    // The converted store's keys run from 1 to N.
    auto rebuilds = [](const Options& o) { return MergeControlToIOS::RebuildsIndexes(o.messages, o.messages); };
    store.beforeRows = [rebuilds](SQLite3Wrapper& db, const Options& o) {
        if (!rebuilds(o)) return true;
        for (const std::string& sql : WhatsappIosSchema::ChatStorageIndexStatements()) {
            if (!OnMergedTables(sql)) continue;
            const size_t name = sql.find("INDEX ") + 6;
            if (db.Exec("DROP INDEX " + sql.substr(name, sql.find(' ', name) - name)) != SQLITE_OK) return false;
        }
        return true;
    };
    store.afterRows = [rebuilds](SQLite3Wrapper& db, const Options& o) {
        if (!rebuilds(o)) return true;
        std::vector<std::string> indexes = {"PRAGMA cache_size = -" +
                                            std::to_string(MergeControlToIOS::kIndexRebuildCacheKiB)};
        for (const std::string& sql : WhatsappIosSchema::ChatStorageIndexStatements())
            if (OnMergedTables(sql)) indexes.push_back(sql);
        indexes.push_back("PRAGMA cache_size = -2000");
        return BenchRunner::ExecAll(db, indexes);
    };
    return {store};
}

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_merge_ios";
    steps.sourcePrefix = "merge-";
    steps.work = "merge";
    // What the merge holds grows with the stores (docs/benchmarks.md).
    steps.memoryTarget = 0;
    steps.memoryGrowth = "grows with the stores by design: the converted messages of the shared chats, the keys of "
                         "the backup's messages and the media list";
    steps.sourceStore = TransferStore;
    steps.generate = Generate;
    steps.prepare = PrepareStore;
    steps.floorStores = FloorStores;
    steps.convert = Merge;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kWhatsappChatStorageFileId, "SELECT count(*) FROM ZWAMESSAGE");
    };
    // Both stores' messages, those the backup repeats once.
    steps.expectedMessages = [](const Options& o) {
        int64_t repeated = 0;
        for (int64_t m = 1; m <= o.messages; ++m) repeated += IsRepeated(m, o) ? 1 : 0;
        return 2 * o.messages - repeated;
    };
    return BenchRunner::Main(argc, argv, steps);
}
