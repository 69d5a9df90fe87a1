// The Core Data bookkeeping rows that make a store one the app opens: the
// Z_METADATA row of ChatStorage.sqlite (store type and the version hash of every
// entity of the app's data model) and that of the Business labels store, and the
// object URI by which the labels store names a chat session. Both the class-based
// and the free-function Android-to-iOS conversion write them through these.
#pragma once

#include <cstdint>
#include <string>

#include "common/SQLite3Wrapper.h"

namespace WhatsappIosMetadata {

// One Z_METADATA row, in a transaction of its own. 0, or the table writer's code
// (1304, 1306); `operation` names the step in the log lines.
uint32_t WriteChatStorageRow(SQLite3Wrapper& db, const char* operation);
uint32_t WriteLabelsStoreRow(SQLite3Wrapper& db, const char* operation);

// "x-coredata://<ChatStorage.sqlite's store id>/WAChatSession/p<Z_PK>".
std::string ChatSessionUri(int64_t chatSessionPk);

}  // namespace WhatsappIosMetadata
