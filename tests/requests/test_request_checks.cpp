// The argument checks every exported request function makes before any work:
// 1303 for a missing argument, 1308 for a missing path, the other codes the
// checks give, emptied output fields, the opening and closing log lines and the
// run state left idle.
#include <gtest/gtest.h>

#include <functional>

#include "IosBackupFixture.h"
#include "TestSupport.h"
#include "common/ResultCodes.h"
#include "custom_src/RunState.h"
#include "lib_ferrywell.h"

using namespace testsupport;

namespace {

// A text the host has not released yet: a request must drop the pointer without
// freeing it (a free of this static block would trip the sanitizer build).
char g_unreleased[8] = "old";

// The paths a request block points to, all under one temporary folder. The strings own the
// characters, so a Folders object must outlive each block filled from it. The member dir comes
// first because the other members are built from it.
struct Folders {
    TempDir dir;
    std::string existing = (dir / "existing").string();
    // Named but not created by the constructor, so it stands for a path that does not exist.
    std::string missing = (dir / "missing").string();
    std::string file = (dir / "existing" / "file.json").string();
    Folders() {
        fs::create_directories(existing);
        // Lies inside the existing folder. It serves as a valid input file and also as a path that
        // exists but is not a folder.
        WriteFile(file, "{}");
    }
};

// Starts with leftover output, so that a request which clears these fields can be told from one
// that leaves them alone. Everything else is zero or null, so the type is 0 unless a case sets it.
RestoreParam Blank() {
    RestoreParam request{};
    request.out_data = g_unreleased;
    request.out_len = 3;
    return request;
}

// The call gets the folders and a filled block, changes the block and runs one export. It returns
// the export's code, and the loop that runs the table does the checking.
struct Case {
    const char* label;
    std::function<uint32_t(Folders&, RestoreParam&)> call;
    uint32_t code;
    const char* logLine;  // a text the log must hold, or null
};

const char* kData = "{}";

// Each case starts from a block whose folders all exist and changes one thing.
RestoreParam Full(Folders& f) {
    // Copies pointers into the strings of f, not the texts themselves. No icloud_sink or serial is
    // set, which is why the type 4 case ends with nothing done and why the tests that need either
    // one set it themselves.
    RestoreParam r = Blank();
    r.resource_folder = f.existing.c_str();
    r.backup_folder = f.existing.c_str();
    r.in_folder = f.existing.c_str();
    r.out_folder = f.existing.c_str();
    r.temp_folder = f.existing.c_str();
    r.adb_folder = f.existing.c_str();
    r.account = "15550001111";
    r.data = kData;
    // The length of "{}". The cases with a length of 0, -1 or -5 leave the data pointer in place,
    // so they test the length alone.
    r.data_len = 2;
    return r;
}

}  // namespace

TEST(RequestChecks, CodesOfTheArgumentChecks) {
    // A null field and a missing folder give different codes, and "(null)" is how the log shows a
    // null field. The same gap can count differently per request: type 0 without data is refused
    // by RestoreLine but is a success for RestoreWhatsApp, which refuses only a negative length.
    // The "Nothing done" cases also return success, so there the log line is the only sign that no
    // work took place.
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
             // Named so that the text outlives the call. The valid arguments can all be the same
             // small JSON file, because the request stops at the missing path before the content
             // of the others matters.
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.missing.c_str(), out.c_str(), f.file.c_str(), f.file.c_str());
         },
         ResultCode::kNotFound, "File path not exists!"},
        {"attachments: old store missing",
         [](Folders& f, RestoreParam&) {
             // Only the third path is wrong here. The log text names old_db_path, which shows that
             // the check tells the two stores apart.
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.missing.c_str(), f.file.c_str());
         },
         ResultCode::kNotFound, "old_db_path: ["},
        {"attachments: new store missing",
         [](Folders& f, RestoreParam&) {
             // The same with the fourth path, so the first three have to pass before this one is
             // reported.
             std::string out = f.existing + "/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.file.c_str(), f.missing.c_str());
         },
         ResultCode::kNotFound, "new_db_path: ["},
        {"attachments: a null path",
         [](Folders& f, RestoreParam&) {
             // A null path gives kArgumentMissing, while a path that is set but does not exist
             // gives kNotFound.
             return UpdateLineAttachmentJson(f.file.c_str(), nullptr, f.file.c_str(), f.file.c_str());
         },
         ResultCode::kArgumentMissing, "output_json_path:{(null)}"},
        {"attachments: output folder blocked by a file",
         [](Folders& f, RestoreParam&) {
             // The parent of this output would have to be a folder inside file.json. No folder can
             // be made below a regular file, so creating it fails whatever the permissions are.
             std::string out = f.file + "/sub/out.json";
             return UpdateLineAttachmentJson(f.file.c_str(), out.c_str(), f.file.c_str(), f.file.c_str());
         },
         ResultCode::kFolderCreateFailed, "Fail to create dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // New folders for each case, so that nothing an earlier request wrote can satisfy or upset
        // a later check.
        Folders folders;
        RestoreParam request = Full(folders);
        // Taken before the call so that only the lines of this request are searched; many cases
        // share the same message.
        size_t before = LogSize();
        EXPECT_EQ(c.call(folders, request), c.code);
        // A null logLine means that the case checks the code only.
        if (c.logLine) EXPECT_NE(LogSince(before).find(c.logLine), std::string::npos) << LogSince(before);
        // An early return has to leave the state idle too, or the library would still count as
        // busy after a refused request.
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        // rfind with position 0 finds the word only at the very start, so this is a prefix test.
        // The label thus decides which output rule applies: a new case for MatchAccount has to
        // begin with "match" and one for the attachment map with "attachments".
        if (std::string(c.label).rfind("match", 0) == 0) {
            // The account check leaves the output fields alone.
            EXPECT_EQ(request.out_data, g_unreleased);
            EXPECT_EQ(request.out_len, 3);
        } else if (std::string(c.label).rfind("attachments", 0) != 0) {
            // The cases for the attachment map are left out because that export takes four paths
            // and never sees the block. For the other exports even a refused request must clear
            // the leftover output.
            EXPECT_EQ(request.out_data, nullptr);
            EXPECT_EQ(request.out_len, 0);
        }
    }
}

// LINE makes its out_folder and temp_folder before it looks for its input, and
// takes what it made away again when the request fails.
TEST(RequestChecks, LineMakesItsFoldersAndRemovesThemWhenItFails) {
    Folders f;
    // Both folders share a parent that does not exist yet, so the request has to make three
    // levels: "made", "out" and "temp".
    std::string out = (f.dir / "made" / "out").string();
    std::string temp = (f.dir / "made" / "temp").string();
    RestoreParam r = Full(f);
    r.type = 1;
    // The input is the only thing wrong, so the failure comes after the folders have been made.
    r.in_folder = f.missing.c_str();
    r.out_folder = out.c_str();
    r.temp_folder = temp.c_str();
    size_t before = LogSize();
    EXPECT_EQ(RestoreLine(&r), ResultCode::kNotFound);
    const std::string log = LogSince(before);
    // One line lists the three paths in the order in_folder, out_folder, temp_folder, without
    // saying which is missing. The line checked next names the field.
    EXPECT_NE(log.find("File {" + f.missing + "},{" + out + "},{" + temp + "} not exists!"), std::string::npos);
    EXPECT_NE(log.find("in_folder " + f.missing + " does not exist"), std::string::npos) << log;
    // Checks the shared parent and not just the two folders in it, so leaving an empty "made"
    // behind would fail as well.
    EXPECT_FALSE(fs::exists(f.dir / "made"));
    // A folder that was there before the request must survive the clean-up.
    EXPECT_TRUE(fs::is_directory(f.existing));
}

TEST(RequestChecks, OpeningAndClosingLines) {
    Folders f;
    RestoreParam r = Full(f);
    // No WhatsApp request has type 6, so the call logs its opening line, is refused and logs its
    // closing line without doing any work.
    r.type = 6;
    r.serial = "SER1";
    size_t before = LogSize();
    EXPECT_EQ(RestoreWhatsApp(&r), ResultCode::kArgumentMissing);
    std::string log = LogSince(before);
    // Compared as one text, so the order of the fields and the spaces before the line breaks
    // count. MergeDatabase writes its fields without that space, as its own expected line further
    // down shows.
    std::string enter = "Enter RestoreWhatsApp, type:{6}, \nresource_folder:{" + f.existing + "}, \nin_folder:{" +
                        f.existing + "}, \nout_folder:{" + f.existing + "}, \nadb_folder:{" + f.existing +
                        "}, \nserial:{SER1}";
    EXPECT_NE(log.find(enter), std::string::npos) << log;
    EXPECT_NE(log.find("End RestoreWhatsApp, return 1303"), std::string::npos);
    // Both texts were found above, so comparing their positions proves that the opening line comes
    // first.
    EXPECT_LT(log.find(enter), log.find("End RestoreWhatsApp"));

    before = LogSize();
    // The first request has changed the block, so it is filled again; this also drops the serial.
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
    // With no block there are no output fields to clear. The two-argument MatchAccount refuses a
    // null block even though an account is given.
    EXPECT_EQ(RestoreSms(nullptr), ResultCode::kArgumentMissing);
    EXPECT_EQ(MatchAccount(nullptr, "1"), ResultCode::kArgumentMissing);
}

// A path that is no UTF-8 names a folder that exists here (the file system
// takes any bytes) but none the library can name: every request refuses it the
// same way, before anything is made or read, and the log says which field.
TEST(RequestChecks, APathThatIsNotUtf8GivesOneCodeOnEveryRequest) {
    // The field name is kept apart from the call because the log must name exactly the field that
    // was set. The path comes in as an argument, since it exists only after the folders have been
    // made.
    struct PathCase {
        const char* label;
        const char* field;
        std::function<uint32_t(RestoreParam&, const char* path)> call;
    };
    // One of the exports of the block, of `type`, with `field` set to the path.
    const auto on = [](uint32_t (*run)(RestoreParam*), int type, const char* RestoreParam::*field) {
        // Captures by value because run, type and field are parameters of the outer lambda and are
        // gone by the time the case is called.
        return [=](RestoreParam& r, const char* path) {
            r.type = type;
            // A pointer to member lets one helper set any of the path fields. For example,
            // on(RestoreLine, 2, &R::temp_folder) sets the type to 2, puts the path in temp_folder
            // and calls RestoreLine.
            r.*field = path;
            return run(&r);
        };
    };
    using R = RestoreParam;
    // Each request is tried with one bad field at a time while the rest of the block stays valid,
    // so the refusal can come only from that field. MatchAccount needs its own lambda because it
    // takes a second argument.
    const std::vector<PathCase> cases = {
        {"whatsapp 0 in", "in_folder", on(RestoreWhatsApp, 0, &R::in_folder)},
        {"whatsapp 0 out", "out_folder", on(RestoreWhatsApp, 0, &R::out_folder)},
        {"whatsapp 0 temp", "temp_folder", on(RestoreWhatsApp, 0, &R::temp_folder)},
        {"whatsapp 1 in", "in_folder", on(RestoreWhatsApp, 1, &R::in_folder)},
        {"whatsapp 1 out", "out_folder", on(RestoreWhatsApp, 1, &R::out_folder)},
        {"whatsapp 1 resource", "resource_folder", on(RestoreWhatsApp, 1, &R::resource_folder)},
        {"whatsapp 2 in", "in_folder", on(RestoreWhatsApp, 2, &R::in_folder)},
        {"whatsapp 2 out", "out_folder", on(RestoreWhatsApp, 2, &R::out_folder)},
        {"whatsapp 2 temp", "temp_folder", on(RestoreWhatsApp, 2, &R::temp_folder)},
        {"whatsapp 3 in", "in_folder", on(RestoreWhatsApp, 3, &R::in_folder)},
        {"whatsapp 3 out", "out_folder", on(RestoreWhatsApp, 3, &R::out_folder)},
        {"whatsapp 4 in", "in_folder", on(RestoreWhatsApp, 4, &R::in_folder)},
        {"business 1 in", "in_folder", on(RestoreWhatsAppBusiness, 1, &R::in_folder)},
        {"business 1 resource", "resource_folder", on(RestoreWhatsAppBusiness, 1, &R::resource_folder)},
        {"business 2 out", "out_folder", on(RestoreWhatsAppBusiness, 2, &R::out_folder)},
        {"business 2 temp", "temp_folder", on(RestoreWhatsAppBusiness, 2, &R::temp_folder)},
        {"line 0 in", "in_folder", on(RestoreLine, 0, &R::in_folder)},
        {"line 1 out", "out_folder", on(RestoreLine, 1, &R::out_folder)},
        {"line 2 temp", "temp_folder", on(RestoreLine, 2, &R::temp_folder)},
        {"merge 1 backup", "backup_folder", on(MergeDatabase, 1, &R::backup_folder)},
        {"merge 1 resource", "resource_folder", on(MergeDatabase, 1, &R::resource_folder)},
        {"merge 2 out", "out_folder", on(MergeDatabase, 2, &R::out_folder)},
        {"sms in", "in_folder", on(RestoreSms, 0, &R::in_folder)},
        {"sms out", "out_folder", on(RestoreSms, 0, &R::out_folder)},
        {"sms temp", "temp_folder", on(RestoreSms, 0, &R::temp_folder)},
        {"match backup", "backup_folder",
         [](RestoreParam& r, const char* path) {
             r.backup_folder = path;
             return MatchAccount(&r, "15550001111");
         }},
    };
    // The same folder for every case, so that one made or changed by a case is seen.
    Folders folders;
    // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it, so the name
    // cannot be decoded.
    const fs::path notUtf8 = folders.dir / std::string("caf\xE9");
    // The folder is really made, so a refusal cannot be put down to a missing path; that would
    // give kNotFound.
    fs::create_directories(notUtf8);
    const std::string path = notUtf8.string();
    // Taken once the badly named folder exists, so that the folder belongs to the expected state.
    // Each case is compared with this same state.
    const auto before = TreeState(folders.dir.path());
    // The icloud sink, so that type 4 has all it needs.
    const ICloudBatchCallback sink = [](const ICloudRecord*, int32_t) -> int32_t { return 0; };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The block is filled anew each time, so the bad path of one case does not stay in the
        // next.
        RestoreParam request = Full(folders);
        request.icloud_sink = sink;
        const size_t logBefore = LogSize();
        EXPECT_EQ(c.call(request, path.c_str()), ResultCode::kArgumentMissing);
        const std::string log = LogSince(logBefore);
        // The log has to be readable text, so the bad byte appears as the replacement character
        // U+FFFD, which is EF BF BD in UTF-8. The name "caf" plus E9 is therefore logged as "caf"
        // plus these three bytes.
        EXPECT_NE(log.find(std::string(c.field) + " {" + (folders.dir / "caf\xEF\xBF\xBD").string() + "} is not UTF-8"),
                  std::string::npos)
            << log;
        EXPECT_EQ(RunState::Get(), RunState::kIdle);
        // MatchAccount is left out because it does not touch the output fields.
        if (std::string(c.label).rfind("match", 0) != 0) EXPECT_EQ(request.out_data, nullptr);
        // Compared after each case, so a folder made before the check would be caught in the case
        // that made it.
        EXPECT_EQ(TreeState(folders.dir.path()), before);
    }
    // The attachment map's four paths, each in turn.
    const std::string out = folders.existing + "/out.json";
    // The positions are 0 for the input, 1 for the output, 2 for the old store and 3 for the new
    // store.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        // Built again on each turn, so the bad path from the turn before is replaced by a good one
        // and only one argument is wrong.
        const char* paths[] = {folders.file.c_str(), out.c_str(), folders.file.c_str(), folders.file.c_str()};
        // The output names a file to be written, so its bad byte goes into the parent folder. The
        // other three get the folder itself, which is no file, but the request is refused for the
        // encoding before that matters.
        const std::string bad = which == 1 ? path + "/out.json" : path;
        paths[which] = bad.c_str();
        const size_t logBefore = LogSize();
        EXPECT_EQ(UpdateLineAttachmentJson(paths[0], paths[1], paths[2], paths[3]), ResultCode::kArgumentMissing);
        EXPECT_NE(LogSince(logBefore).find("is not UTF-8"), std::string::npos);
        // The output file must not appear either, although its folder exists in three of the four
        // turns.
        EXPECT_EQ(TreeState(folders.dir.path()), before);
    }
}
