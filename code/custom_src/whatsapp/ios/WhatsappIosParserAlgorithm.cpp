#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

#include <sqlite3.h>

#include "common/SQLite3Wrapper.h"

int32_t OpenBackupStoreReadOnly(SQLite3Wrapper& db, const std::string& path) {
    db.Close();
    db.path = path;
    return db.OpenReadOnly();
}
