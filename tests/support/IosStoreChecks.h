// What every converted ChatStorage.sqlite must satisfy for Core Data and for
// independent readers: an intact file, entity numbers that match Z_PRIMARYKEY,
// key counters at or above the keys in use, relations that point at rows that
// exist (or are NULL), and a metadata property list that Python's plistlib reads
// with the app model's keys and version hashes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlistTestSupport.h"
#include "TestSupport.h"

namespace iosstore {

using testsupport::Db;

struct Relation {
    const char* table;
    const char* column;
    const char* target;
};

inline const std::vector<Relation>& Relations() {
    static const std::vector<Relation> relations = {
        {"ZWACHATSESSION", "ZGROUPINFO", "ZWAGROUPINFO"},  {"ZWACHATSESSION", "ZLASTMESSAGE", "ZWAMESSAGE"},
        {"ZWAGROUPINFO", "ZCHATSESSION", "ZWACHATSESSION"}, {"ZWAGROUPMEMBER", "ZCHATSESSION", "ZWACHATSESSION"},
        {"ZWAMESSAGE", "ZCHATSESSION", "ZWACHATSESSION"},   {"ZWAMESSAGE", "ZGROUPMEMBER", "ZWAGROUPMEMBER"},
        {"ZWAMESSAGE", "ZLASTSESSION", "ZWACHATSESSION"},   {"ZWAMESSAGE", "ZMEDIAITEM", "ZWAMEDIAITEM"},
        {"ZWAMESSAGE", "ZPARENTMESSAGE", "ZWAMESSAGE"},     {"ZWAMEDIAITEM", "ZMESSAGE", "ZWAMESSAGE"},
        {"ZWAMESSAGEDATAITEM", "ZMESSAGE", "ZWAMESSAGE"},
    };
    return relations;
}

// Entity name, table, Z_ENT.
struct Entity {
    const char* name;
    const char* table;
    int ent;
};

inline const std::vector<Entity>& Entities() {
    static const std::vector<Entity> entities = {
        {"WABlackListItem", "ZWABLACKLISTITEM", 1},     {"WAChatProperties", "ZWACHATPROPERTIES", 2},
        {"WAChatPushConfig", "ZWACHATPUSHCONFIG", 3},   {"WAChatSession", "ZWACHATSESSION", 4},
        {"WAGroupInfo", "ZWAGROUPINFO", 5},             {"WAGroupMember", "ZWAGROUPMEMBER", 6},
        {"WAGroupMembersChange", "ZWAGROUPMEMBERSCHANGE", 7}, {"WAMediaItem", "ZWAMEDIAITEM", 8},
        {"WAMessage", "ZWAMESSAGE", 9},                 {"WAMessageDataItem", "ZWAMESSAGEDATAITEM", 10},
        {"WAMessageInfo", "ZWAMESSAGEINFO", 11},         {"WAProfilePictureItem", "ZWAPROFILEPICTUREITEM", 12},
        {"WAProfilePushName", "ZWAPROFILEPUSHNAME", 13}, {"WAVCardMention", "ZWAVCARDMENTION", 14},
        {"WAZ1PaymentTransaction", "ZWAZ1PAYMENTTRANSACTION", 15},
    };
    return entities;
}

// Core Data's keys and the relations: Z_PRIMARYKEY names every entity in
// order, each table's rows carry their entity number and a key of 1 or more
// that Z_MAX covers, every relation names a row that exists (or is NULL),
// every message is in a chat and a group message's sender is a member of it.
inline void ExpectKeysAndRelationsSound(Db& db) {
    auto keys = db.Rows("SELECT Z_ENT, Z_NAME, Z_SUPER FROM Z_PRIMARYKEY ORDER BY Z_ENT");
    ASSERT_EQ(keys.size(), Entities().size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const Entity& entity = Entities()[i];
        EXPECT_EQ(keys[i], (std::vector<std::string>{std::to_string(entity.ent), entity.name, "0"}));
        const std::string table = entity.table;
        EXPECT_EQ(db.Int("SELECT count(*) FROM " + table + " WHERE Z_ENT IS NOT " + std::to_string(entity.ent)), 0)
            << table << " rows carry another entity number";
        EXPECT_EQ(db.Int("SELECT count(*) FROM " + table + " WHERE Z_PK IS NULL OR Z_PK < 1"), 0) << table;
        EXPECT_GE(db.Int(std::string("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = '") + entity.name + "'"),
                  db.Int("SELECT ifnull(max(Z_PK), 0) FROM " + table))
            << entity.name << ": Z_MAX below a key in use";
    }
    for (const Relation& r : Relations()) {
        const std::string sql = std::string("SELECT count(*) FROM ") + r.table + " AS a WHERE a." + r.column +
                                " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + r.target + " AS b WHERE b.Z_PK = a." +
                                r.column + ")";
        EXPECT_EQ(db.Int(sql), 0) << r.table << "." << r.column << " points at a missing " << r.target << " row";
    }
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION IS NULL"), 0);
    // A group message's sender is a member of the same chat.
    EXPECT_EQ(db.Int("SELECT count(*) FROM ZWAMESSAGE m JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER "
                     "WHERE g.ZCHATSESSION IS NOT m.ZCHATSESSION"),
              0);
}

inline void ExpectStoreAccepted(const fs::path& store) {
    Db db(store, true);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Text("PRAGMA encoding"), "UTF-8");    // as the app's own store
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");  // as the statement list makes the store
    ExpectKeysAndRelationsSound(db);
    for (const Entity& entity : Entities())
        EXPECT_EQ(db.Int(std::string("SELECT count(*) FROM ") + entity.table + " WHERE Z_OPT IS NOT 1"), 0)
            << entity.table;
    for (const char* empty : {"ZWABLACKLISTITEM", "ZWACHATPROPERTIES", "ZWACHATPUSHCONFIG", "ZWAGROUPMEMBERSCHANGE",
                              "ZWAMESSAGEINFO", "ZWAPROFILEPUSHNAME", "ZWAVCARDMENTION", "ZWAZ1PAYMENTTRANSACTION",
                              "Z_MODELCACHE"})
        EXPECT_EQ(db.Int(std::string("SELECT count(*) FROM ") + empty), 0) << empty;
}

// Reads a Z_METADATA property list with python3's plistlib and prints every key
// with its type and value, the version hashes as hex.
inline std::string PlistThroughPython(const std::string& bytes, const fs::path& scratch) {
    testsupport::WriteFile(scratch, bytes);
    const char* script =
        "import plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "for k in sorted(d):\n"
        "    v = d[k]\n"
        "    if isinstance(v, dict):\n"
        "        print(k, 'dict', len(v))\n"
        "        for h in sorted(v): print(' ', h, type(v[h]).__name__, v[h].hex() if isinstance(v[h], bytes) else v[h])\n"
        "    else:\n"
        "        print(k, type(v).__name__, repr(v))\n";
    std::string output;
    const int status = plisttest::RunProgram({"python3", "-c", script, scratch.string()}, &output);
    EXPECT_EQ(status, 0) << "python3 could not read the property list";
    return output;
}

inline const char* ExpectedChatStorageMetadata() {
    return "BizChatSystemMessageAddedForTwoTiers bool True\n"
           "ListsRequested bool True\n"
           "MediaSectionID bool True\n"
           "NSStoreModelVersionHashes dict 15\n"
           "  WABlackListItem bytes b54037a7ef644ae5878923e769ac33f762451b565b5f5958a974392d928a26b2\n"
           "  WAChatProperties bytes 17867f4de0b75073448f040a60cee3693290523b88212d5d185196f5c44ac988\n"
           "  WAChatPushConfig bytes 26c3aa5c2ba087dc9b9508b326983276af4d3aae2d451ffe2a407b373727c5d1\n"
           "  WAChatSession bytes 7081f4ca101d4740df9e9a68d6ea0a9f87ce245b3e3a59f1a6019eee13c45f53\n"
           "  WAGroupInfo bytes ad1f229ec16b17e64c7bc3a88ce08f3debfbc5d52a4f345becae305d87c51080\n"
           "  WAGroupMember bytes 096e35f37392f6a41023984aeebe0d7f4e187d31741f8286aee4a22353330b1a\n"
           "  WAGroupMembersChange bytes 77556fc5ba7d6553534ab0d3bf8263d4dc12404a71965745bb925964f927aaa2\n"
           "  WAMediaItem bytes e40f4841a184d2295139aa314e19948e3994cc5dcd471a524299b81e6fbf553a\n"
           "  WAMessage bytes 9b60946bd2974d60ff56ae59e59af24236be34e33a1aa4f76321bc1e5151ab85\n"
           "  WAMessageDataItem bytes 7a08b5729e8c7a77adc918405e407d7896a0a19643a859c6f8225822dc06e5ce\n"
           "  WAMessageInfo bytes c29f46af01ff96a43a01ec296e76406be6ea699ad193a308076474e9ecc9f863\n"
           "  WAProfilePictureItem bytes d61c57b40188730f47d39264fe1a8d6ebf43ba52907ceeb69d9af2aedf4436dd\n"
           "  WAProfilePushName bytes 6b4ca82fdcefda511bbac4bd4fab72f83490d60344974df76384f60a6c0902de\n"
           "  WAVCardMention bytes f9f1d3d6cdbc19e7ca7d440e3588cb89946b235068d2533724d037652f9984f8\n"
           "  WAZ1PaymentTransaction bytes a2abb3fddd16ac221d7d0dfd957f0479a7139c846e668ebf036d427979816644\n"
           "NSStoreModelVersionHashesVersion int 3\n"
           "NSStoreModelVersionIdentifiers list ['2.12.14']\n"
           "NSStoreType str 'SQLite'\n"
           "_NSAutoVacuumLevel str '2'\n"
           "s.docIDOffset int 7\n"
           "s.docIDOffset.initial.cleanup int 0\n"
           "s.lastDocID.cleanup int 0\n"
           "wa.r int 10\n"
           "wa.repairedIndexes int 1\n";
}

// The one Z_METADATA blob of a store.
inline std::string MetadataBlob(const fs::path& store) {
    Db db(store, true);
    sqlite3_stmt* stmt = nullptr;
    std::string bytes;
    if (sqlite3_prepare_v2(db.handle(), "SELECT Z_PLIST FROM Z_METADATA", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        bytes.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    return bytes;
}

// Whether `bytes` is one well-formed protocol-buffer message: every field a
// tag with a field number and a wire type of 0, 1, 2 or 5, every length within
// the message, nothing left over. Nested messages are not descended into.
inline bool IsWellFormedProtobuf(const std::string& bytes) {
    size_t at = 0;
    auto varint = [&](uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) return false;
            const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    };
    while (at < bytes.size()) {
        uint64_t tag = 0, value = 0;
        if (!varint(tag) || (tag >> 3) == 0) return false;
        switch (tag & 7) {
        case 0:
            if (!varint(value)) return false;
            break;
        case 1:
        case 5: {
            const size_t width = (tag & 7) == 1 ? 8 : 4;
            if (bytes.size() - at < width) return false;
            at += width;
            break;
        }
        case 2:
            if (!varint(value) || value > bytes.size() - at) return false;
            at += static_cast<size_t>(value);
            break;
        default:
            return false;
        }
    }
    return true;
}

// The tables of `app` (the app's own store) and no other, each with the same
// columns (name, type, key).
inline void ExpectTablesOf(Db& db, Db& app) {
    const auto tables = app.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
    for (const auto& table : tables) {
        const std::string columns = "SELECT name, type, pk FROM pragma_table_info('" + table[0] + "')";
        EXPECT_EQ(db.Rows(columns), app.Rows(columns)) << table[0];
    }
}

// The app's model: its version and store id in Z_METADATA, and a property
// list that python's plistlib reads with the app's keys and version hashes
// (`scratch`: a file the list may be written to).
inline void ExpectAppMetadata(const fs::path& store, const fs::path& scratch) {
    Db db(store, true);
    EXPECT_EQ(db.Rows("SELECT Z_VERSION, Z_UUID FROM Z_METADATA"),
              (std::vector<std::vector<std::string>>{{"1", "21D23562-5902-4821-AC54-96D783836D9A"}}));
    EXPECT_EQ(PlistThroughPython(MetadataBlob(store), scratch), ExpectedChatStorageMetadata());
}

// Every ZMETADATA of the store's media items, each checked.
inline void ExpectMetadataWellFormed(const fs::path& store) {
    Db db(store, true);
    for (const auto& row : db.Rows("SELECT Z_PK, hex(ZMETADATA) FROM ZWAMEDIAITEM WHERE ZMETADATA IS NOT NULL")) {
        std::string bytes;
        for (size_t i = 0; i + 1 < row[1].size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(row[1].substr(i, 2), nullptr, 16)));
        EXPECT_TRUE(IsWellFormedProtobuf(bytes)) << "media item " << row[0] << ": " << row[1];
    }
}

}  // namespace iosstore
