/*
 * Formats printf-style messages and appends them, stamped with local time and level, to one
 * process-wide log file. LogEx and Log both hand their arguments to WriteLine, which rewrites the
 * format, builds the text and only then takes the sink's mutex to print. InitLogEx has to succeed
 * first; until then lines are formatted and dropped.
 */
#include "platform/QmLogSDK.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct LogSink {
    std::mutex mutex;
    FILE* file = nullptr;
    std::string path;
    std::string id;
    ~LogSink() {
        if (file) fclose(file);
    }
};

// A function-local static is built on first use, so logging from another file's static initialiser
// finds a constructed mutex.
LogSink& Sink() {
    static LogSink sink;
    return sink;
}

// The original platform's "%ws" takes a wide text; every caller here passes UTF-8.
std::string TranslateFormat(const char* format) {
    // Only the conversion letter changes: "%-10ws" becomes "%-10s" and "%S" becomes "%s", while
    // "%5.1f%%" comes out as it went in.
    std::string out;
    for (const char* p = format; *p; ++p) {
        out.push_back(*p);
        if (*p != '%') continue;
        ++p;
        if (!*p) break;
        if (*p == '%') {
            out.push_back('%');
            continue;
        }
        // flags, width, precision and length up to the conversion letter
        while (*p && std::string("-+ #0123456789.*hlLqjzt").find(*p) != std::string::npos) {
            out.push_back(*p);
            ++p;
        }
        if (!*p) break;
        if (*p == 'w' && p[1] == 's') {
            out.push_back('s');
            ++p;
        } else if (*p == 'S') {
            out.push_back('s');
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

void WriteLine(const char* tag, int level, const char* format, va_list args) {
    std::string fmt = TranslateFormat(format ? format : "");
    va_list copy;
    // The measuring pass consumes its argument list, so it runs on a copy and leaves args unread
    // for the second pass.
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, fmt.c_str(), copy);
    va_end(copy);
    std::string message;
    // An empty or failed format leaves the message empty, but the line is still written.
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        vsnprintf(buffer.data(), buffer.size(), fmt.c_str(), args);
        message.assign(buffer.data(), static_cast<size_t>(needed));
    }

    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part of the current second: 1700000000123 gives 123, and 7 prints as
    // .007.
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tmv{};
#if defined(_WIN32)
    localtime_s(&tmv, &seconds);
#else
    localtime_r(&seconds, &tmv);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);

    LogSink& sink = Sink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (!sink.file) return;
    fprintf(sink.file, "%s.%03ld [%d] %s %s\n", stamp, millis, level, tag ? tag : "-", message.c_str());
    fflush(sink.file);
}

}  // namespace

int InitLogEx(const char* id, const char* /*tag*/, const char* path) {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (!path) return -1;
    FILE* f = fopen(path, "a");
    if (!f) return -1;
    // The old file is closed only once the new one is open, so a failed call leaves the previous
    // log in use.
    if (sink.file) fclose(sink.file);
    sink.file = f;
    sink.path = path;
    sink.id = id ? id : "";
    return 0;
}

void LogEx(const char* tag, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(tag, level, format, args);
    va_end(args);
}

void Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(nullptr, level, format, args);
    va_end(args);
}

std::string QmLogCurrentPath() {
    LogSink& sink = Sink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    // The path is copied while the lock is held, so a concurrent InitLogEx cannot change it
    // midway.
    return sink.file ? sink.path : std::string();
}
