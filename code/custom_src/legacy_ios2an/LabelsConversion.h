// The chat labels of a WhatsApp Business backup: the labels store beside
// ChatStorage.sqlite gives the labels and the labeled chats, the iOS store the
// chats' JIDs, and the Android store receives "labels" and "labeled_jids".
// Nothing here fails the conversion: a label store that is missing or cannot
// be read is logged and leaves the labels out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

struct LabeledJid {
    int32_t label_pk = 0;  // the label's Z_PK in the labels store
    std::string jid;
};

// `storeFolder` is the folder holding the backup's stored copies. 0, also when
// the labels are lost for want of a labels store, a join table, or a file that
// opens as a store; 1307 when the labels store's list of tables or rows of
// either store cannot be read.
uint32_t ConvertLabels(SQLite3Wrapper& ios, AndroidWriters& android, const std::string& backupFolder,
                       const std::string& storeFolder);
// Each label row: "Z_PK", "ZLABELID", "ZCOLORID", "ZPREDEFINEDID", "ZNAME" as texts. 0, 1304 or 1307.
uint32_t GetLabelInfo(SQLite3Wrapper& labels, std::vector<std::map<std::string, std::string>>& rows);
// The labeled chats. 0, 1304, 1305 or 1307.
uint32_t GetLabelProxyInfo(SQLite3Wrapper& ios, SQLite3Wrapper& labels, std::vector<LabeledJid>& pairs);
// The "labels" rows; `labelRowIds` maps each label's Z_PK to its "labels"._id
// (the row already holding its name for a repeated name). 0, 1304 or 1306.
uint32_t UpadteLabelInfo(AndroidWriters& android, const std::vector<std::map<std::string, std::string>>& rows,
                         std::map<int32_t, int64_t>& labelRowIds);
// The "labeled_jids" rows, each naming its label's "labels"._id. 0 or 1306.
uint32_t UpdateLabelProxyInfo(AndroidWriters& android, const std::vector<LabeledJid>& pairs,
                              const std::map<int32_t, int64_t>& labelRowIds);

}  // namespace LegacyIos2An
