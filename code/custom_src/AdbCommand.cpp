#include "custom_src/AdbCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/Logging.h"

extern char** environ;

namespace {

constexpr const char* kDeviceMediaFolder = "/storage/sdcard0/WhatsApp/Media";
constexpr const char* kCompletionFigure = "100%";

// Closes a descriptor once, on every way out.
class FdGuard {
public:
    explicit FdGuard(int fd = -1) : fd_(fd) {}
    ~FdGuard() { Close(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void ReapChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int32_t AdbCommand(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                   bool keepReading) {
    // Both ends close on exec: the child sees only the copies placed on its
    // standard output and standard error, so our read end never keeps it alive.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s(line: %d): Create pipe error.", "AdbCommand", __LINE__);
        return -1;
    }
    FdGuard readEnd(ends[0]);
    FdGuard writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s(line: %d): Failed to create process.", "AdbCommand", __LINE__);
        return -1;
    }
    bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2) == 0;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child gets the default broken-pipe action even when the host ignores it,
    // so a program we stop reading from ends instead of spinning on failed writes.
    posix_spawnattr_t attributes;
    bool haveAttributes = posix_spawnattr_init(&attributes) == 0;
    if (haveAttributes) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        prepared = prepared && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                   posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0;
    }

    pid_t pid = -1;
    int spawned = prepared && haveAttributes
                      ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                      : -1;
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        LogEx(kLogTag, LogLevel::kError, "%s(line: %d): Failed to create process.", "AdbCommand", __LINE__);
        return -1;
    }

    // Without our copy of the write end, reading ends when the program closes its output.
    writeEnd.Close();

    char piece[kAdbReadPieceBytes];
    for (;;) {
        ssize_t got = ::read(readEnd.get(), piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(piece, static_cast<size_t>(got));
        if (output.size() > kAdbOutputLimitBytes) output.erase(0, output.size() - kAdbOutputTailBytes);
        if (!keepReading) break;
    }

    // A program still writing after we stopped reading gets a broken pipe and ends,
    // so waiting for it here cannot hang on a full pipe.
    readEnd.Close();
    ReapChild(pid);
    return 0;
}

int32_t AdbPullWhatsappMedia(const std::string& adbPath, const std::string& serial, const std::string& destination) {
    std::string output;
    AdbCommand(adbPath, {"-s", serial, "pull", kDeviceMediaFolder, destination}, output, true);
    return output.find(kCompletionFigure) != std::string::npos ? 0 : -2;
}
