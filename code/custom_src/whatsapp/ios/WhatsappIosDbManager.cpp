/*
 * Drives one side of an iOS WhatsApp conversion by calling the steps of a reader or a writer in a
 * fixed order. The constructor gives the shared data manager to one of them, and each operation
 * first checks that its side has it. Data passes through that manager: reading steps fill it and
 * writing steps turn its contents into rows. Stop requests are polled between steps, so a step
 * that has begun is not interrupted from here. Apart from the optional summaries and labels when
 * reading, a step's nonzero code ends the operation and is returned unchanged.
 */
#include "custom_src/whatsapp/ios/WhatsappIosDbManager.h"

#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"

namespace {

// Common refusal for the two reading operations when the object was built for the target side or
// with a null data manager.
uint32_t NoReader(const char* operation) {
    FW_LOG_FAIL_AS(operation, LogLevel::kError, "No iOS store reader is available to read the source store.");
    return ResultCode::kStoreOpenFailed;
}

}  // namespace

WhatsappIosDbManager::WhatsappIosDbManager(ProgressHandle progressHandle, WhatsappDataManager* dataManager,
                                           bool sourceSide)
    : progress(progressHandle) {
    // Only the chosen side is connected. On the source side the writer gets no data manager, and
    // on the target side parser stays null; the operations test for exactly this before they touch
    // either.
    if (sourceSide) {
        parser_data_manager = dataManager;
        parser = std::make_unique<WhatsappIosParserAlgorithm>(dataManager);
    } else
        converter.data_manager = dataManager;
}

WhatsappIosDbManager::~WhatsappIosDbManager() = default;

// Reads everything except the messages. Progress is reported after each step, and the chat step
// only marks the start of the range.
uint32_t WhatsappIosDbManager::Parser() {
    constexpr const char* kName = "WhatsappIosDbManager::Parser";
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if (!parser || !parser->data_manager) return NoReader(kName);
    uint32_t rc = ResultCode::kSuccess;
    if ((rc = parser->GetChat())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Parser Chat failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, parser_progress.from);
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = parser->GetGroup())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Parser Group User failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, parser_progress.At(0.6));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // Without summaries or labels (a store without them, a backup without a
    // labels store) the messages and chats still convert; both steps log their
    // own failures. Rows that are there but cannot be read fail the request.
    if (parser->GetMsgSummary() == ResultCode::kQueryFailed) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Parser summaries failed.");
        return ResultCode::kQueryFailed;
    }
    ProgressReport::Update(progress, 100, parser_progress.At(0.8));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if (parser->GetIosBusinessLable() == ResultCode::kQueryFailed) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Parser labels failed.");
        return ResultCode::kQueryFailed;
    }
    ProgressReport::Update(progress, 100, parser_progress.to);
    return ResultCode::kSuccess;
}

// Reads one batch of messages, and is called again until the whole store has been read. The caller
// must have finished writing the previous batch, because its messages are released before the next
// ones are loaded.
uint32_t WhatsappIosDbManager::ParserProtected() {
    constexpr const char* kName = "WhatsappIosDbManager::ParserProtected";
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if (!parser || !parser->data_manager) return NoReader(kName);
    // The batch before has been written by the other side: memory holds one
    // batch at a time (messages of chats the writer leaves out included).
    parser->data_manager->ReleaseMessages();
    uint32_t rc = parser->GetMsg();
    if (rc) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Parser Msg failed.");
        return rc;
    }
    // True once the read position has reached the total, so the skipped kinds are logged at the
    // end and not after each batch. With 250 messages, an offset of 200 logs nothing and 250 does.
    // An empty store also qualifies, since 0 >= 0.
    if (parser->data_manager->readOffset >= parser->data_manager->messageTotal) parser->LogSkippedKinds();
    ProgressReport::Update(progress, 100, parser_progress.to);
    return ResultCode::kSuccess;
}

// Writes the batch that is currently in memory. Members go first, then the messages, then the data
// items and media items that belong to them. No progress is reported from here.
uint32_t WhatsappIosDbManager::ConvertProtected() {
    constexpr const char* kName = "WhatsappIosDbManager::ConvertProtected";
    if (!converter.data_manager) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "No data manager for the writer.");
        return ResultCode::kArgumentMissing;
    }
    uint32_t rc = ResultCode::kSuccess;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertGroupMember())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Group User failed.");
        return rc;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertMsg())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Msg failed.");
        return rc;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertMessageDataItem())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert MessageData failed.");
        return rc;
    }
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertMediaItem())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Meida failed.");
        return rc;
    }
    return ResultCode::kSuccess;
}

// The steps after the last batch take little time next to the batches and the
// index build that follows: they report within convert_progress.
uint32_t WhatsappIosDbManager::Convert() {
    constexpr const char* kName = "WhatsappIosDbManager::Convert";
    if (!converter.data_manager) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "No data manager for the writer.");
        return ResultCode::kArgumentMissing;
    }
    uint32_t rc = ResultCode::kSuccess;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // Chats come first among the closing steps. The labels step further down looks up written
    // chats and builds its URIs from their numbers.
    if ((rc = converter.ConvertChat())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Chat failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, convert_progress.At(0.2));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertGroup())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Group failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, convert_progress.At(0.4));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = converter.ConvertMetadata())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert Metadata failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, convert_progress.At(0.6));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // Returns success without creating a file when the account is not a Business one or has no
    // labels, so ordinary conversions pass straight through.
    if ((rc = converter.ConvertLabelsInfo())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert labels failed.");
        return rc;
    }
    ProgressReport::Update(progress, 100, convert_progress.At(0.8));
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // No result is taken from the media list, so unlike its neighbours this step has no failure
    // branch.
    converter.GenerateIOSMediaJson();
    ProgressReport::Update(progress, 100, convert_progress.to);
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // Kept last because Z_PRIMARYKEY records the highest key of each entity, which is final only
    // when the batches and the steps above have written their rows.
    if ((rc = converter.ConvertPrimaryKey())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Convert PrimaryKey failed.");
        return rc;
    }
    return ResultCode::kSuccess;
}
