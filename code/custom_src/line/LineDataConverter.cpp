/*
 * Guards both ends of writing an output file: _PlaceFree checks beforehand that the final names
 * may be taken, and _PublishOutputs gives the files staged in outputs_ those names as the last
 * step.
 */
#include "custom_src/line/LineDataConverter.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"

bool LineDataConverter::_PlaceFree(const char* caller, const std::string& path, bool store) {
    // The file itself first, then a store's logs.
    static const char* const kSuffixes[] = {"", "-wal", "-shm", "-journal"};
    const size_t names = store ? std::size(kSuffixes) : 1;
    for (size_t i = 0; i < names; ++i) {
        std::filesystem::path file;
        std::error_code ec;
        const std::string name = path + kSuffixes[i];
        if (!TryMakeFsPath(name, file)) {
            FW_LOG_FAIL_AS(caller, LogLevel::kError, "{%s} is no valid path", name.c_str());
            return false;
        }
        // symlink_status does not follow a link, so a link is judged as itself: refused in a
        // store's place, accepted for a single file, and noticed even when its target is gone.
        const auto status = std::filesystem::symlink_status(file, ec);
        // Tested before ec, because a missing name can set ec too and is no failure here.
        if (status.type() == std::filesystem::file_type::not_found) continue;
        const bool free = store ? status.type() == std::filesystem::file_type::regular
                                : status.type() != std::filesystem::file_type::directory;
        // A status that cannot be read is not of type directory and would pass as free for a
        // single file, so ec must refuse it.
        if (ec || !free) {
            FW_LOG_FAIL_AS(caller, LogLevel::kError, "{%s} is no %s file: left as it is", name.c_str(),
                           store ? "store" : "regular");
            return false;
        }
    }
    return true;
}

uint32_t LineDataConverter::_PublishOutputs(const char* caller) {
    // The last moment a stop can be honoured: once the files have their names
    // the conversion is done.
    if (RunState::ShouldStop(caller)) return ResultCode::kStopped;
    if (!outputs_.Commit()) {
        FW_LOG_FAIL_AS(caller, LogLevel::kError, "The converted files could not take their names in {%s}",
                       out_folder_.c_str());
        return ResultCode::kFileOpenFailed;
    }
    return ResultCode::kSuccess;
}
