// WhatsApp history fetched from iCloud, for an iOS backup. No store is converted:
// for every media file and thumbnail that ChatStorage.sqlite names, the host gets
// where the file lies on its disk and where it belongs in the backup, as fixed
// 1540-byte records in batches of at most 10000 through its ICloudBatchCallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib_ferrywell.h"
#include "common/PrivateSourceCopy.h"
#include "common/ProgressReport.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/ObjectController.h"

static_assert(sizeof(ICloudRecord) == 1540, "the host reads records 1540 bytes apart");

constexpr int32_t kICloudBatchRecords = 10000;

// The per-row progress of the listings: 10 to 100 over the rows counted at the
// start. None when nothing was counted; never above 100 when more rows come than
// were counted.
std::optional<double> ICloudRowProgress(uint32_t processed, int64_t total);

namespace WhatsappiCloud2iOS {

class RestoreiCloud2iOSWhatsapp;

// The records of one listing, handed to the host each time 10000 are collected.
class ICloudRecordBatch {
public:
    explicit ICloudRecordBatch(ICloudBatchCallback* sink);
    // Copies the record in; a full batch goes to the host. False when the host
    // reported a failure: the batch must not be used any more.
    bool Append(const ICloudRecord& record);
    // Hands the records collected so far to the host; false on the host's failure.
    bool Flush();
    int32_t count() const { return count_; }

private:
    ICloudBatchCallback* sink_;  // the request block's field, read at every flush
    std::vector<ICloudRecord> records_;
    int32_t count_ = 0;
};

class RestoreiCloud2iOSWhatsapp : public ObjectManager::ObjectController {
public:
    // `sink` is the address of the request block's icloud_sink field.
    RestoreiCloud2iOSWhatsapp(const std::string& sourceFolder, ICloudBatchCallback* sink, ProgressHandle progress);
    ~RestoreiCloud2iOSWhatsapp() override;

    uint32_t _InitObjectResource() override;
    // The two listings, both run; 0, or the code of the first that failed (1304,
    // 1306). The output fields stay untouched (the result goes through the batches).
    uint32_t _RunRestore(char** outData, int32_t* outLength) override;

    // One listing: every row of `sql` gives a file record and the folder records above it.
    uint32_t ParseAppendixPath(const std::string& sql);
    // Folder records for the folders of `devicePath` not sent yet, outermost first.
    bool AppendFolderRecords(const std::string& devicePath, ICloudRecordBatch& batch);

private:
    uint32_t processed_ = 0;
    int64_t total_ = 0;
    std::string sourceFolder_;
    PrivateSourceCopy storeCopy_;  // before the connection: it outlives it
    SQLite3Wrapper storeDb_;
    std::unordered_set<std::string> seenFolders_;
    std::vector<std::string> mediaFolders_;  // tried in this order
    ICloudBatchCallback* sink_;
    ProgressHandle progress_;
};

}  // namespace WhatsappiCloud2iOS
