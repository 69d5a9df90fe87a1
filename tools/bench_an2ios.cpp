// Benchmark of the WhatsApp Android-to-iOS conversion, run by hand:
//
//   build/bench_an2ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] [--no-small] [--keep]
//
// It generates an Android msgstore.db of N messages over C chats (every K-th
// message with a media row), converts it with the Android-to-iOS driver, and
// measures, on the same machine in the same run, a floor: reading the same rows
// and inserting them into tables of the same shape (ZWAMESSAGE, ZWAMEDIAITEM)
// of a UTF-16 store with one prepared statement each, in one transaction.
// Each measurement runs in a child process of its own, so its peak memory is
// its own. Unless --no-small is given, the conversion is also measured at N/5,
// to show that memory does not grow with N beyond the batch. Floor and
// conversion run R times each, in turn (default 3), and the fastest run of
// each counts: on a machine shared with other work the slower runs measure
// that work, not ours. --keep keeps the
// generated stores in the work folder and reuses them on the next run.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "custom_src/RestoreAn2iOSWhatsapp.h"
#include "custom_src/WhatsappAndroidSchema.h"
#include "custom_src/WhatsappIosSchema.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int64_t messages = 1000000;
    int64_t chats = 2000;
    int64_t mediaEvery = 10;
    int64_t repeat = 3;
    fs::path work;
    bool small = true;
    bool keep = false;  // keep the generated source stores (and reuse them)
};

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
        std::exit(2);
    }
}

void Exec(sqlite3* db, const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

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

// Runs `work` in a child; returns its seconds, the processor seconds it used
// (user and system: steadier than the wall time on a machine doing other work)
// and its peak resident memory in KiB.
template <typename Work>
bool Measure(Work work, double& seconds, double& cpuSeconds, long& peakKiB) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKiB = usage.ru_maxrss;
    auto toSeconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Convert(const fs::path& source, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    WhatsappAn2iOS::RestoreAn2iOSWhatsapp driver(source.string(), out.string(), nullptr);
    if (driver._InitObjectResource() != 0) return false;
    char* data = nullptr;
    int32_t length = 0;
    const uint32_t rc = driver._RunRestore(&data, &length);
    std::free(data);
    return rc == 0;
}

// The floor: the same rows read and written with one prepared INSERT per table
// in one transaction, into tables of the target's shape.
bool Floor(const fs::path& sourceStore, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    if (sqlite3_open_v2(sourceStore.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    const std::u16string target = (out / "floor.sqlite").u16string();
    if (sqlite3_open16(target.c_str(), &dst) != SQLITE_OK) return false;
    for (const auto& table : WhatsappIosSchema::EntityTables()) {
        const std::string name = table.table;
        if (name == "ZWAMESSAGE" || name == "ZWAMEDIAITEM") Exec(dst, WhatsappIosSchema::CreateTableSql(table));
    }
    Exec(dst, "PRAGMA journal_mode=WAL");
    Exec(dst, "PRAGMA synchronous=OFF");
    Exec(dst, "BEGIN");
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* message = nullptr;
    sqlite3_stmt* media = nullptr;
    Check(sqlite3_prepare_v2(src,
                             "SELECT m._id, m.chat_row_id, m.from_me, m.key_id, m.status, m.timestamp, "
                             "m.message_type, m.text_data, m.starred, mm.file_path, mm.file_length "
                             "FROM message m LEFT JOIN message_media mm ON mm.message_row_id = m._id ORDER BY m._id",
                             -1, &read, nullptr), src, "floor read");
    Check(sqlite3_prepare_v2(dst,
                             "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, ZSTANZAID, "
                             "ZMESSAGESTATUS, ZMESSAGEDATE, ZSENTDATE, ZMESSAGETYPE, ZTEXT, ZSTARRED, ZMEDIAITEM, "
                             "ZSORT) VALUES (?, 9, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &message, nullptr), dst, "floor message");
    Check(sqlite3_prepare_v2(dst,
                             "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZFILESIZE, ZMEDIALOCALPATH) "
                             "VALUES (?, 8, 1, ?, ?, ?)",
                             -1, &media, nullptr), dst, "floor media");
    int64_t mediaKey = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(read, 0);
        const bool withMedia = sqlite3_column_type(read, 9) != SQLITE_NULL;
        const int64_t date = sqlite3_column_int64(read, 5) / 1000 - 978307200;
        sqlite3_bind_int64(message, 1, id);
        sqlite3_bind_int64(message, 2, sqlite3_column_int64(read, 1));
        sqlite3_bind_int64(message, 3, sqlite3_column_int64(read, 2));
        sqlite3_bind_text(message, 4, reinterpret_cast<const char*>(sqlite3_column_text(read, 3)), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 5, sqlite3_column_int64(read, 4));
        sqlite3_bind_int64(message, 6, date);
        sqlite3_bind_int64(message, 7, date);
        sqlite3_bind_int64(message, 8, sqlite3_column_int64(read, 6));
        if (sqlite3_column_type(read, 7) == SQLITE_NULL)
            sqlite3_bind_null(message, 9);
        else
            sqlite3_bind_text(message, 9, reinterpret_cast<const char*>(sqlite3_column_text(read, 7)), -1,
                              SQLITE_TRANSIENT);
        sqlite3_bind_int64(message, 10, sqlite3_column_int64(read, 8));
        if (withMedia)
            sqlite3_bind_int64(message, 11, ++mediaKey);
        else
            sqlite3_bind_null(message, 11);
        sqlite3_bind_int64(message, 12, id);
        Check(sqlite3_step(message), dst, "floor message row");
        sqlite3_reset(message);
        if (withMedia) {
            sqlite3_bind_int64(media, 1, mediaKey);
            sqlite3_bind_int64(media, 2, id);
            sqlite3_bind_int64(media, 3, sqlite3_column_int64(read, 10));
            sqlite3_bind_text(media, 4, reinterpret_cast<const char*>(sqlite3_column_text(read, 9)), -1,
                              SQLITE_TRANSIENT);
            Check(sqlite3_step(media), dst, "floor media row");
            sqlite3_reset(media);
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(message);
    sqlite3_finalize(media);
    Exec(dst, "COMMIT");
    sqlite3_close(dst);
    sqlite3_close(src);
    return true;
}

int64_t ConvertedMessages(const fs::path& out) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2((out / kWhatsappChatStorageFileId).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ZWAMESSAGE", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

struct Figures {
    double convertSeconds = 0, floorSeconds = 0;
    double convertCpu = 0, floorCpu = 0;
    long convertKiB = 0, floorKiB = 0;
};

bool Run(const Options& o, Figures& f) {
    const fs::path source = o.work / ("src-" + std::to_string(o.messages));
    const fs::path store = source / "apps" / "com.whatsapp" / "db" / "msgstore.db";
    std::printf("generating %lld messages over %lld chats (every %lld-th with media) ...\n",
                static_cast<long long>(o.messages), static_cast<long long>(o.chats), static_cast<long long>(o.mediaEvery));
    std::fflush(stdout);
    if (!o.keep || !fs::exists(store)) Generate(store, o);
    const fs::path out = o.work / ("out-" + std::to_string(o.messages));
    for (int64_t run = 0; run < o.repeat; ++run) {
        Figures once;
        if (!Measure([&] { return Floor(store, o.work / "floor"); }, once.floorSeconds, once.floorCpu, once.floorKiB))
            return false;
        if (!Measure([&] { return Convert(source, out); }, once.convertSeconds, once.convertCpu, once.convertKiB))
            return false;
        if (run == 0 || once.floorSeconds < f.floorSeconds) {
            f.floorSeconds = once.floorSeconds;
            f.floorCpu = once.floorCpu;
        }
        if (run == 0 || once.convertSeconds < f.convertSeconds) {
            f.convertSeconds = once.convertSeconds;
            f.convertCpu = once.convertCpu;
        }
        // Peak memory does not depend on the machine's other work: the largest counts.
        f.floorKiB = std::max(f.floorKiB, once.floorKiB);
        f.convertKiB = std::max(f.convertKiB, once.convertKiB);
    }
    const int64_t written = ConvertedMessages(out);
    if (written != o.messages) {
        std::fprintf(stderr, "converted %lld of %lld messages\n", static_cast<long long>(written),
                     static_cast<long long>(o.messages));
        return false;
    }
    const double n = static_cast<double>(o.messages);
    std::printf("  %-12s %12.0f msg/s  %8.2f s (cpu %6.2f s)  peak %8.1f MiB\n", "conversion", n / f.convertSeconds,
                f.convertSeconds, f.convertCpu, f.convertKiB / 1024.0);
    std::printf("  %-12s %12.0f msg/s  %8.2f s (cpu %6.2f s)  peak %8.1f MiB\n", "floor", n / f.floorSeconds,
                f.floorSeconds, f.floorCpu, f.floorKiB / 1024.0);
    std::printf("  conversion / floor time: %.2fx, processor time: %.2fx (target: within 3x)\n",
                f.convertSeconds / f.floorSeconds, f.convertCpu / f.floorCpu);
    if (!o.keep) fs::remove_all(source);
    fs::remove_all(out);
    fs::remove_all(o.work / "floor");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool ownWork = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--messages") o.messages = std::atoll(next());
        else if (arg == "--chats") o.chats = std::atoll(next());
        else if (arg == "--media-every") o.mediaEvery = std::atoll(next());
        else if (arg == "--work") { o.work = next(); ownWork = false; }
        else if (arg == "--no-small") o.small = false;
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--repeat") o.repeat = std::atoll(next());
        else {
            std::fprintf(stderr,
                         "usage: bench_an2ios [--messages N] [--chats C] [--media-every K] [--repeat R] [--work DIR] "
                         "[--no-small] [--keep]\n");
            return 2;
        }
    }
    if (o.messages <= 0 || o.chats <= 0 || o.repeat <= 0) return 2;
    if (ownWork) {
        char pattern[] = "/tmp/bench_an2ios-XXXXXX";
        if (!mkdtemp(pattern)) return 2;
        o.work = pattern;
    }
    fs::create_directories(o.work);

    Figures large;
    if (!Run(o, large)) return 1;
    if (o.small) {
        Options smaller = o;
        smaller.messages = o.messages / 5;
        Figures small;
        if (smaller.messages > 0 && Run(smaller, small))
            std::printf("peak memory of the conversion: %.1f MiB at %lld, %.1f MiB at %lld messages: %.2fx "
                        "(target: within 1.5x)\n",
                        large.convertKiB / 1024.0, static_cast<long long>(o.messages), small.convertKiB / 1024.0,
                        static_cast<long long>(smaller.messages),
                        static_cast<double>(large.convertKiB) / static_cast<double>(small.convertKiB));
    }
    if (ownWork) fs::remove_all(o.work);
    return 0;
}
