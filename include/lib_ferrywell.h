/*
 * lib_ferrywell: moves a person's chat history between phone platforms.
 *
 * The host fills one RestoreParam per request and calls one request function at
 * a time on one thread; StopRestoreData may be called from a second thread while
 * a request runs. Every text is narrow, null-terminated UTF-8; a null pointer
 * means the field is absent. An output text left in out_data is exactly out_len
 * bytes without a terminating zero and must be released with FreeRestoreData.
 */
#ifndef LIB_FERRYWELL_H
#define LIB_FERRYWELL_H

#include <stdint.h>

#if defined(_WIN32)
#define FERRYWELL_API __declspec(dllexport)
#else
#define FERRYWELL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* kind: 0 start, 1 progress, 2 end; text is a JSON object {"current","ratio","total"}
 * valid only during the call. The result is ignored. */
typedef int32_t (*ProgressCallback)(int32_t kind, const char* text, uint32_t length);

/* One iCloud-to-iOS result: three zero-filled UTF-8 fields and a folder flag. */
#pragma pack(push, 1)
typedef struct ICloudRecord {
    char localPath[512];
    char devicePath[512];
    char domain[512];
    int32_t isFolder; /* 0 file, 1 folder */
} ICloudRecord;
#pragma pack(pop)

/* Receives a batch of records (at most 10000) and their count; the result is ignored.
 * The records are valid only during the call. */
typedef int32_t (*ICloudBatchCallback)(const ICloudRecord* records, int32_t count);

typedef struct RestoreParam {
    int32_t type;
    const char* resource_folder;
    const char* backup_folder;
    const char* in_folder;
    const char* out_folder;
    const char* temp_folder;
    const char* adb_folder;
    const char* serial;
    const char* data;
    char* out_data;
    const char* account;
    ProgressCallback progress;
    ICloudBatchCallback icloud_sink;
    int32_t data_len;
    int32_t out_len;
} RestoreParam;

FERRYWELL_API void InitRestoreData(const char* log_folder, const char* log_id);
FERRYWELL_API void FreeRestoreData(RestoreParam* request);
FERRYWELL_API void StopRestoreData(void);
FERRYWELL_API uint32_t MatchAccount(RestoreParam* request, const char* android_account);
FERRYWELL_API uint32_t MergeDatabase(RestoreParam* request);
FERRYWELL_API uint32_t RestoreLine(RestoreParam* request);
FERRYWELL_API uint32_t RestoreSms(RestoreParam* request);
FERRYWELL_API uint32_t RestoreWhatsApp(RestoreParam* request);
FERRYWELL_API uint32_t RestoreWhatsAppBusiness(RestoreParam* request);
FERRYWELL_API uint32_t UpdateLineAttachmentJson(const char* input_json_path, const char* output_json_path,
                                                const char* old_db_path, const char* new_db_path);

#ifdef __cplusplus
}
#endif

#endif
