#include "common/OpenConnectionRegistry.h"

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

namespace {

using Key = std::pair<uintptr_t, int64_t>;
struct Entry {
    bool closed = false;
    int64_t statements = 0;  // live statement handles prepared on the connection
};
using Entries = std::map<Key, Entry>;

// Lives until the library is unloaded. No statement object has static storage,
// so none consults the map after it is gone. An entry lasts only while a
// statement of its connection lives: a host that runs request after request
// does not collect one entry per connection it ever opened.
Entries& TheEntries() {
    static Entries entries;
    return entries;
}

Key MakeKey(sqlite3* db, int64_t openTicks) { return Key(reinterpret_cast<uintptr_t>(db), openTicks); }

}  // namespace

void OpenConnectionRegistry::Register(sqlite3* db, int64_t openTicks) {
    ++TheEntries()[MakeKey(db, openTicks)].statements;
}

void OpenConnectionRegistry::Release(sqlite3* db, int64_t openTicks) {
    auto it = TheEntries().find(MakeKey(db, openTicks));
    if (it == TheEntries().end()) return;
    if (--it->second.statements <= 0) TheEntries().erase(it);
}

void OpenConnectionRegistry::MarkClosed(sqlite3* db, int64_t openTicks) {
    auto it = TheEntries().find(MakeKey(db, openTicks));
    if (it != TheEntries().end()) it->second.closed = true;
}

OpenConnectionRegistry::State OpenConnectionRegistry::Find(sqlite3* db, int64_t openTicks) {
    auto it = TheEntries().find(MakeKey(db, openTicks));
    if (it == TheEntries().end()) return State::kAbsent;
    return it->second.closed ? State::kClosed : State::kOpen;
}

void OpenConnectionRegistry::Erase(sqlite3* db, int64_t openTicks) { TheEntries().erase(MakeKey(db, openTicks)); }

size_t OpenConnectionRegistry::Size() { return TheEntries().size(); }

int64_t OpenConnectionRegistry::NextOpenTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    static std::atomic<int64_t> last{0};
    const int64_t now =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t previous = last.load();
    int64_t next;
    do {
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}
