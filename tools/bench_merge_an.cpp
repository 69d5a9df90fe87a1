// Benchmark of the WhatsApp merge into an Android store, run by hand:
//
//   build/bench_merge_an [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep] [--only merge|floor]
//
// It generates a converted msgstore.db of N messages over C chats (every tenth
// chat a group of five whose received messages name their sender, every K-th
// message an image with its media row) and a device backup whose msgstore.db
// holds N older messages over C chats, half of them chats the converted store
// has (so their messages are placed among the converted ones), half new; one
// backed-up message in a hundred of a shared chat is one the converted store
// holds. It merges the backup into a copy of the converted store with the
// merge driver and measures, on the same machine in the same run, a floor:
// what the merge added to and changed in its copy, written into another fresh
// copy the plainest way (BenchRunner.h). The copies are made before each
// measurement starts. Each measurement runs in a child process of its own, so
// its peak memory is its own. Unless --no-small is given, both are also
// measured at N/5.
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchRunner.h"
#include "common/Constants.h"
#include "custom_src/merge/MergeControlToAndroid.h"
#include "custom_src/whatsapp/TargetStoreLoad.h"
#include "custom_src/whatsapp/android/WhatsappAndroidSchema.h"

namespace fs = std::filesystem;

namespace {

using BenchRunner::ChatJid;
using BenchRunner::Check;
using BenchRunner::Exec;
using BenchRunner::IsGroupChat;
using BenchRunner::kGroupMembers;
using BenchRunner::MemberJid;
using BenchRunner::Options;
using BenchRunner::Prepare;
using BenchRunner::Step;

constexpr int64_t kConvertedStart = 1650000000000;  // the converted messages are the newer ones
constexpr int64_t kBackupStart = 1600000000000;

fs::path ConvertedStore(const fs::path& source) { return source / "converted" / kMsgstoreDbName; }
fs::path BackupFolder(const fs::path& source) { return source / "backup"; }
fs::path BackupStore(const fs::path& source) {
    return BackupFolder(source) / "apps" / "com.whatsapp" / "db" / kMsgstoreDbName;
}

// The JIDs of one store, numbered in the order they are met.
class JidTable {
public:
    JidTable(sqlite3* db) : db_(db) {
        insert_ = Prepare(db, "INSERT INTO jid (_id, user, server, agent, device, type, raw_string) "
                              "VALUES (?, ?, ?, 0, 0, ?, ?)");
    }
    ~JidTable() { sqlite3_finalize(insert_); }
    int64_t Id(const std::string& jid) {
        auto found = ids_.find(jid);
        if (found != ids_.end()) return found->second;
        const int64_t id = static_cast<int64_t>(ids_.size()) + 1;
        ids_[jid] = id;
        const size_t at = jid.find('@');
        std::string user = jid.substr(0, at);
        const std::string server = jid.substr(at + 1);
        int type = server == "g.us" ? 1 : 0;
        if (user.size() > 4 && user.compare(user.size() - 4, 4, ".0:0") == 0) {
            user.resize(user.size() - 4);
            type = 17;
        }
        sqlite3_bind_int64(insert_, 1, id);
        sqlite3_bind_text(insert_, 2, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 3, server.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_, 4, type);
        sqlite3_bind_text(insert_, 5, jid.c_str(), -1, SQLITE_TRANSIENT);
        Step(insert_, db_, "jid row");
        return id;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* insert_;
    std::map<std::string, int64_t> ids_;
};

// One store's chats (the JID numbers `first` .. `first + count - 1`), their
// groups' participants and `messages` messages spread over them.
struct StoreShape {
    int64_t first;
    int64_t count;
    int64_t messages;
    int64_t start;       // timestamp of the first message
    const char* prefix;  // of the key ids
    bool backup;         // one message in a hundred of a shared chat repeats a converted one
    int64_t sharedLast;  // the last JID number the converted store has too
    int64_t convertedChats;
};

// The converted message a backed-up message `m` of chat number `number`
// repeats (the converted message of the same chat in the same round of the
// chats), or 0: one in a hundred of the shared chats' messages.
int64_t RepeatedMessage(int64_t m, int64_t number, const StoreShape& s) {
    if (!s.backup || number > s.sharedLast || m % 100 != 0) return 0;
    const int64_t converted = (number - 1) + s.convertedChats * (m / s.convertedChats);
    return converted >= 1 && converted <= s.messages ? converted : 0;
}

StoreShape ConvertedShape(const Options& o) { return {1, o.chats, o.messages, kConvertedStart, "CV", false, 0, o.chats}; }

StoreShape BackupShape(const Options& o) {
    const int64_t shared = o.chats / 2;
    return {o.chats - shared + 1, o.chats, o.messages, kBackupStart, "BK", true, o.chats, o.chats};
}

int64_t Fill(sqlite3* db, const StoreShape& s, const Options& o) {
    Exec(db, "BEGIN");
    JidTable jids(db);
    sqlite3_stmt* chat = Prepare(db, "INSERT INTO chat (_id, jid_row_id, hidden, subject, created_timestamp, "
                                     "sort_timestamp, last_message_row_id) VALUES (?, ?, 0, ?, ?, ?, ?)");
    sqlite3_stmt* participant = Prepare(db, "INSERT INTO group_participant_user (group_jid_row_id, user_jid_row_id, "
                                            "rank, pending) VALUES (?, ?, ?, 0)");
    sqlite3_stmt* device = Prepare(db, "INSERT INTO group_participant_device (group_participant_row_id, "
                                       "device_jid_row_id, sent_sender_key) VALUES (?, ?, 0)");
    std::vector<int64_t> chatRow(static_cast<size_t>(s.count) + 1), lastMessage(chatRow.size()), lastTime(chatRow.size()),
        sortIds(chatRow.size());
    for (int64_t i = 0; i < s.count; ++i) {
        const int64_t number = s.first + i;
        const int64_t jid = jids.Id(ChatJid(number));
        chatRow[static_cast<size_t>(i) + 1] = jid;
        if (!IsGroupChat(number)) continue;
        for (int64_t k = 0; k < kGroupMembers; ++k) {
            const std::string member = MemberJid(number, k);
            sqlite3_bind_int64(participant, 1, jid);
            sqlite3_bind_int64(participant, 2, jids.Id(member));
            sqlite3_bind_int(participant, 3, k == 0 ? 2 : 0);
            Step(participant, db, "participant row");
            const std::string deviceJid = member.substr(0, member.find('@')) + ".0:0@s.whatsapp.net";
            sqlite3_bind_int64(device, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_int64(device, 2, jids.Id(deviceJid));
            Step(device, db, "device row");
        }
    }
    sqlite3_stmt* message = Prepare(db,
                                    "INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, "
                                    "status, broadcast, recipient_count, origin, timestamp, received_timestamp, "
                                    "message_type, text_data, starred, sort_id) "
                                    "VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, 0, ?)");
    sqlite3_stmt* media = Prepare(db,
                                  "INSERT INTO message_media (message_row_id, chat_row_id, file_path, file_size, "
                                  "mime_type, media_key, width, height, file_hash, transferred) "
                                  "VALUES (?, ?, ?, ?, 'image/jpeg', ?, 1280, 960, ?, 1)");
    int64_t repeats = 0;
    for (int64_t m = 1; m <= s.messages; ++m) {
        const int64_t index = 1 + (m % s.count);
        const int64_t number = s.first + index - 1;
        int64_t own = m & 1, time = s.start + m * 1000, memberOf = m;
        std::string key = s.prefix + std::to_string(m);
        // A message the converted store holds.
        if (const int64_t converted = RepeatedMessage(m, number, s)) {
            own = converted & 1;
            time = kConvertedStart + converted * 1000;
            memberOf = converted;
            key = "CV" + std::to_string(converted);
            ++repeats;
        }
        const bool withMedia = o.mediaEvery > 0 && m % o.mediaEvery == 0;
        const std::string text = "Message number " + std::to_string(m) + " of the benchmark store";
        const size_t c = static_cast<size_t>(index);
        sqlite3_bind_int64(message, 1, m);
        sqlite3_bind_int64(message, 2, static_cast<int64_t>(c));
        sqlite3_bind_int64(message, 3, own);
        sqlite3_bind_text(message, 4, key.c_str(), -1, SQLITE_TRANSIENT);
        if (IsGroupChat(number) && !own)
            sqlite3_bind_int64(message, 5, jids.Id(MemberJid(number, memberOf % kGroupMembers)));
        else
            sqlite3_bind_int64(message, 5, 0);
        sqlite3_bind_int(message, 6, own ? 13 : 0);
        sqlite3_bind_int64(message, 7, time);
        sqlite3_bind_int64(message, 8, time);
        sqlite3_bind_int(message, 9, withMedia ? 1 : 0);
        if (withMedia)
            sqlite3_bind_null(message, 10);
        else
            sqlite3_bind_text(message, 10, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 11, s.backup ? m : ++sortIds[c]);
        Step(message, db, "message row");
        lastMessage[c] = m;
        lastTime[c] = time;
        if (!withMedia) continue;
        const std::string path = "Media/WhatsApp Images/IMG-" + std::to_string(m) + ".jpg";
        const std::string hash = "hash" + std::to_string(m) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        const unsigned char mediaKey[32] = {1, 2, 3, 4, 5, 6, 7, 8};
        sqlite3_bind_int64(media, 1, m);
        sqlite3_bind_int64(media, 2, static_cast<int64_t>(c));
        sqlite3_bind_text(media, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(media, 4, 100000 + m);
        sqlite3_bind_blob(media, 5, mediaKey, sizeof mediaKey, SQLITE_STATIC);
        sqlite3_bind_text(media, 6, hash.c_str(), -1, SQLITE_TRANSIENT);
        Step(media, db, "media row");
    }
    for (int64_t i = 1; i <= s.count; ++i) {
        const int64_t number = s.first + i - 1;
        const std::string subject = "Group " + std::to_string(number);
        sqlite3_bind_int64(chat, 1, i);
        sqlite3_bind_int64(chat, 2, chatRow[static_cast<size_t>(i)]);
        if (IsGroupChat(number))
            sqlite3_bind_text(chat, 3, subject.c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(chat, 3);
        sqlite3_bind_int64(chat, 4, s.start);
        sqlite3_bind_int64(chat, 5, lastTime[static_cast<size_t>(i)]);
        sqlite3_bind_int64(chat, 6, lastMessage[static_cast<size_t>(i)]);
        Step(chat, db, "chat row");
    }
    for (sqlite3_stmt* statement : {chat, participant, device, message, media}) sqlite3_finalize(statement);
    Exec(db, "COMMIT");
    return repeats;
}

sqlite3* CreateStore(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    const std::u16string wide = path.u16string();
    Check(sqlite3_open16(wide.c_str(), &db), db, "open store");
    for (const std::string& sql : WhatsappAndroidSchema::Statements()) Exec(db, sql);
    return db;
}

void Generate(const fs::path& source, const Options& o) {
    fs::remove_all(source);
    sqlite3* converted = CreateStore(ConvertedStore(source));
    Fill(converted, ConvertedShape(o), o);
    // With the app's indexes, as the conversion leaves its store.
    for (const std::string& sql : WhatsappAndroidSchema::IndexesAfterRowsFor(false)) Exec(converted, sql);
    sqlite3_close(converted);
    // The device's store, with the indexes an app's store has on its messages
    // (its key index comes with the statement list).
    sqlite3* backup = CreateStore(BackupStore(source));
    Exec(backup, "CREATE INDEX message_chat_id_index ON message (chat_row_id, _id)");
    Exec(backup, "PRAGMA journal_mode=DELETE");
    Fill(backup, BackupShape(o), o);
    sqlite3_close(backup);
}

// Every message of both stores once: the converted ones and the backed-up ones
// that repeat none of them.
int64_t ExpectedMessages(const Options& o) {
    const StoreShape backup = BackupShape(o);
    int64_t repeats = 0;
    for (int64_t m = 1; m <= o.messages; ++m)
        if (RepeatedMessage(m, backup.first + (m % backup.count), backup) != 0) ++repeats;
    return 2 * o.messages - repeats;
}

void CopyConverted(const fs::path& source, const fs::path& out, const Options&) {
    fs::copy_file(ConvertedStore(source), out / kMsgstoreDbName);
}

bool Merge(const fs::path& source, const fs::path& out, const Options&) {
    MergeControlToAndroid merge;
    char* data = nullptr;
    int32_t length = 0;
    merge.outData = &data;
    merge.outLength = &length;
    merge.backupFolder = BackupFolder(source).string();
    merge.outFolder = out.string();
    merge.resourceFolder = out.string();
    merge.account = "4915199999999";
    const uint32_t rc = merge.MergeAndroidDatabase();
    std::free(data);
    return rc == 0;
}

// The floor's store: the same copy of the converted store, opened as the
// merge opens it; when the merge sets the message and media indexes aside, the
// floor drops the same ones in its transaction before the rows, and after them
// it builds the app's indexes the store lacks, as the merge does (the others
// are kept up row by row).
std::vector<BenchRunner::FloorStore> FloorStores(const Options&) {
    BenchRunner::FloorStore store;
    store.file = kMsgstoreDbName;
    store.base = ConvertedStore;
    store.open = [](SQLite3Wrapper& db, const Options&) {
        return db.Open() == SQLITE_OK && db.Exec("PRAGMA synchronous=NORMAL") == SQLITE_OK;
    };
    store.beforeRows = [](SQLite3Wrapper& db, const Options& o) {
        // The converted store's keys run from 1 to N.
        if (!MergeControlToAndroid::SetsIndexesAside(o.messages, o.messages)) return true;
        for (const char* name : MergeControlToAndroid::AsideIndexNames())
            if (db.Exec(std::string("DROP INDEX IF EXISTS ") + name) != SQLITE_OK) return false;
        return true;
    };
    store.afterRows = [](SQLite3Wrapper& db, const Options&) {
        std::vector<std::string> missing;
        return WhatsappAndroidSchema::IndexesMissingFrom(db, &missing) &&
               TargetStoreLoad::BuildIndexes(db, missing, "floor") == 0;
    };
    return {store};
}

}  // namespace

int main(int argc, char** argv) {
    BenchRunner::Steps steps;
    steps.program = "bench_merge_an";
    steps.work = "merge";
    // The backed-up store is mapped for reading, so its pages count in the
    // merge's resident memory: the peak grows with the backup by design.
    steps.memoryTarget = 0;
    steps.memoryGrowth = "grows with the backup by design: its store is mapped for reading";
    steps.sourcePrefix = "merge-";
    steps.sourceStore = BackupStore;
    steps.generate = Generate;
    steps.floorStores = FloorStores;
    steps.convert = Merge;
    steps.prepare = CopyConverted;
    steps.convertedMessages = [](const fs::path& out) {
        return BenchRunner::CountRows(out / kMsgstoreDbName, "SELECT count(*) FROM message");
    };
    steps.expectedMessages = ExpectedMessages;
    return BenchRunner::Main(argc, argv, steps);
}
