// The command-line host as a person runs it, for the suites that show what it
// prints for their requests: the exit status, the output text and the standard
// error, whose last line is "result: N (name)" and the reason the library logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "PlistTestSupport.h"
#include "TestSupport.h"

namespace testsupport {

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    // The last line of the standard error: "result: N (name): reason".
    std::string ResultLine() const {
        std::istringstream lines(err);
        std::string last;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) last = line;
        return last;
    }
};

// ferrywell_host with the library built beside it and `arguments`.
inline HostRun RunHost(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{FERRYWELL_HOST_PATH, "--lib", FERRYWELL_LIBRARY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    HostRun run;
    run.status = plisttest::RunProgram(argv, &run.out, &run.err);
    return run;
}

// The result line names `code` and holds `reason` after the code's name; the
// request handed out no list.
inline void ExpectResultLine(const HostRun& run, uint32_t code, const std::string& reason) {
    const std::string line = run.ResultLine();
    EXPECT_EQ(line.rfind("result: " + std::to_string(code) + " (", 0), 0u) << run.err;
    const size_t named = line.find("): ");
    EXPECT_NE(named, std::string::npos) << line;
    EXPECT_NE(line.find(reason, named == std::string::npos ? 0 : named), std::string::npos) << line;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

}  // namespace testsupport
