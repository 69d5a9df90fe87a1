// WhatsApp from one Android phone to another. Nothing is converted and no store
// is written: the host is told which store files of the source backup to put on
// the target phone and which media files the source messages name. The answer,
// {"database": [...], "media": [...]}, is the request's output text and is also
// saved as "an_update.json" in the destination folder.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"

class OutputStage;

// `sourceFolder` holds apps/com.whatsapp/db below it; `destinationFolder`
// receives "an_update.json" and the empty "_wal" placeholders, only when the
// request succeeds. Returns 0, 1300, 1304, 1307, 1308, 1311 (a placeholder
// cannot be made), 1315 (stopped) or 1317 (the list cannot be saved); the output
// fields are set only on success.
uint32_t WhatsAppAndroidToAndroid(const std::string& sourceFolder, const std::string& destinationFolder,
                                  char** outData, int32_t* outLength, ProgressHandle progress);

// Adds "database": the source stores and their "-wal" companions, or an empty
// "_wal" placeholder in the destination for a store without one, made through
// `stage`. 0, or 1311 when a placeholder cannot be made.
uint32_t CollectAndroidDatabaseFiles(const std::string& sourceFolder, const std::string& destinationFolder,
                                     Json::Value& result, OutputStage& stage);
// Adds "media": the media paths of the source messages, or null when none names
// a file. Progress from 1 to 73 as the messages are read, their files listed and
// the list made a JSON value; 1315 on a stop.
uint32_t UpdateWhatsAppMediaJsonValue(const std::string& sourceFolder, Json::Value& result, ProgressHandle progress);
// Appends the media path of every media message of the store, chats in JID
// order, each file once (where it first appears), from whichever message table
// holds the history. `onShare` gets the share of the work done now and then (the
// rows read, then the files listed); when it returns false the reading ends with
// 1315. 1304 for a store that is no
// WhatsApp Android store.
uint32_t GetWhatsAppAndroidMedia(const std::string& storePath, std::vector<std::string>& media,
                                 const std::function<bool(double share)>& onShare = {});

// The JSON library's default writer form, as an exact-length block for the host.
bool StyledJsonToBuffer(const Json::Value& value, char** outData, int32_t* outLength);
// The same text into a file (truncated); false when it cannot be written.
bool WriteJsonValueToFile(const Json::Value& value, const std::string& path);
