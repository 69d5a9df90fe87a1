// Reading of the older Android `messages` table (one row per message) into
// message records grouped by chat, through the generic table model. The
// Android-to-Android request takes the media paths from it; the legacy
// Android-to-iOS converter runs the same row steps with its own readers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "custom_src/whatsapp/paths/AnToIosContext.h"
#include "custom_src/whatsapp/paths/DbOneTableData.h"

// Chat JID (compared byte by byte) -> that chat's messages in reading order.
using AnChatMessages = std::map<std::string, std::vector<AnMessageRecord>>;
// Message row id -> true for a video call.
using AnMissedCallMap = std::map<int64_t, bool>;
// Participant hash -> JID list.
using AnParticipantsHistoryMap = std::map<std::string, std::string>;

// Reads every message into `chats`. Returns 0 or the code of ScanAnMessages.
uint32_t GetAnMessages(SQLite3Wrapper& db, AnChatMessages& chats);

// How often a scan reports the rows it has read.
constexpr int64_t kAnScanTick = 1000;
// One reading of the `messages` table, row by row (only the row at hand is held).
struct AnMessageScan {
    // Whether a row of that chat, of that message kind, is read further.
    std::function<bool(const std::string& chatJid, int32_t kind)> wants;
    // Each record read (each copy of a group event split per participant).
    std::function<void(const std::string& chatJid, AnMessageRecord&& record)> take;
    // Every kAnScanTick rows, with the rows read so far; false ends the scan with 1315.
    std::function<bool(int64_t rows)> onRows;
};
// Returns 0, 1315 when onRows ended it, or the code of the `messages` query or
// of a side table (missed calls, participant changes, templates) that is there
// but cannot be read (1307).
uint32_t ScanAnMessages(SQLite3Wrapper& db, const AnMessageScan& scan);
uint32_t GetAnMissedCall(SQLite3Wrapper& db, AnMissedCallMap& calls);
uint32_t GetAnGroupParticipantsHistory(SQLite3Wrapper& db, AnParticipantsHistoryMap& history);
// Both maps above, read before the messages of the older table: 0 also for a
// store that lacks either table (older app versions); 1307 when one that is
// there cannot be read, or its messages would go across without what it holds.
uint32_t GetAnMessageSideMaps(SQLite3Wrapper& db, AnMissedCallMap& calls, AnParticipantsHistoryMap& history);
// Takes a text message's text from the template table when its own is empty.
uint32_t SearchDataFromFtsContent(int64_t rowId, AnMessageRecord& record, SQLite3Wrapper& db);

// Row steps: each fills its part of the record; false means the record stops here.
bool ParseAnMessageKind(const DbOneLineData& row, AnMessageRecord& record, const AnMissedCallMap& calls);
// `unreadable` becomes 1307 when the template table that holds the text of an
// empty text message is there but cannot be read (the record is then no whole
// one), and stays as it was otherwise.
bool ParseAnMessageFields(const DbOneLineData& row, AnMessageRecord& record, SQLite3Wrapper& db,
                          uint32_t& unreadable);
bool ParseAnMessageParticipant(AnMessageRecord& record, const DbOneLineData& row,
                               const AnParticipantsHistoryMap& history);
bool ParseAnMessageMedia(AnMessageRecord& record, const DbOneLineData& row);
bool ParseAnMessageSender(const DbOneLineData& row, AnMessageRecord& record);
// Appends the record; a group event naming several participants gives one copy each.
void AddAnMessageToList(std::vector<AnMessageRecord>& list, const AnMessageRecord& record);

struct sqlite3;
// The same readers on a raw handle that someone else opened and closes.
uint32_t GetAnMessages(sqlite3* connection, AnChatMessages& chats);
uint32_t GetAnMissedCall(sqlite3* connection, AnMissedCallMap& calls);
uint32_t GetAnGroupParticipantsHistory(sqlite3* connection, AnParticipantsHistoryMap& history);
uint32_t SearchDataFromFtsContent(int64_t rowId, AnMessageRecord& record, sqlite3* connection);
bool ParseAnMessageFields(const DbOneLineData& row, AnMessageRecord& record, sqlite3* connection,
                          uint32_t& unreadable);

int32_t MapAnMessageKind(int32_t type, int64_t action, bool broadcast);
int32_t AnMediaTypeToKind(int32_t type);
// Whether messages of that media kind keep a file (their blob or row names its path).
bool AnMediaKindHasFile(int32_t mediaKind);

// The media type of a row: the integer when stored as one, else the decimal
// number at the start of the text (0 when there is none).
int32_t ReadAnMediaType(const DbOneFieldData& cell);

// A text cell's text; the bytes of a text that a store keeps as a blob (older
// stores do, for texts they could not encode).
std::string CellText(const DbOneFieldData& cell);
// Android milliseconds to whole Unix seconds, truncated toward zero.
int64_t MillisecondsToSeconds(int64_t milliseconds);
// The non-empty pieces between occurrences of `separator`, in order.
std::vector<std::string> SplitStringSkipEmpty(const std::string& text, const std::string& separator);
