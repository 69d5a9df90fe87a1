// Builds iOS WhatsApp stores (ChatStorage.sqlite, the Business labels store) for
// tests: the real table layout from the library's statement lists, filled row by
// row with the values a test chooses, and iOS backup folders holding them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "IosBackupFixture.h"
#include "RequestSupport.h"
#include "TestSupport.h"
#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"
#include "lib_ferrywell.h"

namespace testsupport {

// SQL literal of a text; a null pointer gives NULL.
inline std::string Lit(const char* text) {
    if (!text) return "NULL";
    std::string out = "'";
    for (const char* c = text; *c; ++c) {
        if (*c == '\'') out += '\'';
        out += *c;
    }
    return out + "'";
}
inline std::string Lit(const std::string& text) { return Lit(text.c_str()); }

inline std::string HexLit(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return "NULL";
    return "X'" + BytesToHex(std::vector<char>(bytes.begin(), bytes.end())) + "'";
}

inline std::vector<unsigned char> Ubytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

inline void CreateFromStatements(const fs::path& path, const std::vector<std::string>& statements) {
    fs::create_directories(path.parent_path());
    Db db(path);
    for (const std::string& sql : statements) db.Exec(sql);
}

struct IosSession {
    int pk = 0;
    const char* jid = nullptr;
    const char* name = nullptr;
    int type = 0;        // ZSESSIONTYPE
    int groupInfo = 0;   // ZGROUPINFO
    int hidden = 0;
    int archived = 0;
    int unread = 0;
};

struct IosMember {
    int pk = 0;
    int session = 0;
    const char* jid = nullptr;
    int admin = 0;
    const char* active = "1";  // SQL literal, "NULL" allowed
};

struct IosMessage {
    int pk = 0;
    int session = 0;
    int type = 0;         // ZMESSAGETYPE
    int event = 0;        // ZGROUPEVENTTYPE
    int fromMe = 0;
    int status = 0;
    double date = 0;      // Core Data seconds
    const char* stanza = nullptr;
    const char* text = nullptr;
    const char* toJid = nullptr;
    const char* fromJid = nullptr;
    int groupMember = 0;  // ZGROUPMEMBER, 0 = NULL
    int sort = 1;
    int starred = 0;
    int mediaItem = 0;    // ZMEDIAITEM, 0 = NULL
};

struct IosMedia {
    int pk = 0;
    int message = 0;
    const char* fileSize = "100";  // SQL literal
    int origin = 0;
    int duration = 0;
    double latitude = 0;
    double longitude = 0;
    const char* localPath = nullptr;
    const char* url = nullptr;
    const char* vcardName = nullptr;
    const char* vcardString = nullptr;
    const char* author = nullptr;
    const char* title = nullptr;
    const char* thumbPath = nullptr;
    double urlDate = 0;
    std::vector<unsigned char> metadata;
    std::vector<unsigned char> mediaKey;
};

// A ChatStorage.sqlite of the app's layout at `path`.
class IosStore {
public:
    explicit IosStore(const fs::path& path) : path_(path) {
        CreateFromStatements(path, WhatsappIosSchema::ChatStorageStatements());
        db_.reset(new Db(path));
    }
    const fs::path& path() const { return path_; }
    Db& db() { return *db_; }
    void Close() { db_.reset(); }

    void Add(const IosSession& s) {
        db_->Exec("INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE, "
                  "ZGROUPINFO, ZHIDDEN, ZARCHIVED, ZUNREADCOUNT) VALUES (" +
                  std::to_string(s.pk) + ", 4, 1, " + Lit(s.jid) + ", " + Lit(s.name) + ", " +
                  std::to_string(s.type) + ", " + (s.groupInfo ? std::to_string(s.groupInfo) : "NULL") + ", " +
                  std::to_string(s.hidden) + ", " + std::to_string(s.archived) + ", " + std::to_string(s.unread) +
                  ")");
    }
    void Add(const IosMember& m) {
        db_->Exec("INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMEMBERJID, ZISADMIN, ZISACTIVE) "
                  "VALUES (" +
                  std::to_string(m.pk) + ", 6, 1, " + std::to_string(m.session) + ", " + Lit(m.jid) + ", " +
                  std::to_string(m.admin) + ", " + m.active + ")");
    }
    void AddGroupInfo(int pk, int session, const char* creator) {
        db_->Exec("INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATORJID) VALUES (" +
                  std::to_string(pk) + ", 5, 1, " + std::to_string(session) + ", " + Lit(creator) + ")");
    }
    void AddMemberChange(int pk, const char* group, double date, int type, const char* members, const char* phash) {
        char when[64];
        std::snprintf(when, sizeof when, "%.6f", date);
        db_->Exec("INSERT INTO ZWAGROUPMEMBERSCHANGE (Z_PK, Z_ENT, Z_OPT, ZGROUPJID, ZCHANGEDATE, ZCHANGETYPE, "
                  "ZMEMBERJIDS, ZPHASHBEFORECHANGE) VALUES (" +
                  std::to_string(pk) + ", 7, 1, " + Lit(group) + ", " + when + ", " + std::to_string(type) + ", " +
                  Lit(members) + ", " + Lit(phash) + ")");
    }
    void Add(const IosMessage& m) {
        char when[64];
        std::snprintf(when, sizeof when, "%.6f", m.date);
        db_->Exec("INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMESSAGETYPE, ZGROUPEVENTTYPE, "
                  "ZISFROMME, ZMESSAGESTATUS, ZMESSAGEDATE, ZSTANZAID, ZTEXT, ZTOJID, ZFROMJID, ZGROUPMEMBER, "
                  "ZSORT, ZSTARRED, ZMEDIAITEM) VALUES (" +
                  std::to_string(m.pk) + ", 9, 1, " + std::to_string(m.session) + ", " + std::to_string(m.type) +
                  ", " + std::to_string(m.event) + ", " + std::to_string(m.fromMe) + ", " +
                  std::to_string(m.status) + ", " + when + ", " + Lit(m.stanza) + ", " + Lit(m.text) + ", " +
                  Lit(m.toJid) + ", " + Lit(m.fromJid) + ", " +
                  (m.groupMember ? std::to_string(m.groupMember) : "NULL") + ", " + std::to_string(m.sort) + ", " +
                  std::to_string(m.starred) + ", " + (m.mediaItem ? std::to_string(m.mediaItem) : "NULL") + ")");
    }
    void Add(const IosMedia& m) {
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "%.10f, %.10f, %.6f", m.latitude, m.longitude, m.urlDate);
        db_->Exec("INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZFILESIZE, ZMEDIAORIGIN, ZMOVIEDURATION, "
                  "ZLATITUDE, ZLONGITUDE, ZMEDIAURLDATE, ZMEDIALOCALPATH, ZMEDIAURL, ZVCARDNAME, ZVCARDSTRING, "
                  "ZAUTHORNAME, ZTITLE, ZXMPPTHUMBPATH, ZMETADATA, ZMEDIAKEY) VALUES (" +
                  std::to_string(m.pk) + ", 8, 1, " + std::to_string(m.message) + ", " + m.fileSize + ", " +
                  std::to_string(m.origin) + ", " + std::to_string(m.duration) + ", " + numbers + ", " +
                  Lit(m.localPath) + ", " + Lit(m.url) + ", " + Lit(m.vcardName) + ", " + Lit(m.vcardString) +
                  ", " + Lit(m.author) + ", " + Lit(m.title) + ", " + Lit(m.thumbPath) + ", " +
                  HexLit(m.metadata) + ", " + HexLit(m.mediaKey) + ")");
    }
    void AddSummary(int pk, int message, int index, const char* summary) {
        db_->Exec("INSERT INTO ZWAMESSAGEDATAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, ZINDEX, ZSUMMARY) VALUES (" +
                  std::to_string(pk) + ", 10, 1, " + std::to_string(message) + ", " + std::to_string(index) + ", " +
                  Lit(summary) + ")");
    }

private:
    fs::path path_;
    std::unique_ptr<Db> db_;
};

// A Business labels store at `path` with the app's layout.
inline void CreateLabelsStore(const fs::path& path) {
    CreateFromStatements(path, WhatsappIosSchema::LabelsStoreStatements());
}

// The five thumbnail templates of an iOS-to-Android resource folder, of the
// lengths the writers copy from (the system one is not used by them), or all
// of them too short (eight bytes).
inline void WriteTemplates(const fs::path& folder, bool tooShort = false) {
    fs::create_directories(folder);
    const std::map<std::string, size_t> sizes = {{"broadcast_info", 49}, {"multcard_info", 49},
                                                 {"system_message_info", 16}, {"undownload_info", 910},
                                                 {"media_new_info", 999}};
    for (const auto& size : sizes) {
        std::string bytes(tooShort ? 8 : size.second, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + size.first.size());
        WriteFile(folder / size.first, bytes);
    }
}

// Where a backup keeps its stores.
enum class Layout { kFlat, kNested, kSnapshot };

// The folder that holds the stored copies for a layout: the backup itself, or
// its "Snapshot" folder (the Manifest.db stays in the backup folder).
inline fs::path StoreFolder(const fs::path& backup, Layout layout) {
    return layout == Layout::kSnapshot ? backup / "Snapshot" : backup;
}

// The path a store with `fileId` takes in a backup of that layout.
inline fs::path BackupStorePath(const fs::path& backup, const std::string& fileId, Layout layout) {
    return StoredPath(StoreFolder(backup, layout), fileId, layout == Layout::kNested);
}

// The class-based iOS-to-Android conversion of a backup (RestoreWhatsApp or,
// for Business, RestoreWhatsAppBusiness type 1) into `out`; its result code.
inline uint32_t RunClassBased(const fs::path& backup, const fs::path& out, const fs::path& resources,
                              bool business = false) {
    RestoreParam request{};
    request.type = 1;
    const std::string in = backup.string();
    const std::string outFolder = out.string();
    const std::string res = resources.string();
    request.in_folder = in.c_str();
    request.out_folder = outFolder.c_str();
    request.resource_folder = res.c_str();
    request.adb_folder = "adb";
    return RunWhatsAppRequest(request, business);
}

}  // namespace testsupport
