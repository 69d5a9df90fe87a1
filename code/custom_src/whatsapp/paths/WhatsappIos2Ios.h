// WhatsApp iOS to iOS: lists, for writing back onto another iOS device, the media
// files of the chats the host chose, the source backup's ChatStorage.sqlite and
// ContactsV2.sqlite whole, and two empty "-wal" files; no store row is written.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgressReport.h"

// Request text: {"whatsapp_chatsessions": [chat, ...]}. Writes the "update_item"
// list into *outData / *outLength and, when it is whole, the two empty "-wal"
// files into tempFolder. 0, 1300, 1302, 1303, 1304, 1305, 1307, 1308, 1311 or
// 1315. Progress counts the request's messages: the walk of the request text
// takes the first tenth, the file checks of its paths up to a half, the manifest
// lookups the rest.
uint32_t RestoreIOS2IOSWhatsApp(const std::string& inFolder, const std::string& outFolder,
                                const std::string& tempFolder, const std::string& requestText, char** outData,
                                int32_t* outLength, ProgressHandle progress);

// Appends each chat's two paths, its group members' and its media messages'
// paths; progress is counted in messages, each walked one counting `share` of
// one: with a share below 1 the walk is the first step of a longer job and sends
// no end report of its own. 0 or 1315. Expects a selection that passed
// IsIos2IosSelectionWellFormed.
uint32_t CollectSelectedChatMedia(const Json::Value& chats, std::vector<std::string>* mediaPaths,
                                  ProgressHandle progress, double share = 1.0);
uint32_t CollectGroupMemberMedia(const Json::Value& members, std::vector<std::string>* mediaPaths);
uint32_t CollectMessageMedia(const Json::Value& messages, std::vector<std::string>* mediaPaths);

// Whether every value the walk reads has a kind it can read (objects where
// objects are walked, arrays where arrays are, scalars where texts are, a number
// or Boolean for "ZMEDIAITEM"). On false, *problem says what was wrong.
bool IsIos2IosSelectionWellFormed(const Json::Value& root, std::string* problem);
