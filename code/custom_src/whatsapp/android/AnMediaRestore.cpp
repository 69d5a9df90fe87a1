/*
 * Moves path pairs, in their given order, into a JSON tree that the caller writes out.
 */
#include "custom_src/whatsapp/android/AnMediaRestore.h"

namespace AnMediaRestore {

Json::Value Document(std::vector<MediaRestorePair> pairs) {
    // Null until the first append makes it an array.
    Json::Value list;
    for (auto& pair : pairs) {
        Json::Value item;
        item["local_path"] = std::move(pair.local_path);
        item["destination_path"] = std::move(pair.destination_path);
        list.append(std::move(item));
        pair = MediaRestorePair();
    }
    Json::Value document;
    document["media_restore"] = std::move(list);
    return document;
}

}  // namespace AnMediaRestore
