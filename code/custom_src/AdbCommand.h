// A small runner for console programs (the Android Debug Bridge among them) and
// the media copy built on it. No request uses them: the host talks to devices
// itself. The program is started with an argument vector, never through a shell,
// so no character of an argument can end it or add another one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Output kept in memory is bounded: once it passes this size it is cut to its
// last kAdbOutputTailBytes bytes, so the end (where adb prints its completion
// figure) always survives.
constexpr size_t kAdbOutputLimitBytes = 1048576;
constexpr size_t kAdbOutputTailBytes = 1024;
constexpr size_t kAdbReadPieceBytes = 1024;

// Starts `program` (a path; no search of PATH) with `arguments` as argv[1..],
// standard output and standard error both going to one pipe, standard input
// reading nothing. Appends what the program writes to `output` (not emptied
// first) in pieces of up to 1024 bytes; with `keepReading` false only the first
// piece is taken. The child is reaped before returning. Returns 0 when the
// program was started, -1 when the pipe or the process could not be created.
int32_t AdbCommand(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                   bool keepReading);

// Pulls the device's WhatsApp media folder into `destination` with
// "adb -s <serial> pull /storage/sdcard0/WhatsApp/Media <destination>".
// Returns 0 when adb reported completion ("100%" in its output), -2 otherwise.
int32_t AdbPullWhatsappMedia(const std::string& adbPath, const std::string& serial, const std::string& destination);
