// How the library reads and writes JSON: the two writer forms, request-text
// parsing with its 1302 failure, exact-length output blocks for the host, JSON
// files, and the write-back list "update_item" that tells the host which files of
// an iOS backup to replace.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/BackupLookup.h"

// Styled form: three-space indentation, no comments. Write-back lists, progress
// texts and JSON files use it.
std::string JsonToStyledString(const Json::Value& value);
// Default form: the JSON library's defaults (tab indentation). The WhatsApp media
// lists use it.
std::string JsonToDefaultString(const Json::Value& value);

// Appends `text` as a JSON string: quoted, with the quote, the backslash and
// the control characters escaped and every other byte as it is (the caller
// hands in valid UTF-8). For JSON texts written without a Json::Value.
void AppendJsonQuoted(std::string& out, const std::string& text);

// {"update_item": [...]} from the items, in order; "HomeDomain" entries for the
// domain itself and for "Library" are left out. Null when nothing is left.
Json::Value BuildUpdateItemJson(const std::vector<BackupFileItem>& items);

// Copies `text` into a fresh heap block of exactly its length (no terminating
// zero) for the host, who releases it with FreeRestoreData. On failure (no
// memory, a text too long for the 32-bit length) both outputs are emptied and
// false is returned.
bool CopyTextToBuffer(const std::string& text, char** outData, int32_t* outLength);
// The styled text of `value` as such a block.
bool JsonValueToBuffer(const Json::Value& value, char** outData, int32_t* outLength);

// Parses the whole text (comments not collected). 0, or 1302 with the reader's
// messages in the log. None of the three readers throws, whatever the text.
uint32_t ParseJsonString(const std::string& text, Json::Value* value);
// The stop check of a long parse: called with the bytes read so far, at the
// start and then every JsonPieceSizes::checkEvery bytes; true stops the reading.
using JsonStopCheck = std::function<bool(size_t bytesRead)>;
struct JsonPieceSizes {
    size_t piece = 64 * 1024;        // a list or object up to this length is read in one go
    size_t checkEvery = 256 * 1024;  // bytes read between two stop checks
};
// ParseJsonString for request texts of tens of megabytes, which the reader
// takes a second or more for: a stop asked meanwhile ends the reading within a
// moment (1315, logged, `value` untouched). A text above one piece is read a
// part at a time (the lists and objects too long for a piece are split into
// their elements and members, found by JsonSpanScanner); a text the scanner is
// unsure of, or that one of its parts fails, is read whole by ParseJsonString
// as it stands, so both ways give the same value (as operator== compares it)
// and refuse the same texts with the same log line.
uint32_t ParseJsonStringStoppable(const std::string& text, Json::Value* value, const JsonStopCheck& shouldStop,
                                  JsonPieceSizes sizes = JsonPieceSizes());
// Parses with the reader's defaults; the messages go to `errors`.
bool ParseJsonFromString(const std::string& text, Json::Value* value, std::string* errors);

// The member `key` as text: "" for an empty key or a missing member, numbers in
// decimal, Booleans as "true"/"false". Throws Json::LogicError when `value` is
// neither an object nor null or the member is an array or object.
std::string JsonGetString(const Json::Value& value, const std::string& key);
// Whether JsonGetString(value, key) answers without throwing.
bool IsJsonTextReadable(const Json::Value& value, const std::string& key);

// Writes the styled text into an open stream (no newline added); a closed stream
// is left alone.
void WriteJsonToStream(const Json::Value& value, std::fstream& stream);
// Saves the styled text as the new output file `path` (WriteOutputFile: an
// earlier file or a link there is replaced); a failure is only logged.
void SaveJsonToFile(const Json::Value& value, const std::string& path);
// Saves the styled text as the new output file `path` (WriteOutputFile) and tells
// whether the whole text is in the file: false when the file cannot be made or
// the write falls short, with the system's reason in `error`.
bool WriteJsonFile(const Json::Value& value, const std::string& path, std::string* error);
// Loads and parses a JSON file; false when it cannot be opened or parsed.
bool LoadJsonFromFile(const std::string& path, Json::Value* value, std::string* errors);
