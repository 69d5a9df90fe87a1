#include "custom_src/whatsapp/android/AnMediaRestore.h"

namespace AnMediaRestore {

Json::Value Document(const std::vector<MediaRestorePair>& pairs) {
    Json::Value list;
    for (const auto& pair : pairs) {
        Json::Value item;
        item["local_path"] = pair.local_path;
        item["destination_path"] = pair.destination_path;
        list.append(item);
    }
    Json::Value document;
    document["media_restore"] = list;
    return document;
}

}  // namespace AnMediaRestore
