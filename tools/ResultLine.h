// What the command-line tools (ferrywell_host, ferrywell_legacy) print last: the
// result code, its name and the reason the library logged for the request, read
// from the part of the log the request wrote. One table of names and one reader
// of the log, so that both tools say the same of the same code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ResultLine {

// --- Result codes -----------------------------------------------------------

struct CodeName {
    uint32_t code;
    const char* name;
};

// The library's result codes (code/common/ResultCodes.h) as a person reads them.
constexpr CodeName kCodeNames[] = {
    {0, "success"},
    {1300, "cannot open store"},
    {1301, "cannot create store"},
    {1302, "bad JSON"},
    {1303, "argument missing"},
    {1304, "cannot prepare statement"},
    {1305, "cannot bind value"},
    {1306, "cannot write rows"},
    {1307, "cannot read rows"},
    {1308, "not found"},
    {1309, "statement step failed"},
    {1310, "cannot close store"},
    {1311, "cannot create -wal file"},
    {1312, "cannot create folder"},
    {1313, "cannot set up Android store"},
    {1314, "cannot place lone store"},
    {1315, "stopped"},
    {1316, "LINE converter not set up"},
    {1317, "cannot open file"},
    {1318, "attachment entry without path"},
    {1319, "attachment list empty or invalid"},
    {1320, "account missing or different"},
};

constexpr uint32_t kStopped = 1315;

inline const char* CodeNameOf(uint32_t code) {
    for (const CodeName& entry : kCodeNames)
        if (entry.code == code) return entry.name;
    return "unknown code";
}

// --- The reason in the log --------------------------------------------------

// A log line begins "YYYY-MM-DD HH:MM:SS.mmm [L] TAG "; a message may run on over
// further lines until the next such beginning.
inline size_t LineHeaderLength(const std::string& line) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd [d] ";
    const size_t shapeLength = sizeof kShape - 1;
    if (line.size() < shapeLength) return 0;
    for (size_t i = 0; i < shapeLength; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return 0;
    }
    const size_t tagEnd = line.find(' ', shapeLength);
    return tagEnd == std::string::npos ? 0 : tagEnd + 1;
}

struct LoggedFailures {
    std::string first;  // the first failure this request logged: often the cause
    std::string last;   // the last one: how the request ended
};

// Whether `message` only passes a code on ("GetAnMessages: 1307"), as the
// steps of the free-function converters do on their way out.
inline bool PassesACodeOn(const std::string& message) {
    const size_t colon = message.find(": ");
    if (colon == std::string::npos || colon == 0 || colon + 2 >= message.size()) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = message[i];
        if (!(c == '_' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    for (size_t i = colon + 2; i < message.size(); ++i)
        if (message[i] < '0' || message[i] > '9') return false;
    return true;
}

// The messages of the failure lines in the log text, their own lines joined by
// spaces: those in the failure form ("---file---\n[function](line): message"),
// and the other error lines (level 3) but those that only pass a code on.
inline LoggedFailures FailureMessages(const std::string& logText) {
    std::vector<std::string> record;  // the lines of the record being read
    char level = 0;                   // the level of the record being read
    LoggedFailures found;
    auto joined = [&](size_t from, std::string message) {
        for (size_t i = from; i < record.size(); ++i) {
            if (record[i].empty()) continue;
            if (!message.empty()) message += ' ';
            message += record[i];
        }
        while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.pop_back();
        return message;
    };
    auto finish = [&] {
        if (record.empty()) return;
        std::string message;
        const std::string& head = record[0];
        const bool failureForm = record.size() >= 2 && head.size() >= 6 && head.compare(0, 3, "---") == 0 &&
                                 head.compare(head.size() - 3, 3, "---") == 0 && !record[1].empty() &&
                                 record[1][0] == '[' && record[1].find("): ") != std::string::npos;
        if (failureForm) {
            message = joined(2, record[1].substr(record[1].find("): ") + 3));
        } else if (level == '3') {
            // A line of a named step ("[function](line): message") by its message.
            const size_t close = head.find("): ");
            message = joined(1, head[0] == '[' && close != std::string::npos ? head.substr(close + 3) : head);
            if (PassesACodeOn(message)) return;
        } else {
            return;
        }
        if (found.first.empty()) found.first = message;
        found.last = message;
    };
    std::istringstream lines(logText);
    for (std::string line; std::getline(lines, line);) {
        const size_t header = LineHeaderLength(line);
        if (header > 0) {
            finish();
            level = line[25];
            record.assign(1, line.substr(header));
        } else if (!record.empty()) {
            record.push_back(line);
        }
    }
    finish();
    return found;
}

// The size of the file at `path`, 0 when there is none: where the log stood
// before the request.
inline long long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// What the log gained since `offset` (all of it when it was cut shorter).
inline std::string LogTextSince(const std::string& path, long long offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    in.seekg(size >= offset ? offset : 0);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tool's last lines on `to`: "result: N (name)", with ": reason" when the
// request failed and logged why; above it, when the request logged more than
// one failure, "first failure logged: ...", the line that tells what went
// wrong. A stop has no such line: what came before its own was a step it broke
// off, not a fault.
inline void Print(std::FILE* to, uint32_t result, const std::string& logPath, long long logOffset) {
    std::string reason;
    if (result != 0) {
        const LoggedFailures failures = FailureMessages(LogTextSince(logPath, logOffset));
        // The steps a failure passes through log it again on their way out; the
        // first line is then the one that tells what went wrong.
        if (failures.first != failures.last && result != kStopped)
            std::fprintf(to, "first failure logged: %s\n", failures.first.c_str());
        reason = failures.last;
    }
    std::fprintf(to, "result: %u (%s)%s%s\n", result, CodeNameOf(result), reason.empty() ? "" : ": ", reason.c_str());
}

}  // namespace ResultLine
