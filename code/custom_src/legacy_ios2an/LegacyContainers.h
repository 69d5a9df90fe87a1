// What one legacy iOS-to-Android conversion keeps between its steps: the
// thumbnail templates, the chat sessions by partition, the "jid" row of every
// JID written, the group members and their change history, the media files for
// the host, and the writers of the Android store's tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/SQLite3Row.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/android/AnMediaRestore.h"

namespace LegacyIos2An {

// Template file contents of the resource folder by key ("broadcast",
// "multcard", "system", "undownload", "media_new"); a missing file is empty.
using ThumbnailConfig = std::unordered_map<std::string, std::vector<char>>;

// "jid" and "subject" of one chat session.
using ChatProperties = std::map<std::string, std::string>;
// Partition k holds the k-th session of each JID, by the session's Z_PK.
using ChatPartitions = std::vector<std::map<int32_t, ChatProperties>>;

// JID text -> "_id" of its row in the Android "jid" table.
using JidRowIds = std::unordered_map<std::string, int32_t>;

// ZCHATSESSION -> (ZWAGROUPMEMBER Z_PK -> ZMEMBERJID).
using GroupMemberJids = std::unordered_map<int32_t, std::map<int32_t, std::string>>;

// One group-membership change (phash before it, member texts, type, date in
// Core Data seconds): the record the iOS reader folds its changes into.
using GroupMemberChangeInfo = WhatsappDataStorage::GroupMemberChange;
// Group JID -> its changes in date order.
using GroupChangeHistory = std::unordered_map<std::string, std::vector<GroupMemberChangeInfo>>;

// One media file for the host: the stored copy in the backup and where it goes
// on the Android device.
using MediaRestoreEntry = MediaRestorePair;
using MediaRestoreList = std::vector<MediaRestoreEntry>;

// Key id of a message sent to a broadcast list -> the list's JID.
using BroadcastKeyIds = std::unordered_map<std::string, std::string>;

// ZWAMEDIAITEM Z_PK -> its media row; one window of rows at a time.
using MediaItemCache = std::unordered_map<int64_t, SQLite3Row>;

// The writers of the Android store, one per table, kept for the whole run:
// each INSERT is prepared once. Every insert is "OR IGNORE": a row that a
// unique index refuses is no failure, and Changes() tells whether it went in.
// They write inside the conversion's one transaction and open none of their own.
// Their rows say cell by cell where NULL goes (an empty text of a NOT NULL
// column stays an empty text): see TextOrNull and BlobOrNull.
struct AndroidWriters {
    explicit AndroidWriters(SQLite3Wrapper& store);
    SQLite3Wrapper& db;
    TableWriter jid;
    TableWriter chatList;
    TableWriter chat;
    TableWriter groupParticipants;
    TableWriter participantsHistory;
    TableWriter messages;
    TableWriter quotes;
    TableWriter missedCalls;
    TableWriter missedCallParticipants;
    TableWriter products;
    TableWriter labels;
    TableWriter labeledJids;
    TableWriter callLog;
    TableWriter callLogParticipants;
};

// A text or blob cell that is NULL when the value is empty.
inline void TextOrNull(TableCells& cells, size_t column, std::string text) {
    if (text.empty())
        cells.SetNull(column);
    else
        cells.SetText(column, std::move(text));
}
inline void BlobOrNull(TableCells& cells, size_t column, std::vector<char> bytes) {
    if (bytes.empty())
        cells.SetNull(column);
    else
        cells.SetBlob(column, std::move(bytes));
}

// The templates a conversion uses, each checked once for the length its blob
// builder copies from: a template that is too short gives no blob, and one line
// in the log per template and conversion.
class TemplateSource {
public:
    explicit TemplateSource(const ThumbnailConfig& config) : config_(config) {}
    // The template under `key` when it holds at least `minimum` bytes, else null.
    const std::vector<char>* Get(const char* key, size_t minimum);

private:
    const ThumbnailConfig& config_;
    std::set<std::string> logged_;
};

}  // namespace LegacyIos2An
