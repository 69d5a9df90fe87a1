// What the two WhatsApp conversion drivers (Android to iOS and iOS to Android,
// each with its Business twin) are made of: the flavour that tells WhatsApp and
// WhatsApp Business apart, one conversion's data manager and the two store
// managers, held as members for the life of one request, and the close-down of
// their stores.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/ProgressReport.h"
#include "custom_src/ObjectController.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"
#include "custom_src/whatsapp/ios/WhatsappIosDbManager.h"

namespace WhatsappConversion {

// What tells the WhatsApp and the WhatsApp Business drivers of one direction apart.
struct Flavour {
    bool business;
    const char* storeFileId;                     // the iOS store's backup file id
    const char* mediaRoot;                       // the Android device's media root (iOS to Android only)
    const std::vector<std::string>* statements;  // the statement list of the store written
    const char* logName;                         // "WhatsappAn2iOS::RestoreAn2iOSWhatsapp"
};

class ConversionDriver : public ObjectManager::ObjectController {
public:
    ConversionDriver(const ConversionDriver&) = delete;
    ConversionDriver& operator=(const ConversionDriver&) = delete;
    // Closes the stores (the written one back in write-ahead-log mode) before
    // the managers and the data manager go, and with it the stage of the files
    // written, which removes them unless the conversion made them final.
    ~ConversionDriver() override;

    // The conversion's inner state, for the tests.
    WhatsappDataManager* DataManager() { return &data_manager_; }

protected:
    // `iosReads`: the iOS store manager reads (iOS to Android) rather than writes.
    ConversionDriver(const std::string& sourceFolder, const std::string& outputFolder, ProgressHandle progress,
                     const Flavour& flavour, bool iosReads);

    // "<log name>::<operation>".
    std::string _Name(const char* operation) const;
    // Whether a stop was asked for; logged under the operation's name when it was.
    bool _StopRequested(const char* operation) const;
    // After a failure `rc`, names the output folder's state when the failure
    // may come from it (read-only, full, or a store SQLite found no room for),
    // beside the failing step's own line and after it: the reason a host shows.
    void _ReportOutputFolder(const char* operation, uint32_t rc) const;
    // The end of _RunRestore once the last batch is written: a stop check, the
    // writing side's Convert (everything but messages), the written store handed
    // back in its own journal mode, the output text into the request's fields,
    // `finalize` (when given: what makes the output final, once nothing else can
    // fail), progress 100. 0, 1315, or the first failing code.
    uint32_t _FinishRestore(const std::string& name, const std::function<uint32_t()>& convert, char** outData,
                            int32_t* outLength, const std::function<uint32_t()>& finalize = nullptr);
    // What makes the outputs final once nothing else can fail: the stores
    // written closed (their logs folded in), a last stop check, then every file
    // staged in the data manager under its final name. 0, 1315, or 1310 when a
    // store cannot be closed whole or a file cannot take its name.
    uint32_t _MakeOutputsFinal(const std::string& name);

    Flavour flavour_;
    ProgressHandle progress_;
    bool succeeded_ = false;  // set by _FinishRestore once the output is whole
    // In this order: the managers keep the data manager's address.
    WhatsappDataManager data_manager_;
    WhatsappAnDbManager an_manager_;
    WhatsappIosDbManager ios_manager_;
};

}  // namespace WhatsappConversion
