#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

#include <sqlite3.h>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Wrapper.h"

int32_t OpenBackupStoreReadOnly(SQLite3Wrapper& db, const std::string& path) { return db.OpenReadOnly(path); }

uint32_t WhatsappIosParserAlgorithm::_QueryFailed(const char* operation, SQLite3Wrapper& db) {
    // A row that cannot be read is a part of the history that cannot be
    // converted: the request says so instead of going on without it.
    return LogQueryFailed(operation, db);
}
