// The steps of the free-function Android-to-iOS conversion. Everything a
// conversion knows lives in the process-wide AnToIosContext, so one conversion
// runs at a time. Connections are SQLite3Wrapper objects: the Android store is
// only read, the iOS stores are the converter's own.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/PrivateSourceCopy.h"
#include "common/SQLite3Wrapper.h"
#include "custom_src/whatsapp/paths/AnMessageReader.h"
#include "custom_src/whatsapp/paths/AnToIosContext.h"
#include "custom_src/whatsapp/paths/DbOneTableData.h"

// Android chat row id -> chat JID, and Android jid row id -> JID text.
using AnChatIdMap = std::map<int32_t, std::string>;
using AnJidIdMap = std::map<int32_t, std::string>;
// Message row id -> the JIDs a system event names.
using AnParticipantLists = std::map<int32_t, std::vector<std::string>>;
// A labelled chat: (label id, Android chat row id).
using AnLabelLink = std::pair<int32_t, int32_t>;

// Messages are read and converted in pages of this many Android rows.
constexpr int64_t kAnToIosPageSize = 10000;

// ---- helpers of every step --------------------------------------------------------
// Logs "<name>: <code>" and returns the code.
uint32_t AnToIosFailed(const char* name, uint32_t code);
// The cells of `names` in a row, in order; false (after the lookup's own log
// line) at the first one missing.
bool FindAnCells(const DbOneLineData& row, std::initializer_list<const char*> names,
                 std::vector<const DbOneFieldData*>& cells);
// The first row of a query selecting by one bound id (no cells when none).
uint32_t QueryAnFirstRow(SQLite3Wrapper& db, const std::string& sql, int64_t id, DbOneLineData& out);
// While one lives, QueryAnFirstRow on `db` prepares each of its statements once
// and keeps it, instead of once a call: the page loop looks every message's
// details up by its row id, and preparing took more than the lookups. It must
// end before the connection is closed.
class AnPreparedLookups {
public:
    explicit AnPreparedLookups(SQLite3Wrapper& db);
    ~AnPreparedLookups();
    AnPreparedLookups(const AnPreparedLookups&) = delete;
    AnPreparedLookups& operator=(const AnPreparedLookups&) = delete;
    struct Statements;

private:
    std::unique_ptr<Statements> statements_;
    Statements* previous_ = nullptr;
};
// A table with its name and columns parsed from the CREATE text.
DbOneTableData ParsedIosTable(const std::string& createSql);
bool IsAnKindIn(int32_t kind, std::initializer_list<int32_t> kinds);
// Same names and JID: how a member or sender is told from the owner.
bool IsSameAnPerson(const AnUserRecord& a, const AnUserRecord& b);
// A length-delimited protocol-buffer field: the tag, the varint byte count, the bytes.
void AppendAnField(std::vector<char>& to, char tag, const std::string& bytes);

// ---- the table model's write side, beside the methods of DbOneTableData -------
bool DbTableExists(SQLite3Wrapper& db, const std::string& table);
std::string DatabaseTableCreateSql(SQLite3Wrapper& db, const std::string& table);
uint32_t QueryColumnMaxValue(SQLite3Wrapper& db, const std::string& table, const std::string& column,
                             DbOneFieldData& out);
std::string JoinStrings(const std::vector<std::string>& texts, const std::string& separator);

// ---- driver, final pass and shared rules ------------------------------------------
// Set for the run of the Business entry; read by the message-kind handlers.
bool IsBusinessConversion();
void SetBusinessConversion(bool business);
// Where the file `name` of the output folder is written during the run: in
// the staging folder while one is set (moved into place on success), else in
// the output folder. Empty when the name cannot be joined.
std::string AnOutputWritePath(const std::string& name);
// The store under its backup file id, where AnOutputWritePath puts it.
std::string IosStorePath(bool business);
// Opens (creating it when missing) one of the converter's own stores: a new
// store takes UTF-8, every store runs in write-ahead-log mode without
// synchronous writes. 0, or 1300 with a log line.
uint32_t OpenIosStore(const std::string& path, SQLite3Wrapper& db);
// Closes a store the converter wrote; 1310 when it cannot be closed.
uint32_t CloseIosStore(SQLite3Wrapper& db, const char* caller);
// One page: creates the store on the first page, then writes the page's chat
// sessions, messages, media items and data items.
uint32_t GenerateIosDatabase(SQLite3Wrapper& anDb, bool firstPage, bool legacySchema, bool* metadataPending,
                             bool business);
void RestoreProgressingAnToIos(double total, double current);
// The progress of a loop over every chat or row, of 100: only a value that
// reaches a new whole percent goes to RestoreProgressingAnToIos, the host seeing
// no other, so a store of many chats does not make a report, and a log line,
// per chat.
class AnLoopProgress {
public:
    void Report(double current) {
        if (std::floor(current) <= reported_) return;
        reported_ = std::floor(current);
        RestoreProgressingAnToIos(100, current);
    }

private:
    double reported_ = -1;
};
// The final pass: the order of every chat's messages (ZSORT by time, then the
// source's sort key, then row), its counter, last message and last-message date,
// and every entity's key maximum, in one transaction.
uint32_t UptdateIOSWhatsAppTable(bool business);
// The 56 indexes of the app's store, from the class-based conversion's list,
// built as it builds them: once every row is in (an index built once costs less
// than one kept up row by row), in one transaction, after the final pass. The
// store's metadata tells the app its indexes need no repair. 0, 1315 on a
// stop, or the code of the failing step.
uint32_t CreateIosIndexes(bool business);
// Sets a session's counter and last message (0: none, written NULL) and, when
// given, its last-message date.
uint32_t UpdateChatSessionCounters(SQLite3Wrapper& db, int64_t chatPk, int64_t lastMessagePk, int64_t counter,
                                   const double* lastMessageDate);
int32_t AssignMediaItemKeys();
int64_t UnixToCoreDataTime(int64_t seconds);
std::string FormatLocalTime(int64_t seconds, const std::string& format);
int32_t GetIOSMessageStatus(int64_t status, bool fromMe, bool isGroup);
std::string JoinVCardNames(const std::string& text);
std::string ExtractVCards(const std::vector<char>& bytes);
// Removes the file; true when no file remains at the path.
bool RemoveFile(const std::string& path);
int64_t CurrentUnixTime();
int32_t CheckDbTable(SQLite3Wrapper& db);
int32_t AddEmptyWalEntry(const std::string& path);

// ---- iOS schema, primary keys, JID lookups -----------------------------------------
uint32_t InitIosDatabase(SQLite3Wrapper& db);
uint32_t InitIosLableDatabase(SQLite3Wrapper& db);
uint32_t GenerateIOSPrimaryKeyTable(SQLite3Wrapper& db);
uint32_t GenerateIOSLabelPrimaryKeyTable(SQLite3Wrapper& db);
// Z_MAX of one entity; 0, 1304 (prepare) or 1309 (update).
uint32_t UpdateIOSDatabasePrimaryKey(SQLite3Wrapper& db, const std::string& entity, uint64_t zMax);
// Z_MAX of one entity set to the largest Z_PK of its table (0 for an empty
// table), so Core Data never hands out a key that is in use.
uint32_t UpdateIOSEntityMaxKey(SQLite3Wrapper& db, const std::string& entity, const std::string& table);
int32_t JidToChatId(std::string jid);
int32_t JidToGroupId(std::string jid);
std::string JidUserPart(const std::string& jid);

// ---- Android chats, contacts, groups, labels -----------------------------------------
uint32_t GetAnChatListEx(bool isBusiness);
uint32_t GetAnGroupParticipants(SQLite3Wrapper& db, const std::string& sql);
uint32_t GetAnJidMap(SQLite3Wrapper& db, std::map<int64_t, std::string>& out);
uint32_t GetAnOwnerInfo();
// Labels, their chats, and the JID of each labelled chat row.
uint32_t GetAnLabelData(DbOneTableData& labels, std::vector<AnLabelLink>& links, AnChatIdMap& chatJids);
uint32_t GetLabelsInfo(SQLite3Wrapper& db, DbOneTableData& labels);
// 0, or 1307 when a table the links are read from is there but cannot be read.
uint32_t GetAnLabeledChats(SQLite3Wrapper& db, std::vector<AnLabelLink>& links, AnChatIdMap& chatJids);
void NumberAnGroupMembers();
uint32_t CountAnGroupMembers();
uint32_t GetAnAvatars(bool isBusiness);
uint32_t GetAnMediaKeyData(const DbOneLineData& mediaRow, AnMessageRecord& record);

// The Android store, read-only (OpenCheckedSourceStore). A store with a
// write-ahead log or journal beside it is read from a private copy of both, so
// nothing appears in the source folder; the copy, declared first, goes after
// the connection.
struct AnSourceStore {
    PrivateSourceCopy copy;
    SQLite3Wrapper db;
};

// ---- Android message readers ---------------------------------------------------------
uint32_t GetAnMessage(SQLite3Wrapper& db, AnChatMessages& page, AnChatIdMap& chatMap, AnJidIdMap& jidMap,
                      uint64_t offset, uint64_t limit);
uint32_t GetAnMessages(SQLite3Wrapper& db, AnChatMessages& page, uint64_t offset, uint64_t limit);
uint32_t GetAnMessageMediaData(SQLite3Wrapper& db, int32_t messageRowId, int32_t& fileLength, DbOneLineData& mediaRow);
uint32_t GetAnMessageMediaOtherData(SQLite3Wrapper& db, int32_t messageRowId, DbOneLineData& row);
uint32_t GetAnMessagesThumb(SQLite3Wrapper& db);
uint32_t GetAnMessagesThumb(SQLite3Wrapper& db, const AnJidIdMap& jidMap, AnChatIdMap& chatMap);
// The message's contact cards into `cards`; the code of the query (1304 for a
// store without the table, which has none).
uint32_t GetAnMessageVcards(SQLite3Wrapper& db, int32_t messageRowId, std::string& cards);
int32_t CountVcards(const std::string& text);

// ---- Android message detail lookups ----------------------------------------------------
// Each gives the code of its query: 0 (a row or none), 1304 for a store
// without the table (which gives the message nothing of it), 1307 when the
// table is there but cannot be read (UnreadableOnly tells the two apart).
uint32_t GetLocationData(SQLite3Wrapper& db, int32_t messageRowId, double& latitude, double& longitude);
uint32_t GetAnLocationPlace(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId);
uint32_t GetAnViewOnceState(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId);
uint32_t GetThumbnailData(SQLite3Wrapper& db, int32_t messageRowId, DbOneLineData& row);
uint32_t UpdateAnData(SQLite3Wrapper& db, AnMessageRecord& record, int32_t messageRowId);
uint32_t GetParticipantDealObjectLists(SQLite3Wrapper& db, AnJidIdMap& jidMap, AnParticipantLists& lists);
uint32_t UpdateAnMessageProduct(SQLite3Wrapper& db, std::vector<char>& metadata, int32_t messageRowId);
uint32_t UpdateAnQuotedMsg(SQLite3Wrapper& db, AnMessageRecord& record);
uint32_t UpdateAnQuotedMsg(SQLite3Wrapper& db, AnMessageRecord& record, AnChatIdMap& chatMap, AnJidIdMap& jidMap,
                           int32_t messageRowId);
int64_t CountAnMessages();
int64_t CountAnNonBroadcastChats();
std::string FormatMediaSectionId(uint64_t seconds);
void CollectAnLinkMessages(std::vector<AnMessageRecord>& out);
std::string FormatCoreDataTime(uint64_t seconds);
std::string StripABPersonSuffix(const std::string& identifier);
int32_t SumEntryCounts(const std::map<std::string, int32_t>& entries);

// ---- new-schema row parsers -------------------------------------------------------------
bool ParseAnMessageKindEx(std::string chatJid, const DbOneFieldData& id, const DbOneFieldData& messageType,
                          const DbOneFieldData& actionType, int32_t& kind, const AnMissedCallMap& missedCalls);
bool ParseAnMessageFieldsEx(const std::string& chatJid, const std::string& senderJid, int32_t mediaSize,
                            double latitude, double longitude, const DbOneLineData& row, AnMessageRecord& record);
bool ParseAnMessageParticipantEx(AnMessageRecord& record, const DbOneLineData& row, const AnJidIdMap& jidMap,
                                 const AnParticipantLists& lists, const AnParticipantsHistoryMap& history);
// False also when a detail table the message needs cannot be read; `unreadable`
// is then 1307 (else it stays as it was).
bool ParseAnMessageMediaEx(AnMessageRecord& record, const DbOneLineData& row, const DbOneLineData& mediaRow,
                           SQLite3Wrapper& db, const DbOneLineData& valueChangeRow, uint32_t& unreadable);
bool ParseAnMessageSenderEx(const DbOneLineData& row, const std::string& chatJid, const std::string& senderJid,
                            AnMessageRecord& record);

// ---- iOS rows ----------------------------------------------------------------------------
// The chats that can be no chat of the app: the server account, the status
// feed, temporary chats and JIDs that are not printable ASCII. They are known
// by their JID alone: a subject is whatever a person typed, so a group called
// "Temperance society" stays a group.
bool IsAnPseudoChat(const std::string& jid);
// The Z_PK of the chat session of `jid` in the store; 0 when there is none.
int64_t LookupChatSessionPk(const std::string& jid);
uint32_t GenerateIOSChatSessionDatabase(SQLite3Wrapper& db);
uint32_t NoMsgToSetIosDatabase(SQLite3Wrapper& db);
uint32_t GenerateIOSGroupInfoDatabase(SQLite3Wrapper& db);
uint32_t GenerateIOSGroupMemberDatabase(SQLite3Wrapper& db);
uint32_t GenerateIosProfilePictureItem(bool isBusiness);

uint32_t GenerateIOSMessageDatabase(SQLite3Wrapper& anDb, SQLite3Wrapper& db);
int32_t SetIOSMessageCommonValues(SQLite3Wrapper& db, DbOneLineData& row, AnChatRecord& chat,
                                  const AnMessageRecord& record);
bool SetIOSMessageKind2Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind3Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind4Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind5Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind6Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind7And24Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind8Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind9Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind10Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind11Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind12Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind13Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind14Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind15Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind16Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind18To20Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind21Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind22Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind25To28Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageKind31Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
bool SetIOSMessageBusinessKind30Values(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record);
// `unreadable`: 1307 when the Android store's call log cannot be read.
bool SetIOSMessageCallValues(SQLite3Wrapper& anDb, DbOneLineData& row, const AnChatRecord& chat,
                             AnMessageRecord& record, uint32_t& unreadable);
bool SetIOSMessageNormalValues(DbOneLineData& row, const AnChatRecord& chat, AnMessageRecord& record,
                               const std::map<std::string, int64_t>& broadcastMessagePks);

uint32_t GenerateIOSMediaItemDatabase(SQLite3Wrapper& db, int32_t count);
uint32_t GenerateIOSMessageDataItemDatabase(SQLite3Wrapper& db);
uint32_t GenerateIOSMetadataDatabase(SQLite3Wrapper& db);
// The media list into a heap block for the caller (std::free); 0 or the failing
// profile-picture write's code.
uint32_t GenerateIOSMediaJsonData(char** mediaJson, int32_t* mediaJsonLen);
uint32_t GenerateBusinessIOSMediaJsonData(char** mediaJson, int32_t* mediaJsonLen);

// ---- Business labels store ------------------------------------------------------------
uint32_t GenerateIOSLabelDatabase(const DbOneTableData& labels, const std::vector<AnLabelLink>& links,
                                  const AnChatIdMap& chatJids);
uint32_t UpdateLabelTable(SQLite3Wrapper& db, const DbOneTableData& labels);
// proxies: Android chat row id -> (proxy number, chat session Z_PK).
uint32_t UpdateLabelProxiesTable(SQLite3Wrapper& db, const std::map<int32_t, std::pair<int64_t, int64_t>>& proxies);
uint32_t UpdateLabelProxiesIndexTable(SQLite3Wrapper& db,
                                      const std::map<int32_t, std::pair<int64_t, int64_t>>& proxies,
                                      const std::vector<AnLabelLink>& links);

// ---- diagnostic dumps ------------------------------------------------------------------
std::ostream& operator<<(std::ostream& out, const AnUserRecord& contact);
std::ostream& operator<<(std::ostream& out, const AnChatRecord& chat);
std::ostream& operator<<(std::ostream& out, const AnMessageRecord& message);
void DumpAnToIosContext(const std::string& path);
