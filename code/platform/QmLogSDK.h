// Stand-in for the maker's logging library on platforms where it is not shipped.
// It keeps the library's calling surface: InitLogEx opens the log once, LogEx and
// Log write one formatted line each. Lines from several threads never interleave.
#pragma once

#include <string>

// Opens (appending) the log file at `path`. Returns 0 on success, -1 when the file
// cannot be opened; later lines then go nowhere.
int InitLogEx(const char* id, const char* tag, const char* path);

// One printf-style line. `level`: 0 trace, 1 flow, 2 warning, 3 error.
// "%ws" (a wide text on the original platform) is taken as a UTF-8 "%s" here.
void LogEx(const char* tag, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The same without a tag.
void Log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Path of the open log file, empty while none is open (for tests and tools).
std::string QmLogCurrentPath();
