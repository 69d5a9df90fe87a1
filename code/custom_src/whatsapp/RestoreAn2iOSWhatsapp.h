// The Android-to-iOS restore driver: opens the Android msgstore.db of an Android
// backup folder layout, writes its message thumbnails as numbered ".thumb" files
// into the output folder, creates an empty ChatStorage.sqlite flat in the output
// folder under its backup file id, then lets the Android store manager read and
// the iOS store manager write, batch by batch. The text it hands back is the
// iOS media list.
//
// Every file (the store, the thumbnails, the Business labels store) is written
// under a working name beside its own and takes that name only once the
// conversion is done, the store last: a stopped, failed or killed conversion
// leaves no file under a final name, and the next one clears what a killed
// one left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "custom_src/whatsapp/ConversionDriver.h"
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/ios/WhatsappIosDbManager.h"

namespace WhatsappAn2iOS {

class RestoreAn2iOSWhatsapp : public WhatsappConversion::ConversionDriver {
public:
    RestoreAn2iOSWhatsapp(const std::string& sourceFolder, const std::string& outputFolder, ProgressHandle progress);

    // 0, 1300, 1301, 1304, 1307, 1308 or 1315.
    uint32_t _InitObjectResource() override;
    // 0, 1315 or the code of the failing store-manager operation.
    uint32_t _RunRestore(char** outData, int32_t* outLength) override;

protected:
    using Flavour = WhatsappConversion::Flavour;
    RestoreAn2iOSWhatsapp(const std::string& sourceFolder, const std::string& outputFolder, ProgressHandle progress,
                          const Flavour& flavour);

private:
    uint32_t _InitSrcDatabase();
    uint32_t _GetChatJid();
    uint32_t _GetAnMsgThumb();
    uint32_t _GetAnMsgThumbs();
    // A failing step of a thumbnail walk: 1315 when a stop broke the read off,
    // else 1307 after the failure line.
    uint32_t _ThumbnailReadFailed(const std::string& name);
    uint32_t _GetNeedDealMessageCount(const std::string& sql);
    uint32_t _InitDstDatabase();
    uint32_t _InitIOSDatabasePrimaryKey();
    // The steps of _RunRestore after the chats are read: the batches of
    // messages, read and written (0, 1315 or the failing code); the check that
    // some message was written where the chats written have messages (1306);
    // the writing side's steps after the last batch and the indexes.
    uint32_t _ConvertBatches(const std::string& name);
    uint32_t _CheckMessagesWritten(const std::string& name) const;
    uint32_t _WriteClosingSteps(const std::string& name);
    static int32_t _WriteBytesToFile(const std::vector<char>& bytes, const std::string& path);

    // One thumbnail file of a message, numbered n, into the output folder.
    void _WriteThumbnail(const std::vector<char>& blob, const std::string& keyId, const std::string& chatJid,
                         int64_t fromMe, int32_t& number);
    // The stretches of the progress, from the thumbnails and the messages to convert.
    void _PlanProgress(int64_t thumbnails);

    ProgressSpan thumbnails_progress_{2, 25};
    ProgressSpan batches_progress_{35, 65};
    ProgressSpan indexes_progress_{70, 99};
};

}  // namespace WhatsappAn2iOS
