// Row copiers for an iOS WhatsApp Core Data store (ChatStorage.sqlite, and the
// contact table of ContactsV2.sqlite): rows arrive as JSON objects whose members
// carry the column values; a row the store already holds (by its natural key) is
// skipped, every new row gets its key from the store, parent keys come in as
// arguments, and Z_PRIMARYKEY.Z_MAX is raised to each table's largest key.
//
// The caller opens and closes the connection and decides on transactions; rows
// written before a failure stay. A member of the wrong JSON kind (text where a
// number is read, an array where a text is read) is a value that cannot be bound:
// 1305, before that row is written.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

// Batch inserts of the rows not yet present; `rows` is an array of row objects
// (an object's member values are walked the same way). 0, 1304, 1305, 1306, 1307.
uint32_t InsertAddressBookContacts(SQLite3Wrapper& db, const Json::Value& rows);  // key ZIDENTIFIER
uint32_t InsertGroupMembersChanges(SQLite3Wrapper& db, const Json::Value& rows);  // key ZGROUPJID+ZMEMBERJIDS+ZPHASHBEFORECHANGE
uint32_t InsertProfilePictureItems(SQLite3Wrapper& db, const Json::Value& rows);  // key ZJID
uint32_t InsertProfilePushNames(SQLite3Wrapper& db, const Json::Value& rows);     // key ZJID

// One row for a parent, unless the parent already has one.
uint32_t InsertGroupInfo(SQLite3Wrapper& db, const Json::Value& row, int64_t chatKey);
uint32_t InsertMessageInfo(SQLite3Wrapper& db, const Json::Value& row, int64_t messageKey);
uint32_t InsertVCardMention(SQLite3Wrapper& db, const Json::Value& row, int64_t mediaItemKey);
// The media item, then its vCard mention when "is_vcard" is true.
uint32_t InsertMediaItem(SQLite3Wrapper& db, const Json::Value& row);

// Reverse links, set by key. 0, 1304, 1305, or 1306 (1309 for the media item).
uint32_t UpdateChatGroupInfo(SQLite3Wrapper& db, int64_t groupInfoKey, int64_t chatKey);  // 0 key: nothing
uint32_t UpdateChatLastMessage(SQLite3Wrapper& db, int64_t messageKey, int64_t chatKey);
uint32_t UpdateMediaItemMessage(SQLite3Wrapper& db, int64_t messageKey, int64_t mediaItemKey);
uint32_t UpdateMessageMessageInfo(SQLite3Wrapper& db, int64_t messageInfoKey, int64_t messageKey);
// ZREMOVED = 0 on the chat. 0, 1304, 1305 or 1309.
uint32_t ResetChatRemoved(SQLite3Wrapper& db, int64_t chatKey);

// Z_PK of the chat's member with that JID; *outKey is written only when found.
// 0, 1304, 1305 or 1307.
uint32_t GetGroupMemberKey(SQLite3Wrapper& db, const std::string& memberJid, int64_t chatKey, int64_t* outKey);
// Whether a profile picture item with that JID and a non-zero key exists.
bool HasProfilePictureItem(SQLite3Wrapper& db, const std::string& jid);
// Column 0 of the first row (0 without one). 0, 1304, or 1307 when the query
// fails (then *out is untouched).
uint32_t QueryFirstInt(SQLite3Wrapper& db, const std::string& sql, int64_t* out);
// Runs one statement. 0, 1304 or 1309.
uint32_t ExecuteStatement(SQLite3Wrapper& db, const std::string& sql);

// Z_MAX of "WAAddressBookContact" / of the nine chat-store entities = the
// largest Z_PK of their tables (0 for an empty table). Stops at the first
// failure; updates made before it stay.
uint32_t UpdateAddressBookContactMaxKey(SQLite3Wrapper& db);
uint32_t UpdateEntityMaxKeys(SQLite3Wrapper& db);

struct sqlite3;
// The same steps on a raw handle that someone else opened and closes.
uint32_t InsertAddressBookContacts(sqlite3* db, const Json::Value& rows);
uint32_t InsertGroupMembersChanges(sqlite3* db, const Json::Value& rows);
uint32_t InsertProfilePictureItems(sqlite3* db, const Json::Value& rows);
uint32_t InsertProfilePushNames(sqlite3* db, const Json::Value& rows);
uint32_t InsertGroupInfo(sqlite3* db, const Json::Value& row, int64_t chatKey);
uint32_t InsertMessageInfo(sqlite3* db, const Json::Value& row, int64_t messageKey);
uint32_t InsertVCardMention(sqlite3* db, const Json::Value& row, int64_t mediaItemKey);
uint32_t InsertMediaItem(sqlite3* db, const Json::Value& row);
uint32_t UpdateChatGroupInfo(sqlite3* db, int64_t groupInfoKey, int64_t chatKey);
uint32_t UpdateChatLastMessage(sqlite3* db, int64_t messageKey, int64_t chatKey);
uint32_t UpdateMediaItemMessage(sqlite3* db, int64_t messageKey, int64_t mediaItemKey);
uint32_t UpdateMessageMessageInfo(sqlite3* db, int64_t messageInfoKey, int64_t messageKey);
uint32_t ResetChatRemoved(sqlite3* db, int64_t chatKey);
uint32_t GetGroupMemberKey(sqlite3* db, const std::string& memberJid, int64_t chatKey, int64_t* outKey);
bool HasProfilePictureItem(sqlite3* db, const std::string& jid);
uint32_t QueryFirstInt(sqlite3* db, const std::string& sql, int64_t* out);
uint32_t ExecuteStatement(sqlite3* db, const std::string& sql);
uint32_t UpdateAddressBookContactMaxKey(sqlite3* db);
uint32_t UpdateEntityMaxKeys(sqlite3* db);

// Appends {object[name1]: object[name3]} when the text under name1 is not empty,
// then {object[name2]: object[name4]} likewise; values read as text. A value that
// is no text (an array or object) adds nothing.
void AppendPathPairs(Json::Value* array, const Json::Value& object, const std::string& name1,
                     const std::string& name2, const std::string& name3, const std::string& name4);
