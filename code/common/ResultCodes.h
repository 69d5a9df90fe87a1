// Result codes of every request and step. 0 is success.
#pragma once

#include <cstdint>

namespace ResultCode {
constexpr uint32_t kSuccess = 0;
// The failure codes run without a gap from 1300 to 1320, so the next free value is 1321. Nothing
// here would catch a number used twice. They stay apart from SQLite's primary codes, which are
// below 256 (SQLITE_ROW is 100, SQLITE_DONE 101), though success is 0 in both sets.
constexpr uint32_t kStoreOpenFailed = 1300;
constexpr uint32_t kSchemaCreateFailed = 1301;
constexpr uint32_t kJsonParseFailed = 1302;
constexpr uint32_t kArgumentMissing = 1303;
constexpr uint32_t kPrepareFailed = 1304;
constexpr uint32_t kBindFailed = 1305;
constexpr uint32_t kInsertFailed = 1306;
constexpr uint32_t kQueryFailed = 1307;
constexpr uint32_t kNotFound = 1308;
constexpr uint32_t kStepFailed = 1309;
constexpr uint32_t kCloseFailed = 1310;
constexpr uint32_t kWalCreateFailed = 1311;
constexpr uint32_t kFolderCreateFailed = 1312;
constexpr uint32_t kAndroidStoreInitFailed = 1313;
constexpr uint32_t kLoneStorePlaceFailed = 1314;
constexpr uint32_t kStopped = 1315;
constexpr uint32_t kLineConverterNotInitialised = 1316;
constexpr uint32_t kFileOpenFailed = 1317;
constexpr uint32_t kAttachmentPathKeyMissing = 1318;
constexpr uint32_t kAttachmentListInvalid = 1319;
constexpr uint32_t kAccountMismatch = 1320;
}  // namespace ResultCode
