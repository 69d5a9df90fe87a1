// Which message row ids of an ascending walk have a row in a side table keyed
// by the message's row id ("message_media", "message_quoted"): one cursor over
// the table's keys, stepped along with the walk, answers for every message,
// instead of one lookup per message that mostly finds nothing.
//
// The cursor only ever rules a row out. Whenever it cannot answer for sure
// (no such table or column, a key that is not an integer, a failed step, ids
// that do not ascend) it answers "maybe" from then on, and the caller looks
// the message up as it would without it.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"

class AscendingKeyCursor {
public:
    AscendingKeyCursor(std::string table, std::string keyColumn);

    // Places the cursor on the first key at or after `from` (prepared on the
    // first call, then reused).
    void Start(SQLite3Wrapper& db, int64_t from);
    // false only when the table certainly has no row whose key is `id`.
    bool MayHave(int64_t id);
    // Lets the statement go (before the connection closes, or at the end of a page).
    void Stop();

private:
    void Advance();

    std::string sql_;
    SQLite3Statement statement_;
    bool usable_ = false;
    bool done_ = false;
    int64_t key_ = 0;
    int64_t last_ = 0;
    bool started_ = false;
};
