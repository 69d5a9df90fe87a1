// The iOS side of a WhatsApp conversion. On the target side (Android to iOS) it
// runs the ChatStorage.sqlite writer: ConvertProtected once per message batch,
// Convert once at the end. On the source side (iOS to Android) it runs the
// store reader: Parser once, ParserProtected once per batch. Each operation is
// a fixed sequence of steps with a stop check before each.
#pragma once

#include <cstdint>

#include "common/ProgressReport.h"
#include "custom_src/DatabaseManagers.h"
#include "custom_src/WhatsappDataManager.h"
#include "custom_src/WhatsappIosConvertAlgorithm.h"

// The reader of an iOS store; its own unit, plugged in by the iOS-to-Android
// drivers (which build and own it through `parser`).
class WhatsappIosParserAlgorithm;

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
    // Not set while the reader is not part of the build: Parser and
    // ParserProtected then refuse with kStoreOpenFailed. Not owned here.
    WhatsappIosParserAlgorithm* parser = nullptr;
    WhatsappIosConvertAlgorithm converter;
};
