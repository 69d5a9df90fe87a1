// Business labels and their assignments, and the list of media files the host
// copies to the phone.
#include <json/json.h>

#include <set>
#include <string>
#include <utility>

#include "common/Constants.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/TableWriter.h"
#include "custom_src/whatsapp/android/AnMediaRestore.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"

uint32_t WhatsappAnConvertAlgorithm::ConvertLabels() {
    static const char* const kName = "WhatsappAnConvertAlgorithm::ConvertLabels";
    if (!_HasDataManager(kName)) return ResultCode::kArgumentMissing;
    if (!data_manager->isBusiness) return ResultCode::kSuccess;

    TableWriter labels(data_manager->targetDb, kAnTableLabels, kName);
    uint32_t code = labels.Begin();
    if (code != ResultCode::kSuccess) return code;

    // The store keeps a label name once (a unique index on it), while the iOS
    // labels store may hold two labels of one name: the second keeps its chats
    // under the name with a number added, told in the log, instead of failing
    // the whole conversion after every message was written.
    std::set<std::string> names;
    for (const auto& entry : data_manager->labels) {
        std::string name = entry.second.label_name;
        for (int copy = 2; !names.insert(name).second; ++copy) {
            name = entry.second.label_name + " (" + std::to_string(copy) + ")";
            if (names.count(name) == 0)
                FW_LOG_AS(kName, LogLevel::kWarning, "Label %d shares its name with another; written as {%s}",
                          static_cast<int>(entry.first), name.c_str());
        }
        SQLite3Row row;
        row.SetInt64("_id", entry.first);
        row.SetText("label_name", name);
        row.SetInt64("predefined_id", entry.second.predefined_id);
        row.SetInt64("color_id", entry.second.color_id);
        // The app orders labels by this column; the label's own id keeps the
        // order the labels had.
        row.SetInt64("sort_id", entry.first);
        code = labels.Insert(row, "[" + std::to_string(entry.first) + "]");
        if (code != ResultCode::kSuccess) return code;
    }

    TableWriter byText(data_manager->targetDb, kAnTableLabeledJids, kName);
    for (const auto& entry : data_manager->labeledJids)
        for (int32_t label : entry.second) {
            SQLite3Row row;
            row.SetInt64("label_id", label);
            row.SetText("jid", entry.first);
            code = byText.Insert(row, "[" + std::to_string(label) + "]");
            if (code != ResultCode::kSuccess) return code;
        }

    TableWriter byRow(data_manager->targetDb, kAnTableLabeledJid, kName);
    for (const auto& entry : data_manager->labeledJids) {
        auto jidRow = jid_row_ids.find(entry.first);
        if (jidRow == jid_row_ids.end() || jidRow->second <= 0) {
            FW_LOG_AS(kName, LogLevel::kWarning, "Labelled JID without jid row, its labels are kept by text only.");
            continue;
        }
        for (int32_t label : entry.second) {
            SQLite3Row row;
            row.SetInt64("label_id", label);
            row.SetInt64("jid_row_id", jidRow->second);
            code = byRow.Insert(row, "[" + std::to_string(label) + "]");
            if (code != ResultCode::kSuccess) return code;
        }
    }
    return labels.Commit();
}

void WhatsappAnConvertAlgorithm::BuildMediaRestoreList() {
    if (!_HasDataManager("WhatsappAnConvertAlgorithm::BuildMediaRestoreList")) return;
    // The list goes into the document, each pair let go as it is taken: the
    // list, the document and its text are not all held at once.
    Json::Value document = AnMediaRestore::Document(std::move(media_restore));
    media_restore.clear();
    std::vector<std::pair<const std::string*, uint32_t>>().swap(media_restore_places_);
    data_manager->JsonValueToString(document);
}
