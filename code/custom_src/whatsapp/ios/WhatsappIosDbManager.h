// The iOS side of a WhatsApp conversion. On the target side (Android to iOS) it
// runs the ChatStorage.sqlite writer: ConvertProtected once per message batch,
// Convert once at the end. On the source side (iOS to Android) it runs the
// store reader: Parser once, ParserProtected once per batch. Each operation is
// a fixed sequence of steps with a stop check before each.
#pragma once

#include <cstdint>
#include <memory>

#include "common/ProgressReport.h"
#include "custom_src/whatsapp/DatabaseManagers.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"
#include "custom_src/whatsapp/ios/WhatsappIosConvertAlgorithm.h"

#include "custom_src/whatsapp/ios/WhatsappIosParserAlgorithm.h"

class WhatsappIosDbManager : public IosDatabaseManager {
public:
    // `sourceSide` true: the data manager goes to the reader (iOS to Android);
    // false: to the writer (Android to iOS).
    WhatsappIosDbManager(ProgressHandle progress, WhatsappDataManager* dataManager, bool sourceSide);
    ~WhatsappIosDbManager() override;
    WhatsappIosDbManager(const WhatsappIosDbManager&) = delete;
    WhatsappIosDbManager& operator=(const WhatsappIosDbManager&) = delete;

    // Chats, groups, summaries and Business labels of the source store.
    uint32_t Parser() override;
    // Chats, groups, metadata, labels, media list and Z_PRIMARYKEY of the target.
    uint32_t Convert() override;
    // The next batch of messages of the source store.
    uint32_t ParserProtected() override;
    // Members (first batch), messages, data items and media items of the batch.
    uint32_t ConvertProtected() override;

    ProgressHandle progress;
    // The data manager the reader reads into when on the source side; null on
    // the target side.
    WhatsappDataManager* parser_data_manager = nullptr;
    // The reader, made for the source side only: on the target side Parser and
    // ParserProtected refuse with kStoreOpenFailed.
    std::unique_ptr<WhatsappIosParserAlgorithm> parser;
    WhatsappIosConvertAlgorithm converter;
};
