// The iOS-to-Android restore driver: finds ChatStorage.sqlite of an iTunes-style
// iOS backup by its backup file id (flat, in a two-character folder, or under
// "Snapshot"), opens it and the backup's Manifest.db read-only, loads the
// thumbnail templates of the resource folder, creates an empty msgstore.db in the
// output folder, then lets the iOS store manager read and the Android store
// manager write, batch by batch. The text it hands back is the Android
// "media_restore" list.
//
// The store is written under a working name beside msgstore.db and takes that
// name only once it is whole (rows, indexes, closed without a "-wal"): a stopped
// or failed conversion leaves the output folder as it found it, an earlier
// msgstore.db there included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/PrivateSourceCopy.h"
#include "common/ProgressReport.h"
#include "custom_src/whatsapp/ConversionDriver.h"
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/ios/WhatsappIosDbManager.h"

namespace WhatsappiOS2An {

class RestoreiOS2AnWhatsapp : public WhatsappConversion::ConversionDriver {
public:
    RestoreiOS2AnWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                          const std::string& resourceFolder, ProgressHandle progress);

    // 0, 1300, 1301, 1303, 1304, 1307, 1308 or 1315.
    uint32_t _InitObjectResource() override;
    // 0, 1315, the code of the failing store-manager operation, or 1310 when the
    // written store cannot be closed whole or take its name.
    uint32_t _RunRestore(char** outData, int32_t* outLength) override;

    // The five thumbnail configuration files of the resource folder and the keys
    // their bytes are kept under.
    struct ThumbConfigFile {
        const char* file;
        const char* key;
    };
    static const std::vector<ThumbConfigFile>& ThumbConfigFiles();

protected:
    using Flavour = WhatsappConversion::Flavour;
    RestoreiOS2AnWhatsapp(const std::string& sourceFolder, const std::string& outputFolder,
                          const std::string& resourceFolder, ProgressHandle progress, const Flavour& flavour);

private:
    uint32_t _InitThumbConfig();
    uint32_t _InitSrcDatabase();
    uint32_t _GetNeedDealMessageCount();
    uint32_t _InitDstDatabase();

    // Opens the backup's store read-only after checking that it is a whole
    // SQLite store; 0 or 1300.
    uint32_t _OpenSourceStore(const std::string& path);
    // Opens Manifest.db read-only (with its log beside it from a private
    // copy); a backup without one gets an empty in-memory store for the
    // lookups, nothing is created in the backup. 0 or 1300.
    uint32_t _OpenManifest(const std::string& path);

    // The steps of _RunRestore after the chats are read: the batches of
    // messages, read and written in one transaction of the new store (0, 1306
    // when it cannot begin or commit, 1315, or the failing code); the writing
    // side's steps after the last batch and the indexes.
    uint32_t _ConvertBatches(const std::string& name);
    uint32_t _WriteClosingSteps(const std::string& name);

    // Progress across the batches: `part` (0 to 1) of the batch just read is done.
    void _ReportBatch(double part) const;

    std::string resource_folder_;
    PrivateSourceCopy source_copy_;
    PrivateSourceCopy manifest_copy_;
};

}  // namespace WhatsappiOS2An
