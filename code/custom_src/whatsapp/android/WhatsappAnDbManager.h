// The Android side of a WhatsApp conversion: it runs the msgstore.db reader
// (Android to iOS) or writer (iOS to Android) for the restore drivers, one
// fixed sequence of steps per operation, with a stop check between steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/PrivateSourceCopy.h"
#include "common/ProgressReport.h"
#include "custom_src/whatsapp/DatabaseManagers.h"
#include "custom_src/whatsapp/android/WhatsappAnConvertAlgorithm.h"
#include "custom_src/whatsapp/android/WhatsappAnParserAlgorithm.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"

class WhatsappAnDbManager : public AnDatabaseManager {
public:
    WhatsappAnDbManager(ProgressHandle progress, WhatsappDataManager* dataManager);
    ~WhatsappAnDbManager() override;

    // Opens the source msgstore.db read-only into the data manager's sourceDb,
    // after checking that it is an SQLite store whose schema can be read and
    // that is not cut short; sets has_message_table. 1308 when there is no
    // such file, 1300 when it cannot serve as a source.
    uint32_t OpenSourceStore(const std::string& path);

    // Chats, groups and (Business) labels of the source store; progress within
    // parser_progress.
    uint32_t Parser() override;
    // Groups, chats, labels and the media list of the target store. A failed
    // labels step does not stop the media list, but its code is returned.
    uint32_t Convert() override;
    // The next batch of messages of the source store. The batch before was
    // written by the other side's ConvertProtected, so its messages are let go
    // first: memory holds one batch.
    uint32_t ParserProtected() override;
    // The messages of the batch just read, into the target store.
    uint32_t ConvertProtected() override;

    ProgressHandle progress;
    WhatsappDataManager* data_manager;
    WhatsappAnParserAlgorithm parser;
    // The writer; the iOS-to-Android drivers set its data_manager and media_root.
    WhatsappAnConvertAlgorithm converter;

private:
    // A source with its log beside it is read from a copy of both.
    PrivateSourceCopy source_copy_;
};
