// Benchmark of the WhatsApp merge into an iOS store, run by hand:
//
//   build/bench_merge_ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only merge|floor]
//
// It generates a converted store (UTF-16 and with the app's indexes, as the
// Android-to-iOS conversion writes it) of N messages over C chats, and an iOS backup whose store holds
// another N messages over C chats, half of them with the JIDs of the converted
// store's chats; in those chats every tenth backup message is one the
// converted store holds already, and half of the backup's messages are older
// than every converted one, so the merged chats interleave. Every tenth chat
// is a group with members, every K-th backup message has a media item and a
// Manifest.db row. It merges the backup into a fresh copy of the converted
// store (MergeControlToIOS, as MergeDatabase type 2 runs it) and measures, on
// the same machine in the same run, a floor: the backup's messages and media
// items read and inserted into a fresh copy of the converted store with one
// prepared statement each, in one transaction. The copies are made before each
// measurement starts. Unless --no-small is given, the merge is also measured
// at N/5.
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

using BenchRunner::BindColumnText;
using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::Options;
using BenchRunner::Prepare;
using BenchRunner::Step;

constexpr int64_t kGroupMembers = 5;
constexpr double kTransferStart = 600000000.0;  // Core Data seconds

bool IsGroup(int64_t chat) { return chat % 10 == 0; }

// Chats up to half of C have the same JID in both stores.
bool IsShared(int64_t chat, const Options& o) { return chat <= o.chats / 2; }

std::string ChatJid(int64_t chat, bool backup, const Options& o) {
    const int64_t number = backup && !IsShared(chat, o) ? 4916000000000LL + chat : 4915100000000LL + chat;
    return IsGroup(chat) ? "120363" + std::to_string(100000000000LL + number % 100000000LL) + "@g.us"
                         : std::to_string(number) + "@s.whatsapp.net";
}

std::string MemberJid(int64_t chat, int64_t member) {
    return std::to_string(4917000000000LL + chat * kGroupMembers + member) + "@s.whatsapp.net";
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
    sqlite3_stmt* session = Prepare(db,
                                    "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, ZPARTNERNAME, "
                                    "ZSESSIONTYPE, ZGROUPINFO, ZMESSAGECOUNTER) VALUES (?, 4, 1, ?, ?, ?, ?, 0)");
    sqlite3_stmt* info = Prepare(db,
                                 "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATORJID) "
                                 "VALUES (?, 5, 1, ?, ?)");
    sqlite3_stmt* member = Prepare(db,
                                   "INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMEMBERJID, "
                                   "ZISADMIN, ZISACTIVE) VALUES (?, 6, 1, ?, ?, ?, 1)");
    int64_t groups = 0;
    for (int64_t c = 1; c <= o.chats; ++c) {
        const std::string jid = ChatJid(c, backup, o);
        const std::string name = "Chat " + std::to_string(c);
        sqlite3_bind_int64(session, 1, c);
        sqlite3_bind_text(session, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(session, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(session, 4, IsGroup(c) ? 1 : 0);
        if (IsGroup(c))
            sqlite3_bind_int64(session, 5, ++groups);
        else
            sqlite3_bind_null(session, 5);
        Step(session, db, "session row");
        if (!IsGroup(c)) continue;
        const std::string creator = MemberJid(c, 0);
        sqlite3_bind_int64(info, 1, groups);
        sqlite3_bind_int64(info, 2, c);
        sqlite3_bind_text(info, 3, creator.c_str(), -1, SQLITE_TRANSIENT);
        Step(info, db, "group info row");
        // The backup's groups have one member more than the converted ones.
        for (int64_t m = 0; m < kGroupMembers + (backup ? 1 : 0); ++m) {
            const std::string memberJid = MemberJid(c, m);
            sqlite3_bind_int64(member, 1, c * (kGroupMembers + 1) + m);
            sqlite3_bind_int64(member, 2, c);
            sqlite3_bind_text(member, 3, memberJid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(member, 4, m == 0 ? 1 : 0);
            Step(member, db, "member row");
        }
    }
    sqlite3_finalize(session);
    sqlite3_finalize(info);
    sqlite3_finalize(member);

    sqlite3_stmt* message = Prepare(db,
                                    "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, "
                                    "ZMESSAGESTATUS, ZMESSAGETYPE, ZGROUPEVENTTYPE, ZMESSAGEDATE, ZSTANZAID, ZTEXT, "
                                    "ZTOJID, ZFROMJID, ZGROUPMEMBER, ZMEDIAITEM, ZSORT, ZLASTSESSION) "
                                    "VALUES (?, 9, 1, ?, ?, 8, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* media = Prepare(db,
                                  "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZFILESIZE, "
                                  "ZMEDIALOCALPATH) VALUES (?, 8, 1, ?, ?, ?)");
    sqlite3_stmt* file =
        manifest ? Prepare(manifest, "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, 1)")
                 : nullptr;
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
        if (IsGroup(chat) && !own)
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
        const std::string path = "Media/" + jid + "/b/" + std::to_string(m) + ".jpg";
        sqlite3_bind_int64(media, 1, mediaKey);
        sqlite3_bind_int64(media, 2, m);
        sqlite3_bind_int64(media, 3, 100000 + m);
        sqlite3_bind_text(media, 4, path.c_str(), -1, SQLITE_TRANSIENT);
        Step(media, db, "media row");
        char fileId[41];
        std::snprintf(fileId, sizeof fileId, "%040llx", static_cast<unsigned long long>(m));
        const std::string relative = "Message/" + path;
        sqlite3_bind_text(file, 1, fileId, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 2, kWhatsappSharedDomain, -1, SQLITE_STATIC);
        sqlite3_bind_text(file, 3, relative.c_str(), -1, SQLITE_TRANSIENT);
        Step(file, manifest, "manifest row");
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
    // The converted store: UTF-16, as the conversion opens it.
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

// The floor: the backup's messages and media items read once and inserted,
// under keys after the converted store's, into its copy with one prepared
// INSERT per table in one transaction.
bool Floor(const fs::path& source, const fs::path& folder, const Options&) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    const fs::path backupStore = BackupFolder(source) / std::string(kWhatsappChatStorageFileId).substr(0, 2) /
                                 kWhatsappChatStorageFileId;
    if (sqlite3_open_v2(backupStore.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    if (sqlite3_open16((folder / kWhatsappChatStorageFileId).u16string().c_str(), &dst) != SQLITE_OK) return false;
    sqlite3_stmt* largest = Prepare(dst, "SELECT (SELECT max(Z_PK) FROM ZWAMESSAGE), (SELECT max(Z_PK) FROM ZWAMEDIAITEM)");
    if (sqlite3_step(largest) != SQLITE_ROW) return false;
    const int64_t messageBase = sqlite3_column_int64(largest, 0);
    int64_t mediaKey = sqlite3_column_int64(largest, 1);
    sqlite3_finalize(largest);
    Exec(dst, "BEGIN");
    sqlite3_stmt* read = Prepare(src,
                                 "SELECT m.Z_PK, m.ZCHATSESSION, m.ZISFROMME, m.ZSTANZAID, m.ZMESSAGESTATUS, "
                                 "m.ZMESSAGEDATE, m.ZMESSAGETYPE, m.ZTEXT, m.ZSORT, m.ZTOJID, m.ZFROMJID, "
                                 "i.ZMEDIALOCALPATH, i.ZFILESIZE FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM i ON "
                                 "i.Z_PK = m.ZMEDIAITEM");
    sqlite3_stmt* message = Prepare(dst,
                                    "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, "
                                    "ZMESSAGESTATUS, ZMESSAGEDATE, ZMESSAGETYPE, ZTEXT, ZSORT, ZTOJID, ZFROMJID, "
                                    "ZMEDIAITEM) VALUES (?, 9, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* media = Prepare(dst,
                                  "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZMEDIALOCALPATH, ZFILESIZE) "
                                  "VALUES (?, 8, 1, ?, ?, ?)");
    while (sqlite3_step(read) == SQLITE_ROW) {
        const int64_t id = messageBase + sqlite3_column_int64(read, 0);
        const bool withMedia = sqlite3_column_type(read, 11) != SQLITE_NULL;
        sqlite3_bind_int64(message, 1, id);
        sqlite3_bind_int64(message, 2, sqlite3_column_int64(read, 1));
        sqlite3_bind_int64(message, 3, sqlite3_column_int64(read, 2));
        BindColumnText(message, 4, read, 3);
        sqlite3_bind_int64(message, 5, sqlite3_column_int64(read, 4));
        sqlite3_bind_double(message, 6, sqlite3_column_double(read, 5));
        sqlite3_bind_int64(message, 7, sqlite3_column_int64(read, 6));
        BindColumnText(message, 8, read, 7);
        sqlite3_bind_int64(message, 9, sqlite3_column_int64(read, 8));
        BindColumnText(message, 10, read, 9);
        BindColumnText(message, 11, read, 10);
        if (withMedia)
            sqlite3_bind_int64(message, 12, ++mediaKey);
        else
            sqlite3_bind_null(message, 12);
        Step(message, dst, "floor message row");
        if (!withMedia) continue;
        sqlite3_bind_int64(media, 1, mediaKey);
        sqlite3_bind_int64(media, 2, id);
        BindColumnText(media, 3, read, 11);
        sqlite3_bind_int64(media, 4, sqlite3_column_int64(read, 12));
        Step(media, dst, "floor media row");
    }
    sqlite3_finalize(read);
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    Exec(dst, "COMMIT");
    sqlite3_close(dst);
    sqlite3_close(src);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_merge_ios";
    steps.sourcePrefix = "merge-";
    steps.work = "merge";
    steps.sourceStore = TransferStore;
    steps.generate = Generate;
    steps.prepare = PrepareStore;
    steps.floor = Floor;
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
