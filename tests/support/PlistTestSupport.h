// Helpers of the property-list tests: a canonical text of a value tree (to
// compare trees), a builder of hand-made binary lists, and a runner of the
// independent reference tools.
#pragma once

#include <boost/any.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "plist/Plist.h"

extern char** environ;

namespace plisttest {

// One line per tree that two equal trees share: integer widths, string forms and
// the sign of zero all collapse to what a reader gives back.
inline std::string Dump(const boost::any& value) {
    const std::type_info& type = value.type();
    char buffer[64];
    if (type == typeid(Plist::Dictionary)) {
        std::string out = "{";
        for (const auto& entry : boost::any_cast<const Plist::Dictionary&>(value))
            out += Dump(entry.first) + ":" + Dump(entry.second) + ",";
        return out + "}";
    }
    if (type == typeid(Plist::Array)) {
        std::string out = "[";
        for (const auto& element : boost::any_cast<const Plist::Array&>(value)) out += Dump(element) + ",";
        return out + "]";
    }
    if (type == typeid(std::string)) {
        const auto& text = boost::any_cast<const std::string&>(value);
        return "s" + std::to_string(text.size()) + "'" + text + "'";
    }
    if (type == typeid(const char*)) return Dump(std::string(boost::any_cast<const char*>(value)));
    if (type == typeid(std::u16string)) {
        const auto& text = boost::any_cast<const std::u16string&>(value);
        return Dump(boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size()));
    }
    if (type == typeid(int64_t)) return "i" + std::to_string(boost::any_cast<int64_t>(value));
    if (type == typeid(int)) return "i" + std::to_string(boost::any_cast<int>(value));
    if (type == typeid(short)) return "i" + std::to_string(boost::any_cast<short>(value));
    if (type == typeid(long long)) return "i" + std::to_string(boost::any_cast<long long>(value));
    if (type == typeid(double) || type == typeid(float)) {
        const double real = type == typeid(double) ? boost::any_cast<double>(value) : boost::any_cast<float>(value);
        uint64_t bits;
        std::memcpy(&bits, &real, sizeof bits);
        std::snprintf(buffer, sizeof buffer, "r%016llx", static_cast<unsigned long long>(bits));
        return buffer;
    }
    if (type == typeid(bool)) return boost::any_cast<bool>(value) ? "T" : "F";
    if (type == typeid(Plist::Data)) {
        std::string out = "d";
        for (char c : boost::any_cast<const Plist::Data&>(value)) {
            std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(c));
            out += buffer;
        }
        return out;
    }
    if (type == typeid(Plist::Date))
        return "t" + std::to_string(boost::any_cast<const Plist::Date&>(value).unixSeconds());
    if (type == typeid(uint64_t)) return "u" + std::to_string(boost::any_cast<uint64_t>(value));
    return std::string("?") + type.name();
}

// A binary list from encoded objects (object k at index k) with one-byte
// offsets and references unless told otherwise.
inline std::string Assemble(const std::vector<std::string>& objects, uint64_t topObject = 0) {
    std::string data = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(data.size());
        data += object;
    }
    const size_t tablePosition = data.size();
    size_t offsetSize = tablePosition > 0xFFFF ? 4 : tablePosition > 0xFF ? 2 : 1;
    for (size_t offset : offsets)
        for (size_t i = offsetSize; i-- > 0;) data.push_back(static_cast<char>(offset >> (8 * i)));
    std::string trailer(32, '\0');
    trailer[6] = static_cast<char>(offsetSize);
    trailer[7] = static_cast<char>(objects.size() > 0xFF ? 2 : 1);
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<char>(static_cast<uint64_t>(objects.size()) >> (8 * (7 - i)));
        trailer[16 + i] = static_cast<char>(topObject >> (8 * (7 - i)));
        trailer[24 + i] = static_cast<char>(static_cast<uint64_t>(tablePosition) >> (8 * (7 - i)));
    }
    return data + trailer;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

inline boost::any Read(const std::string& data) {
    boost::any root;
    Plist::readPlist(data.data(), static_cast<int64_t>(data.size()), root);
    return root;
}

// The reader's error text for `data`, or "(no error)" when it reads.
inline std::string ErrorOf(const std::string& data) {
    try {
        Read(data);
    } catch (const Plist::Error& e) {
        return e.what();
    }
    return "(no error)";
}

inline std::string WriteBinary(const boost::any& root) {
    std::vector<unsigned char> out;
    Plist::writePlistBinary(out, root);
    return std::string(out.begin(), out.end());
}

// Runs a program found on PATH with an argument vector (no shell); returns its
// exit status (-1 when it cannot be started), its standard output and, with
// `errors`, its standard error (through a file, so neither stream can block the
// other).
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                      std::string* errors = nullptr) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    char errorPath[] = "/tmp/ferrywell-stderr-XXXXXX";
    int errorFd = -1;
    if (errors) {
        errorFd = mkstemp(errorPath);
        if (errorFd < 0) return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    const bool reaped = spawned == 0 && waitpid(pid, &status, 0) == pid;
    if (errorFd >= 0) {
        std::string errorText;
        lseek(errorFd, 0, SEEK_SET);
        while ((got = read(errorFd, chunk, sizeof chunk)) > 0) errorText.append(chunk, static_cast<size_t>(got));
        close(errorFd);
        unlink(errorPath);
        *errors = errorText;
    }
    if (!reaped) return -1;
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveProgram(const std::string& name, const std::vector<std::string>& probe) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), probe.begin(), probe.end());
    return RunProgram(argv) == 0;
}

// Sets TZ for the life of the object and restores the old setting.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace plisttest
