// libFuzzer target for the iOS-to-iOS request text (RestoreWhatsApp type 0):
// the JSON reader, the kind checks of the selection, the walk that collects
// the media paths and the filter that keeps only paths inside the backup. Any
// input is read or refused; nothing may crash, leak or read out of bounds.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BackupLookup.h"
#include "common/JsonHelpers.h"
#include "custom_src/whatsapp/paths/WhatsappIos2Ios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value root;
    if (ParseJsonString(text, &root) != 0) return 0;
    std::string problem;
    if (!IsIos2IosSelectionWellFormed(root, &problem)) return 0;
    std::vector<std::string> paths;
    const Json::Value chats = root.get("whatsapp_chatsessions", Json::Value());
    if (CollectSelectedChatMedia(chats, &paths, nullptr) != 0) return 0;
    // A folder that does not exist: every path is refused, each by its rule.
    FilterExistingBackupFiles(paths, "/nonexistent-ferrywell-fuzz-backup", 0);
    return 0;
}
