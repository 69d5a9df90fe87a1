// Running a restore driver for a request, and the placement of a lone Android
// store file before an Android-to-iOS driver reads it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "custom_src/RestoreDriverRunner.h"

using namespace testsupport;

namespace {

struct Seen {
    std::string source;
    bool ran = false;
    bool destroyed = false;
};
Seen* g_seen = nullptr;
uint32_t g_initCode = 0;
bool g_throwInConstructor = false;

class FakeDriver : public ObjectManager::ObjectController {
public:
    FakeDriver(const std::string& source, const std::string& out, ProgressHandle) {
        if (g_throwInConstructor) throw std::runtime_error("cannot build %s driver");
        g_seen->source = source;
        (void)out;
    }
    ~FakeDriver() override { g_seen->destroyed = true; }
    uint32_t _InitObjectResource() override { return g_initCode; }
    uint32_t _RunRestore(char**, int32_t*) override {
        g_seen->ran = true;
        return 0;
    }
};

uint32_t RunFake(const std::string& in, const char* temp, Seen* seen) {
    g_seen = seen;
    RestoreParam request{};
    std::string out = "/out";
    request.in_folder = in.c_str();
    request.out_folder = out.c_str();
    request.temp_folder = temp;
    uint32_t code = RunAndroidToIosDriver<FakeDriver>("RestoreWhatsApp", request, nullptr, &request.out_data,
                                                      &request.out_len);
    g_seen = nullptr;
    return code;
}

}  // namespace

TEST(DriverRunner, LoneStoreFileIsPlacedUnderTheWorkingFolder) {
    TempDir dir;
    WriteFile(dir / "msgstore.db", "store");
    const std::string temp = (dir / "temp").string();
    Seen seen;
    EXPECT_EQ(RunFake((dir / "msgstore.db").string(), temp.c_str(), &seen), 0u);
    EXPECT_EQ(seen.source, temp);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.destroyed);
    EXPECT_EQ(ReadFile(dir / "temp" / "apps" / "com.whatsapp" / "db" / "msgstore.db"), "store");

    // A folder, or no working folder: the driver reads in_folder itself.
    Seen direct;
    EXPECT_EQ(RunFake(dir.str(), temp.c_str(), &direct), 0u);
    EXPECT_EQ(direct.source, dir.str());
    Seen noTemp;
    EXPECT_EQ(RunFake((dir / "msgstore.db").string(), nullptr, &noTemp), 0u);
    EXPECT_EQ(noTemp.source, (dir / "msgstore.db").string());
}

TEST(DriverRunner, PlacementErrorsAndFailedInitialisation) {
    TempDir dir;
    WriteFile(dir / "msgstore.db", "store");
    // The copy cannot replace a folder of the store's name: 1314, no driver.
    fs::create_directories(dir / "temp" / "apps" / "com.whatsapp" / "db" / "msgstore.db");
    Seen seen;
    size_t before = LogSize();
    EXPECT_EQ(RunFake((dir / "msgstore.db").string(), (dir / "temp").string().c_str(), &seen),
              ResultCode::kLoneStorePlaceFailed);
    EXPECT_TRUE(seen.source.empty());
    EXPECT_FALSE(seen.destroyed);
    EXPECT_NE(LogSince(before).find("msgstore.db"), std::string::npos);

    // A driver that cannot be built: 1314, its message logged as text.
    g_throwInConstructor = true;
    Seen thrown;
    before = LogSize();
    EXPECT_EQ(RunFake((dir / "msgstore.db").string(), (dir / "temp2").string().c_str(), &thrown),
              ResultCode::kLoneStorePlaceFailed);
    g_throwInConstructor = false;
    EXPECT_NE(LogSince(before).find("cannot build %s driver"), std::string::npos);

    // A failed initialisation is the result; the run is skipped, the driver released.
    g_initCode = ResultCode::kStopped;
    Seen stopped;
    EXPECT_EQ(RunFake(dir.str(), nullptr, &stopped), ResultCode::kStopped);
    g_initCode = 0;
    EXPECT_FALSE(stopped.ran);
    EXPECT_TRUE(stopped.destroyed);
}
