// WhatsappIosConvertAlgorithm: the Core Data metadata row of ChatStorage.sqlite,
// and the WhatsApp Business labels store with its own metadata and keys.
#include <boost/any.hpp>

#include <exception>
#include <utility>

#include "common/Constants.h"
#include "common/FileUtils.h"
#include "common/Logging.h"
#include "common/ResultCodes.h"
#include "common/TableWriter.h"
#include "custom_src/RunState.h"
#include "custom_src/whatsapp/ios/WhatsappIosConvertAlgorithm.h"
#include "custom_src/whatsapp/ios/WhatsappIosMetadata.h"
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"
#include "plist/Plist.h"

namespace {

// The store identifier of every converted ChatStorage.sqlite; the labels store
// names its chat sessions by object URIs under it.
constexpr char kChatStorageUuid[] = "21D23562-5902-4821-AC54-96D783836D9A";
// Goes into Z_UUID of the labels store's own metadata row. It differs from kChatStorageUuid
// because Core Data identifies each store by this value.
constexpr char kLabelsStoreUuid[] = "86AEB28B-4B54-4A22-A177-5AF371523B9F";
// Repeats the value of kChatStorageUuid as literal text, so the two must change together. If they
// differed, the URIs in the labels store would name a store other than the one WriteChatStorageRow
// identifies.
constexpr char kChatSessionUriPrefix[] = "x-coredata://21D23562-5902-4821-AC54-96D783836D9A/WAChatSession/p";

// The version hash of each entity of the app's data model (model "2.12.14").
// The app opens a store only when these match its model.
const std::pair<const char*, const char*> kVersionHashes[] = {
    {"WABlackListItem", "b54037a7ef644ae5878923e769ac33f762451b565b5f5958a974392d928a26b2"},
    {"WAChatProperties", "17867f4de0b75073448f040a60cee3693290523b88212d5d185196f5c44ac988"},
    {"WAChatPushConfig", "26c3aa5c2ba087dc9b9508b326983276af4d3aae2d451ffe2a407b373727c5d1"},
    {"WAChatSession", "7081f4ca101d4740df9e9a68d6ea0a9f87ce245b3e3a59f1a6019eee13c45f53"},
    {"WAGroupInfo", "ad1f229ec16b17e64c7bc3a88ce08f3debfbc5d52a4f345becae305d87c51080"},
    {"WAGroupMember", "096e35f37392f6a41023984aeebe0d7f4e187d31741f8286aee4a22353330b1a"},
    {"WAGroupMembersChange", "77556fc5ba7d6553534ab0d3bf8263d4dc12404a71965745bb925964f927aaa2"},
    {"WAMediaItem", "e40f4841a184d2295139aa314e19948e3994cc5dcd471a524299b81e6fbf553a"},
    {"WAMessage", "9b60946bd2974d60ff56ae59e59af24236be34e33a1aa4f76321bc1e5151ab85"},
    {"WAMessageDataItem", "7a08b5729e8c7a77adc918405e407d7896a0a19643a859c6f8225822dc06e5ce"},
    {"WAMessageInfo", "c29f46af01ff96a43a01ec296e76406be6ea699ad193a308076474e9ecc9f863"},
    {"WAProfilePictureItem", "d61c57b40188730f47d39264fe1a8d6ebf43ba52907ceeb69d9af2aedf4436dd"},
    {"WAProfilePushName", "6b4ca82fdcefda511bbac4bd4fab72f83490d60344974df76384f60a6c0902de"},
    {"WAVCardMention", "f9f1d3d6cdbc19e7ca7d440e3588cb89946b235068d2533724d037652f9984f8"},
    {"WAZ1PaymentTransaction", "a2abb3fddd16ac221d7d0dfd957f0479a7139c846e668ebf036d427979816644"},
};

// Turns pairs of hex digits into raw bytes: "7f" gives 7 << 4 | 15 = 127. Letters must be
// lowercase, because the nibble arithmetic counts from 'a'. The loop tests p[0] before p[1], so it
// does not read past the terminator, and an odd last digit is dropped.
Plist::Data HexToData(const char* hex) {
    Plist::Data bytes;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (const char* p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<char>(nibble(p[0]) << 4 | nibble(p[1])));
    return bytes;
}

// Serialises a property list; false (with a log line) when the writer refuses it.
bool SerialisePlist(const Plist::Dictionary& root, std::vector<char>& bytes, const char* operation) {
    // The plist writer reports trouble by throwing, while the conversion steps pass result codes.
    // The exception is turned into false here so that it does not travel up through them.
    try {
        Plist::writePlistBinary(bytes, boost::any(root));
        return true;
    } catch (const std::exception& error) {
        FW_LOG_FAIL_AS(operation, LogLevel::kError, "Cannot write the metadata property list: %s", error.what());
        return false;
    }
}

// Shared by both stores: the caller supplies the database, the store identifier and the
// dictionary. Success is zero, so each nonzero code goes straight back to the caller.
uint32_t WriteMetadataRow(SQLite3Wrapper& db, const char* uuid, const Plist::Dictionary& root,
                          const char* operation) {
    std::vector<char> bytes;
    // Serialising comes before the table writer is created, so a dictionary that cannot be written
    // leaves the database untouched and no transaction begun.
    if (!SerialisePlist(root, bytes, operation)) return ResultCode::kInsertFailed;
    TableWriter writer(db, "Z_METADATA", operation);
    if (uint32_t rc = writer.Begin()) return rc;
    SQLite3Row row;
    row.SetInt64("Z_VERSION", 1);
    row.SetText("Z_UUID", uuid);
    row.SetBlob("Z_PLIST", bytes);
    if (uint32_t rc = writer.Insert(row)) return rc;
    return writer.Commit();
}

}  // namespace

namespace WhatsappIosMetadata {

// Builds the dictionary that Core Data reads from Z_PLIST before it opens the store. Values are
// held in boost::any, which keeps the exact C++ type. That is why text is wrapped in std::string
// and integers are spelled int64_t: a bare literal would be stored as a character pointer or an
// int.
uint32_t WriteChatStorageRow(SQLite3Wrapper& db, const char* operation) {
    Plist::Dictionary hashes;
    // Hashes are stored as binary data under the entity name, not as hex text: 64 digits become 32
    // bytes.
    for (const auto& entry : kVersionHashes) hashes[entry.first] = HexToData(entry.second);
    Plist::Dictionary root;
    root["BizChatSystemMessageAddedForTwoTiers"] = true;
    root["ListsRequested"] = true;
    root["MediaSectionID"] = true;
    root["NSStoreModelVersionHashes"] = hashes;
    root["NSStoreModelVersionHashesVersion"] = int64_t{3};
    root["NSStoreModelVersionIdentifiers"] = Plist::Array{std::string("2.12.14")};
    root["NSStoreType"] = std::string("SQLite");
    // This level is a string, unlike the integer entries around it. Keep the type when editing.
    root["_NSAutoVacuumLevel"] = std::string("2");
    root["s.docIDOffset"] = int64_t{7};
    root["s.docIDOffset.initial.cleanup"] = int64_t{0};
    root["s.lastDocID.cleanup"] = int64_t{0};
    root["wa.r"] = int64_t{10};
    root["wa.repairedIndexes"] = int64_t{1};
    return WriteMetadataRow(db, kChatStorageUuid, root, operation);
}

// Unlike the ChatStorage row, this dictionary carries no model version hashes, only the store type
// and one flag.
uint32_t WriteLabelsStoreRow(SQLite3Wrapper& db, const char* operation) {
    Plist::Dictionary root;
    root["NSStoreType"] = std::string("SQLite");
    root["d"] = true;
    return WriteMetadataRow(db, kLabelsStoreUuid, root, operation);
}

// Appends the key in decimal, so session 12 ends in "/WAChatSession/p12". The argument has to be
// the session's Z_PK in ChatStorage.sqlite, or the label would point at another chat.
std::string ChatSessionUri(int64_t chatSessionPk) { return kChatSessionUriPrefix + std::to_string(chatSessionPk); }

}  // namespace WhatsappIosMetadata

uint32_t WhatsappIosConvertAlgorithm::ConvertMetadata() {
    return WhatsappIosMetadata::WriteChatStorageRow(data_manager->targetDb,
                                                    "WhatsappIosConvertAlgorithm::ConvertMetadata");
}

// Creates the labels store and fills it in a fixed order. The label and proxy steps set the
// highest keys that the last step writes to Z_PRIMARYKEY, and the proxy step collects the pairs
// that the join table needs. Each step commits its own transaction, so a stop or failure midway
// leaves the rows of earlier steps in the staged file.
uint32_t WhatsappIosConvertAlgorithm::ConvertLabelsInfo() {
    constexpr const char* kName = "WhatsappIosConvertAlgorithm::ConvertLabelsInfo";
    WhatsappDataManager& dm = *data_manager;
    // Without Business data or labels no file is created at all, and this counts as success.
    if (!dm.isBusiness || dm.labels.empty()) return ResultCode::kSuccess;

    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if (uint32_t rc = _GenerateIOSLabelsDataBase()) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "generate label database failed.");
        return rc;
    }
    // A labels store the host would place half written is worse than none: every
    // step must succeed, and a failure is the conversion's failure.
    std::vector<LabelProxyPair> links;
    uint32_t rc = ResultCode::kSuccess;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = ConvertWASMBLable())) return rc;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = ConvertZWASMBLabeledEntityProxy(links))) return rc;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    if ((rc = Convert1PROXIES(links))) return rc;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    // Must come before the primary key step, which closes the labels database once its rows are
    // committed.
    if ((rc = ConvertLabelMetadata())) return rc;
    if (RunState::ShouldStop(kName)) return ResultCode::kStopped;
    return ConvertLabelsPrimaryKey();
}

// Opens a fresh labels database in the destination folder, creates its schema and registers its
// entities. Nothing may be written to labelsDb before this has succeeded.
uint32_t WhatsappIosConvertAlgorithm::_GenerateIOSLabelsDataBase() {
    constexpr const char* kName = "WhatsappIosConvertAlgorithm::_GenerateIOSLabelsDataBase";
    FW_LOG_AS(kName, LogLevel::kFlow, "Enter...");
    WhatsappDataManager& dm = *data_manager;
    std::string path;
    // Building the path or converting it to UTF-8 can throw, for example on a folder name that
    // cannot be represented. This becomes an open failure like the one below.
    try {
        path = FsPathToUtf8(MakeFsPath(dm.destinationFolder) / kBusinessLabelsFileId);
    } catch (const std::exception& error) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Bad output folder: %s", error.what());
        return ResultCode::kStoreOpenFailed;
    }
    // The same wrapper object is reused, so any handle it still holds is released before its path
    // changes.
    dm.labelsDb.Close();
    // A new store under its working name, which takes the final one with the
    // conversion's other files.
    dm.labelsDb.path = dm.outputs.Stage(path);
    if (!SqlOk(dm.labelsDb.OpenOutput())) {
        FW_LOG_FAIL_AS(kName, LogLevel::kError, "Sqlite error message:{%s} !!! Labels Database {%s} open failed",
                       dm.labelsDb.GetErrorMessage().c_str(), path.c_str());
        return ResultCode::kStoreOpenFailed;
    }
    // Statements run one at a time in list order, and the status is read back after each. The
    // first failure ends the loop, and its SQL text goes into the log.
    for (const std::string& sql : WhatsappIosSchema::LabelsStoreStatements()) {
        dm.labelsDb.Exec(sql.c_str());
        if (!SqlOk(dm.labelsDb.Code())) {
            FW_LOG_FAIL_AS(kName, LogLevel::kError,
                           "Sqlite error message:{%s} !!! Failed Create Dst iOS Database: Failed to execute {%s}",
                           dm.labelsDb.GetErrorMessage().c_str(), sql.c_str());
            return ResultCode::kSchemaCreateFailed;
        }
    }
    _InitLabelsPrimaryKey();
    FW_LOG_AS(kName, LogLevel::kFlow, "End...");
    return ResultCode::kSuccess;
}

// Registers the two entities under the numbers 1 and 2, which the row writers repeat in Z_ENT and
// which also appear in the join columns Z_1LABELS and Z_2PROXIES. Changing a number here means
// changing it in those places too. emplace leaves an entry that already exists as it is.
void WhatsappIosConvertAlgorithm::_InitLabelsPrimaryKey() {
    auto& map = data_manager->labelEntityMap;
    map.emplace("WASMBLabel", WhatsappDataStorage::PrimaryKeyEntry{1, 0, 0});
    map.emplace("WASMBLabeledEntityProxy", WhatsappDataStorage::PrimaryKeyEntry{2, 0, 0});
}

// Writes one row per label. The map key serves as both Z_PK and ZLABELID, so the join table can
// refer to a label by its id without a translation table.
uint32_t WhatsappIosConvertAlgorithm::ConvertWASMBLable() {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.labelsDb, "ZWASMBLABEL", "WhatsappIosConvertAlgorithm::ConvertWASMBLable");
    if (uint32_t rc = writer.Begin()) return rc;
    int32_t largest = 0;
    for (const auto& entry : dm.labels) {
        const MiddleData::DataManager::Label& label = entry.second;
        SQLite3Row row;
        row.SetInt64("Z_PK", entry.first);
        row.SetInt64("Z_ENT", 1);
        row.SetInt64("Z_OPT", 2);
        row.SetInt64("ZCOLORID", label.color_id);
        row.SetInt64("ZISACTIVE", 1);
        row.SetInt64("ZLABELID", entry.first);
        row.SetInt64("ZORDERINDEX", label.sort_id);
        row.SetInt64("ZPREDEFINEDID", label.predefined_id);
        row.SetInt64("ZTYPE", 4);
        row.SetText("ZNAME", label.label_name);
        if (uint32_t rc = writer.Insert(row)) return rc;
        // Tracks the maximum instead of counting rows, because label ids may have gaps: ids 1, 4
        // and 9 give 9, not 3.
        if (entry.first > largest) largest = entry.first;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    // Cleared only after the commit, so a failed write leaves the labels in memory. From here on
    // dm.labels is empty, and later steps cannot consult it.
    dm.labels.clear();
    // The name must match the one in _InitLabelsPrimaryKey exactly. With another spelling,
    // operator[] would add a new entry, and ConvertLabelsPrimaryKey would write it as an extra
    // row.
    dm.labelEntityMap["WASMBLabel"].Z_MAX = largest;
    return ResultCode::kSuccess;
}

// Writes one proxy row per labelled chat and hands the caller the label and proxy pairs for the
// join table.
uint32_t WhatsappIosConvertAlgorithm::ConvertZWASMBLabeledEntityProxy(std::vector<LabelProxyPair>& links) {
    WhatsappDataManager& dm = *data_manager;
    TableWriter writer(dm.labelsDb, "ZWASMBLABELEDENTITYPROXY",
                          "WhatsappIosConvertAlgorithm::ConvertZWASMBLabeledEntityProxy");
    if (uint32_t rc = writer.Begin()) return rc;
    int32_t key = 1;
    // Pairs wait here until the commit succeeds, so after a failure the caller's list holds no
    // links to rows that were not committed.
    std::vector<LabelProxyPair> pending;
    for (const auto& entry : dm.labeledJids) {
        std::shared_ptr<Chat> chat = _FindWrittenChat(entry.first, false);
        // A jid for which no chat is found gets no proxy and no links. It uses up no key either,
        // so the keys stay consecutive.
        if (!chat) continue;
        SQLite3Row row;
        row.SetInt64("Z_PK", key);
        row.SetInt64("Z_ENT", 2);
        row.SetInt64("Z_OPT", 1);
        row.SetInt64("ZENTITYTYPE", 1);
        row.SetInt64("ZPROXYID", key);
        row.SetDouble("ZDATE", 0.0);
        row.SetText("ZCONTACTJID", chat->jid);
        row.SetText("ZENTITYKEY", WhatsappIosMetadata::ChatSessionUri(chat->number));
        if (uint32_t rc = writer.Insert(row)) return rc;
        // One pair per label of this chat: labels 2 and 5 on the chat with key 1 give (2, 1) and
        // (5, 1).
        for (int32_t label : entry.second) pending.push_back({label, key});
        ++key;
    }
    if (uint32_t rc = writer.Commit()) return rc;
    links.insert(links.end(), pending.begin(), pending.end());
    dm.labeledJids.clear();
    // key is the next free number, so the highest one used is one less. Three jids of which one
    // has no chat leave key at 3 and Z_MAX at 2; with no rows at all the result is 0.
    dm.labelEntityMap["WASMBLabeledEntityProxy"].Z_MAX = key - 1;
    return ResultCode::kSuccess;
}

// Fills the many-to-many table between labels and proxies. Its pairs carry the keys assigned by
// the two steps before it, so both must have run first. An empty list simply commits no rows.
uint32_t WhatsappIosConvertAlgorithm::Convert1PROXIES(const std::vector<LabelProxyPair>& links) {
    TableWriter writer(data_manager->labelsDb, "Z_1PROXIES", "WhatsappIosConvertAlgorithm::Convert1PROXIES");
    if (uint32_t rc = writer.Begin()) return rc;
    for (const LabelProxyPair& link : links) {
        SQLite3Row row;
        row.SetInt64("Z_1LABELS", link.label_id);
        row.SetInt64("Z_2PROXIES", link.proxy_key);
        if (uint32_t rc = writer.Insert(row)) return rc;
    }
    return writer.Commit();
}

uint32_t WhatsappIosConvertAlgorithm::ConvertLabelMetadata() {
    return WhatsappIosMetadata::WriteLabelsStoreRow(data_manager->labelsDb,
                                                    "WhatsappIosConvertAlgorithm::ConvertLabelMetadata");
}

// Writes one row per registered entity with its highest key, which Core Data uses to number new
// objects, and then closes the store. It has to run last, when the maxima are final.
uint32_t WhatsappIosConvertAlgorithm::ConvertLabelsPrimaryKey() {
    WhatsappDataManager& dm = *data_manager;
    uint32_t rc = ResultCode::kSuccess;
    {
        // The inner block ends the writer's life before the database it works on is closed. For
        // the same reason the commit result is kept in rc and tested after the block.
        TableWriter writer(dm.labelsDb, "Z_PRIMARYKEY", "WhatsappIosConvertAlgorithm::ConvertLabelsPrimaryKey");
        if ((rc = writer.Begin())) return rc;
        for (const auto& entry : dm.labelEntityMap) {
            SQLite3Row row;
            row.SetInt64("Z_ENT", entry.second.Z_ENT);
            row.SetText("Z_NAME", entry.first);
            row.SetInt64("Z_SUPER", entry.second.Z_SUPER);
            row.SetInt64("Z_MAX", entry.second.Z_MAX);
            if ((rc = writer.Insert(row))) return rc;
        }
        rc = writer.Commit();
    }
    if (rc != ResultCode::kSuccess) return rc;
    // A failed close counts as a failed conversion, even though every row has been committed by
    // now.
    if (!SqlOk(dm.labelsDb.Close())) {
        FW_LOG_FAIL_AS("WhatsappIosConvertAlgorithm::ConvertLabelsPrimaryKey", LogLevel::kError,
                       "Sqlite error message:{%s} !!! Labels Database close failed",
                       dm.labelsDb.GetErrorMessage().c_str());
        return ResultCode::kCloseFailed;
    }
    return ResultCode::kSuccess;
}
