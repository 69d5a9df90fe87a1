// libFuzzer target for the request text of the JSON-selected LINE write-back
// (RestoreLine type 0): the JSON reader, the walk over the accounts' chats and
// messages that collects the files named, and the filter that keeps only files
// inside the backup. Lists and objects are walked alike, as the request reads
// them; nothing may crash, leak or read out of bounds.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BackupLookup.h"
#include "common/JsonHelpers.h"
#include "custom_src/line/RestoreLineJsonToIos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value root;
    if (ParseJsonString(text, &root) != 0 || !root.isObject()) return 0;
    const Json::Value accounts = root.get("line_accounts", Json::Value());
    if (!accounts.isArray() && !accounts.isObject()) return 0;
    std::vector<std::string> files;
    for (const Json::Value& account : accounts) {
        if (!account.isObject()) continue;
        const Json::Value chats = account.get("line_chat_sessions", Json::Value());
        if ((chats.isArray() || chats.isObject()) && CollectChatFiles(chats, &files) != 0) return 0;
    }
    FilterExistingBackupFiles(files, "/nonexistent-ferrywell-fuzz-backup", 0);
    return 0;
}
