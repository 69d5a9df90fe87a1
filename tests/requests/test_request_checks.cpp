// The argument checks every exported request function makes before any work:
// 1303 for a missing argument, 1308 for a missing path, the other codes the
// checks give, emptied output fields, the opening and closing log lines and the
// run state left idle.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

// A text the host has not released yet: a request must drop the pointer without
// freeing it (a free of this static block would trip the sanitizer build).
char g_unreleased[8] = "old";

struct Folders {
    TempDir dir;
    std::string existing = (dir / "existing").string();
    std::string missing = (dir / "missing").string();
    std::string file = (dir / "existing" / "file.json").string();
    Folders() {
        fs::create_directories(existing);
        WriteFile(file, "{}");
    }
};

RestoreParam Blank() {
    RestoreParam request{};
    request.out_data = g_unreleased;
    request.out_len = 3;
    return request;
}

struct Case {
    const char* label;
    std::function<uint32_t(Folders&, RestoreParam&)> call;
    uint32_t code;
    const char* logLine;  // a text the log must hold, or null
};

const char* kData = "{}";

// Each case starts from a block whose folders all exist and changes one thing.
RestoreParam Full(Folders& f) {
    RestoreParam r = Blank();
    r.resource_folder = f.existing.c_str();
    r.backup_folder = f.existing.c_str();
    r.in_folder = f.existing.c_str();
    r.out_folder = f.existing.c_str();
    r.temp_folder = f.existing.c_str();
    r.adb_folder = f.existing.c_str();
    r.account = "15550001111";
    r.data = kData;
    r.data_len = 2;
    return r;
}

}  // namespace

TEST(RequestChecks, CodesOfTheArgumentChecks) {
    const Case cases[] = {
        // MergeDatabase
        {"merge: no backup_folder", [](Folders&, RestoreParam& r) { r.backup_folder = nullptr; return MergeDatabase(&r); },
         ResultCode::kArgumentMissing, "Arguments is empty, backup_folder:{(null)}"},
        {"merge: no out_folder", [](Folders&, RestoreParam& r) { r.out_folder = nullptr; return MergeDatabase(&r); },
         ResultCode::kArgumentMissing, "Arguments is empty"},
        {"merge: backup_folder missing",
         [](Folders& f, RestoreParam& r) { r.backup_folder = f.missing.c_str(); return MergeDatabase(&r); },
         ResultCode::kNotFound, "not exists!"},
        {"merge: out_folder missing",
         [](Folders& f, RestoreParam& r) { r.out_folder = f.missing.c_str(); return MergeDatabase(&r); },
         ResultCode::kNotFound, "not exists!"},
        {"merge: type 1 without account",
         [](Folders&, RestoreParam& r) { r.type = 1; r.account = nullptr; return MergeDatabase(&r); },
         ResultCode::kAccountMismatch, "The Account is Empty"},
        {"merge: type 1 without resource_folder",
         [](Folders&, RestoreParam& r) { r.type = 1; r.resource_folder = nullptr; return MergeDatabase(&r); },
         ResultCode::kSuccess, "End MergeDatabase, return 0"},
        {"merge: type 1 without resource_folder says why",
         [](Folders&, RestoreParam& r) { r.type = 1; r.resource_folder = nullptr; return MergeDatabase(&r); },
         ResultCode::kSuccess, "Nothing done: no resource_folder given"},
        {"merge: unknown type", [](Folders&, RestoreParam& r) { r.type = 7; return MergeDatabase(&r); },
         ResultCode::kArgumentMissing, "Unknown type {7}"},
        {"merge: the missing folder is named",
         [](Folders& f, RestoreParam& r) { r.out_folder = f.missing.c_str(); return MergeDatabase(&r); },
         ResultCode::kNotFound, "out_folder "},
        // RestoreLine
        {"line: no in_folder", [](Folders&, RestoreParam& r) { r.in_folder = nullptr; return RestoreLine(&r); },
         ResultCode::kArgumentMissing, "Arguments is empty, in_folder:{(null)}"},
        {"line: no out_folder", [](Folders&, RestoreParam& r) { r.out_folder = nullptr; return RestoreLine(&r); },
         ResultCode::kArgumentMissing, "End RestoreLine, return 1303"},
        {"line: no temp_folder", [](Folders&, RestoreParam& r) { r.temp_folder = nullptr; return RestoreLine(&r); },
         ResultCode::kArgumentMissing, "temp_folder:{(null)}"},
        {"line: type 0 without data",
         [](Folders&, RestoreParam& r) { r.type = 0; r.data = nullptr; return RestoreLine(&r); },
         ResultCode::kArgumentMissing, "data:{(null)}"},
        {"line: unknown type", [](Folders&, RestoreParam& r) { r.type = 9; return RestoreLine(&r); },
         ResultCode::kArgumentMissing, "Unknown type {9}"},
        // RestoreSms
        {"sms: no data", [](Folders&, RestoreParam& r) { r.data = nullptr; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, "End RestoreSms"},
        {"sms: data_len 0", [](Folders&, RestoreParam& r) { r.data_len = 0; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"sms: negative data_len", [](Folders&, RestoreParam& r) { r.data_len = -5; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"sms: no in_folder", [](Folders&, RestoreParam& r) { r.in_folder = nullptr; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"sms: no out_folder", [](Folders&, RestoreParam& r) { r.out_folder = nullptr; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"sms: no temp_folder", [](Folders&, RestoreParam& r) { r.temp_folder = nullptr; return RestoreSms(&r); },
         ResultCode::kArgumentMissing, "temp_folder:{(null)}"},
        {"sms: out_folder missing",
         [](Folders& f, RestoreParam& r) { r.out_folder = f.missing.c_str(); return RestoreSms(&r); },
         ResultCode::kNotFound, "out_folder "},
        {"sms: temp_folder missing",
         [](Folders& f, RestoreParam& r) { r.temp_folder = f.missing.c_str(); return RestoreSms(&r); },
         ResultCode::kNotFound, "temp_folder "},
        {"sms: no SMS store to import into", [](Folders&, RestoreParam& r) { return RestoreSms(&r); },
         ResultCode::kNotFound, "holds no SMS store"},
        // RestoreWhatsApp
        {"whatsapp: no in_folder", [](Folders&, RestoreParam& r) { r.in_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, "End RestoreWhatsApp, return 1303"},
        {"whatsapp: type 2 without out_folder",
         [](Folders&, RestoreParam& r) { r.type = 2; r.out_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"whatsapp: type 0 without out_folder",
         [](Folders&, RestoreParam& r) { r.type = 0; r.out_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"whatsapp: type 4 needs no out_folder but a sink",
         [](Folders&, RestoreParam& r) { r.type = 4; r.out_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kSuccess, "Nothing done: type 4 needs an icloud_sink"},
        {"whatsapp: out_folder missing",
         [](Folders& f, RestoreParam& r) { r.type = 2; r.out_folder = f.missing.c_str(); return RestoreWhatsApp(&r); },
         ResultCode::kNotFound, "out_folder "},
        {"whatsapp: out_folder is a file",
         [](Folders& f, RestoreParam& r) { r.type = 3; r.out_folder = f.file.c_str(); return RestoreWhatsApp(&r); },
         ResultCode::kNotFound, "is not a folder"},
        {"whatsapp: in_folder missing",
         [](Folders& f, RestoreParam& r) { r.type = 1; r.in_folder = f.missing.c_str(); return RestoreWhatsApp(&r); },
         ResultCode::kNotFound, "in_folder "},
        {"whatsapp: type 0 temp_folder missing",
         [](Folders& f, RestoreParam& r) { r.type = 0; r.temp_folder = f.missing.c_str(); return RestoreWhatsApp(&r); },
         ResultCode::kNotFound, "temp_folder "},
        {"whatsapp: type 0 without data",
         [](Folders&, RestoreParam& r) { r.type = 0; r.data = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kSuccess, nullptr},
        {"whatsapp: type 0 with data_len 0",
         [](Folders&, RestoreParam& r) { r.type = 0; r.data_len = 0; return RestoreWhatsApp(&r); },
         ResultCode::kSuccess, nullptr},
        {"whatsapp: type 0 with a negative data_len",
         [](Folders&, RestoreParam& r) { r.type = 0; r.data_len = -1; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, "data_len:{-1}"},
        {"whatsapp: type 0 without temp_folder",
         [](Folders&, RestoreParam& r) { r.type = 0; r.temp_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, "temp_folder:{(null)}"},
        {"whatsapp: type 1 without resource_folder",
         [](Folders&, RestoreParam& r) { r.type = 1; r.resource_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kSuccess, "Nothing done: type 1 needs resource_folder and adb_folder"},
        {"whatsapp: type 1 without adb_folder",
         [](Folders&, RestoreParam& r) { r.type = 1; r.adb_folder = nullptr; return RestoreWhatsApp(&r); },
         ResultCode::kSuccess, nullptr},
        {"whatsapp: unknown type", [](Folders&, RestoreParam& r) { r.type = 5; return RestoreWhatsApp(&r); },
         ResultCode::kArgumentMissing, "Unknown type {5}"},
        // RestoreWhatsAppBusiness
        {"business: no in_folder",
         [](Folders&, RestoreParam& r) { r.type = 1; r.in_folder = nullptr; return RestoreWhatsAppBusiness(&r); },
         ResultCode::kArgumentMissing, "End RestoreWhatsAppBusiness, return 1303"},
        {"business: no out_folder, whatever the type",
         [](Folders&, RestoreParam& r) { r.type = 4; r.out_folder = nullptr; return RestoreWhatsAppBusiness(&r); },
         ResultCode::kArgumentMissing, nullptr},
        {"business: type 1 without adb_folder",
         [](Folders&, RestoreParam& r) { r.type = 1; r.adb_folder = nullptr; return RestoreWhatsAppBusiness(&r); },
         ResultCode::kSuccess, nullptr},
        {"business: types other than 1 and 2",
         [](Folders&, RestoreParam& r) { r.type = 0; return RestoreWhatsAppBusiness(&r); },
         ResultCode::kArgumentMissing, "End RestoreWhatsAppBusiness, return 1303"},
        // MatchAccount
        {"match: no account", [](Folders&, RestoreParam& r) { return MatchAccount(&r, nullptr); },
         ResultCode::kArgumentMissing, "android_account:{(null)}"},
        {"match: no backup_folder",
         [](Folders&, RestoreParam& r) { r.backup_folder = nullptr; return MatchAccount(&r, "1555"); },
         ResultCode::kArgumentMissing, "backup_folder:{(null)}"},
        // UpdateLineAttachmentJson
        {"attachments: input missing",
         [](Folders& f, RestoreParam&) {
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.missing.c_str(), out.c_str(), f.file.c_str(), f.file.c_str());
         },
         ResultCode::kNotFound, "File path not exists!"},
        {"attachments: old store missing",
         [](Folders& f, RestoreParam&) {
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.missing.c_str(), f.file.c_str());
         },
         ResultCode::kNotFound, "old_db_path: ["},
        {"attachments: new store missing",
         [](Folders& f, RestoreParam&) {
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.file.c_str(), f.missing.c_str());
         },
         ResultCode::kNotFound, "new_db_path: ["},
        {"attachments: a null path",
         [](Folders& f, RestoreParam&) {
             return UpdateLineAttachmentJson(f.file.c_str(), nullptr, f.file.c_str(), f.file.c_str());
         },
         ResultCode::kArgumentMissing, "output_json_path:{(null)}"},
        {"attachments: output folder blocked by a file",
         [](Folders& f, RestoreParam&) {
             std::string out = f.file + "/sub/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.file.c_str(), f.file.c_str());
         },
         ResultCode::kFolderCreateFailed, "Fail to create dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folders folders;
        RestoreParam request = Full(folders);
        size_t before = LogSize();
        EXPECT_EQ(c.call(folders, request), c.code);
        if (c.logLine) EXPECT_NE(LogSince(before).find(c.logLine), std::string::npos) << LogSince(before);
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        if (std::string(c.label).rfind("match", 0) == 0) {
            // The account check leaves the output fields alone.
            EXPECT_EQ(request.out_data, g_unreleased);
            EXPECT_EQ(request.out_len, 3);
        } else if (std::string(c.label).rfind("attachments", 0) != 0) {
            EXPECT_EQ(request.out_data, nullptr);
            EXPECT_EQ(request.out_len, 0);
        }
    }
}

// LINE makes its out_folder and temp_folder before it looks for its input, and
// takes what it made away again when the request fails.
TEST(RequestChecks, LineMakesItsFoldersAndRemovesThemWhenItFails) {
    Folders f;
    std::string out = (f.dir / "made" / "out").string();
    std::string temp = (f.dir / "made" / "temp").string();
    RestoreParam r = Full(f);
    r.type = 1;
    r.in_folder = f.missing.c_str();
    r.out_folder = out.c_str();
    r.temp_folder = temp.c_str();
    size_t before = LogSize();
    EXPECT_EQ(RestoreLine(&r), ResultCode::kNotFound);
    const std::string log = LogSince(before);
    EXPECT_NE(log.find("File {" + f.missing + "},{" + out + "},{" + temp + "} not exists!"), std::string::npos);
    EXPECT_NE(log.find("in_folder " + f.missing + " does not exist"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(f.dir / "made"));
    EXPECT_TRUE(fs::is_directory(f.existing));
}

TEST(RequestChecks, OpeningAndClosingLines) {
    Folders f;
    RestoreParam r = Full(f);
    r.type = 6;
    r.serial = "SER1";
    size_t before = LogSize();
    EXPECT_EQ(RestoreWhatsApp(&r), ResultCode::kArgumentMissing);
    std::string log = LogSince(before);
    std::string enter = "Enter RestoreWhatsApp, type:{6}, \nresource_folder:{" + f.existing + "}, \nin_folder:{" +
                        f.existing + "}, \nout_folder:{" + f.existing + "}, \nadb_folder:{" + f.existing +
                        "}, \nserial:{SER1}";
    EXPECT_NE(log.find(enter), std::string::npos) << log;
    EXPECT_NE(log.find("End RestoreWhatsApp, return 1303"), std::string::npos);
    EXPECT_LT(log.find(enter), log.find("End RestoreWhatsApp"));

    before = LogSize();
    r = Full(f);
    r.type = 2;
    MergeDatabase(&r);  // the merge's own result does not matter here, only its opening line
    log = LogSince(before);
    EXPECT_NE(log.find("Enter MergeDatabase, type:{2},\nout_folder:{" + f.existing + "},\nbackup_folder:{" +
                       f.existing + "}\n"),
              std::string::npos)
        << log;

    // The null block itself is refused without touching anything.
    EXPECT_EQ(RestoreWhatsApp(nullptr), ResultCode::kArgumentMissing);
    EXPECT_EQ(RestoreSms(nullptr), ResultCode::kArgumentMissing);
    EXPECT_EQ(MatchAccount(nullptr, "1"), ResultCode::kArgumentMissing);
}
