/*
 * Reopens the caller's wrapper on a backup store, read-only, dropping the connection it held.
 */
#include "custom_src/WhatsappIosParserAlgorithm.h"

#include <sqlite3.h>

#include "common/BackupLookup.h"
#include "common/OpenConnectionRegistry.h"
#include "common/SQLite3Wrapper.h"

int32_t OpenBackupStoreReadOnly(SQLite3Wrapper& db, const std::string& path) {
    db.Close();
    db.path = path;
    sqlite3* handle = nullptr;
    const int result = OpenManifestReadOnly(path, &handle);
    // Set whatever the result, so a handle left by a failed open stays with the wrapper.
    db.db = handle;
    db.openTicks = OpenConnectionRegistry::NextOpenTicks();
    db.rc = result;
    return result;
}
