// A backed-up Android store of the years in between keeps its history in the
// old "messages" table (one row per message, its media, location, contact card
// and system action in the row's own columns) while its newer "message" table
// and side tables stand empty beside it. Before the merge reads such a store,
// its old rows are transcribed into the newer form: TEMP tables of the backup's
// connection under the newer tables' names ("message", "message_media", ...),
// which SQLite finds before the store's own empty ones. The merge then reads
// them as it reads the rows of a newer store; the store itself is not changed
// (its connection stays read-only; TEMP tables live outside it, in the
// system's temporary folder, and end with the connection).
//
// A message keeps its old row id as its _id, so the store's own side tables,
// where the app had already moved a kind of rows into them (keyed by those
// ids), are read as they are; only a side table the store leaves empty is
// transcribed from the old rows. The chat of a row is the chat whose JID is
// its key_remote_jid; the sender the JID of its remote_resource.
#pragma once

#include <cstdint>

#include "common/SQLite3Wrapper.h"
#include "custom_src/merge/MergeProgress.h"

class LegacyBackupMessages {
public:
    // `progress`, when given, advances by one for every old row read.
    explicit LegacyBackupMessages(SQLite3Wrapper& backup, MergeProgress* progress = nullptr)
        : backup_(backup), progress_(progress) {}

    // 0, or the failing statement's code (1304, 1305, 1306, 1307), or 1315 on a
    // stop; the TEMP tables then hold nothing the merge reads as complete.
    uint32_t Transcribe();

    struct Counts {
        int64_t rows = 0;      // old rows transcribed
        int64_t chatless = 0;  // rows whose key_remote_jid names no chat of the store
    };
    const Counts& counts() const { return counts_; }

private:
    SQLite3Wrapper& backup_;
    MergeProgress* progress_;
    Counts counts_;
};
