/*
 * Strings the reader's and writer's steps into operations that return a result code, ending at the
 * first failure or stop request; a failed labels step in Convert is the one failure that lets the
 * work go on. For reading, OpenSourceStore fills the data manager's sourceDb and settles
 * has_message_table, which Parser and ParserProtected then use to pick the table that holds the
 * messages, so the store has to be opened first. Chats, groups and message batches pass from
 * reader to writer through the data manager rather than through return values.
 */
#include "custom_src/whatsapp/android/WhatsappAnDbManager.h"

#include <filesystem>
#include <system_error>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/android/AnMessageTable.h"

namespace {

// Each name serves both the stop check and the log lines of its method.
constexpr const char* kParser = "WhatsappAnDbManager::Parser";
constexpr const char* kConvert = "WhatsappAnDbManager::Convert";
constexpr const char* kParserProtected = "WhatsappAnDbManager::ParserProtected";
constexpr const char* kConvertProtected = "WhatsappAnDbManager::ConvertProtected";

}  // namespace

// Only the manager's own pointer is set here. The parser and the converter have data_manager
// pointers of their own, which must be set before use: with a null one GetChat, ConvertProtected
// and Convert return kArgumentMissing.
WhatsappAnDbManager::WhatsappAnDbManager(ProgressHandle progressIn, WhatsappDataManager* dataManager)
    : progress(progressIn), data_manager(dataManager) {
    // An inherited member, so it cannot stand in the initialiser list. The value holds until
    // OpenSourceStore asks the store itself.
    has_message_table = true;
}

WhatsappAnDbManager::~WhatsappAnDbManager() = default;

uint32_t WhatsappAnDbManager::OpenSourceStore(const std::string& path) {
    static const char* const kName = "WhatsappAnDbManager::OpenSourceStore";
    if (!data_manager) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "No data manager.");
        return ResultCode::kArgumentMissing;
    }
    SQLite3Wrapper& db = data_manager->sourceDb;
    data_manager->ForgetSeenMessages();
    // A store with its log beside it (the app's own is in write-ahead-log
    // mode) is read from a private copy: read in place, SQLite would create a
    // "-shm" in the user's folder.
    if (const uint32_t code = OpenCheckedSourceStore(path, source_copy_, db, kName)) return code;
    // Needs the open store, hence after the open. Any nonzero code leaves here, which relies on
    // kSuccess being 0.
    if (const uint32_t code = AnMessageTable::HistoryInNewTable(db, has_message_table, kName)) return code;
    FW_LOG_AS(kName, LogLevel::kFlow, "Source store opened, schema: %s", has_message_table ? "message" : "messages");
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnDbManager::Parser() {
    if (RunState::ShouldStop(kParser)) return ResultCode::kStopped;
    // The argument means "legacy": with has_message_table false, message counts and the fallback
    // sort time come from "messages" instead of "message". Chats go first because GetGroup skips
    // participants whose chat is not in the data manager yet.
    uint32_t code = parser.GetChat(!has_message_table);
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kParser, LogLevel::kError, "Parser Chat failed.");
        return code;
    }
    ProgressReport::Update(progress, 100, parser_progress.from);

    if (RunState::ShouldStop(kParser)) return ResultCode::kStopped;
    code = parser.GetGroup();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kParser, LogLevel::kError, "Parser Group User failed.");
        return code;
    }
    ProgressReport::Update(progress, 100, parser_progress.At(0.8));

    if (RunState::ShouldStop(kParser)) return ResultCode::kStopped;
    // Comes after GetChat, which fills the row id to JID map that labels stored by jid_row_id are
    // resolved with. For a store that is not a Business one this succeeds without reading
    // anything.
    code = parser.GetBusinessLabelsInfo();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kParser, LogLevel::kError, "Parser Labels failed.");
        return code;
    }
    ProgressReport::Update(progress, 100, parser_progress.to);
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnDbManager::ParserProtected() {
    if (RunState::ShouldStop(kParserProtected)) return ResultCode::kStopped;
    // A stop request returns above this line and so leaves the previous batch in memory.
    if (parser.data_manager) parser.data_manager->ReleaseMessages();
    const uint32_t code = has_message_table ? parser.GetMsgFromMessage() : parser.GetMsgFromMessages();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kParserProtected, LogLevel::kError, "Parser message failed.");
        return code;
    }
    const WhatsappDataManager* dm = parser.data_manager;
    // True once the offset has reached the total: at 500 of 1200 nothing is logged, at 1200 of
    // 1200 it is. An empty store, 0 of 0, logs on its first call.
    if (dm && static_cast<uint32_t>(dm->readOffset) >= static_cast<uint32_t>(dm->messageTotal))
        parser.LogMessagesWithoutTime();
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnDbManager::ConvertProtected() {
    using Step = uint32_t (WhatsappAnConvertAlgorithm::*)();
    // Pairs a writer method with its log text, so that one loop handles stops and failures alike
    // for the whole batch.
    struct BatchStep {
        Step step;
        const char* failure;
    };
    // The array order is the order of execution.
    static const BatchStep kSteps[] = {
        {&WhatsappAnConvertAlgorithm::ConvertMsgEx, "Parser message failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMediaItem, "Convert media failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMessageText, "Convert message text failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMessageLocation, "Convert message location failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMessageVcard, "Convert message vacrd failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMessageSystem, "Convert message system failed."},
        {&WhatsappAnConvertAlgorithm::ConvertMessageSystemChatParticipant,
         "Convert message system chat participant failed."},
    };
    if (RunState::ShouldStop(kConvertProtected)) return ResultCode::kStopped;
    if (!converter.data_manager) {
        FW_LOG_FAIL_AS(kConvertProtected, LogLevel::kError, "No data manager for the msgstore.db writer.");
        return ResultCode::kArgumentMissing;
    }
    for (const auto& step : kSteps) {
        // Checked before each step, so kStopped can come back with a batch whose earlier steps
        // have already run.
        if (RunState::ShouldStop(kConvertProtected)) return ResultCode::kStopped;
        // The parentheses are required: a call binds tighter than ".*", while "step.step" is
        // resolved before it.
        const uint32_t code = (converter.*step.step)();
        if (code != ResultCode::kSuccess) {
            FW_LOG_FAIL_AS(kConvertProtected, LogLevel::kError, "%s", step.failure);
            return code;
        }
    }
    return ResultCode::kSuccess;
}

uint32_t WhatsappAnDbManager::Convert() {
    if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
    if (!converter.data_manager) {
        FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "No data manager for the msgstore.db writer.");
        return ResultCode::kArgumentMissing;
    }
    uint32_t code = converter.CompleteQuotedMessages();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "Complete quoted messages failed.");
        return code;
    }
    if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
    code = converter.ConvertGroup();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "Parser Group failed.");
        return code;
    }
    if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
    code = converter.ConvertChat();
    if (code != ResultCode::kSuccess) {
        FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "Parser Chat failed.");
        return code;
    }
    if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
    // Labels that could not be written are reported to the caller, after the
    // media list, which does not depend on them.
    const uint32_t labels = converter.ConvertLabels();
    if (labels != ResultCode::kSuccess) FW_LOG_FAIL_AS(kConvert, LogLevel::kError, "Convert labels failed.");
    // A stop here takes precedence over a labels failure: the caller gets kStopped, no media list
    // is built, and the labels code survives only as the log line above.
    if (RunState::ShouldStop(kConvert)) return ResultCode::kStopped;
    converter.BuildMediaRestoreList();
    converter.LogSkippedMessages();
    // Success only if the labels were written too; on a labels failure the media list has still
    // been built by now.
    return labels;
}
