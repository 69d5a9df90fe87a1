// The JSON-selected LINE write-back: from the request text's accounts, chats and
// messages, the list of files of the source iOS backup that the host writes back
// into the device (the selected media and thumbnails, each selected account's
// Line.sqlite) and an empty "-wal" companion per store, made in the working
// folder. No store is changed and no file is copied; both backups are only read.
// The "-wal" files take their names only when the list is complete: a request
// that fails or is stopped leaves the working folder as it was.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgressReport.h"

// in_folder: the source backup (its stores and media go back to the device);
// out_folder: the target backup, whose Manifest.db must know an account's
// Line.sqlite too before that account's files are taken; temp_folder: where the
// empty "-wal" files are made. The write-back list goes into *out_data/*out_len.
// Progress, in percent, follows the checks of the selected files.
// 0; 1303 an empty request text; 1304 a backup without Manifest.db or a failed
// manifest lookup; 1300 a manifest that cannot be opened; 1302 no JSON; 1315
// stopped; 1311 an empty "-wal" that cannot be made. Only 0 hands out a list.
uint32_t RestoreLineJsonToIos(const std::string& in_folder, const std::string& out_folder,
                              const std::string& temp_folder, const std::string& request_text, char** out_data,
                              int32_t* out_len, ProgressHandle progress = nullptr);

// The "backup_media" and then the "backup_thumb" text of every message of every
// chat, appended to `files`. 0, or 1315 when a stop is asked for before a chat
// or a message.
uint32_t CollectChatFiles(const Json::Value& chats, std::vector<std::string>* files);
uint32_t CollectMessageFiles(const Json::Value& messages, std::vector<std::string>* files);
