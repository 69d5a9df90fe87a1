/*
 * Holds, as SQL text, the layout of the SQLite stores that the iOS app keeps through Core Data:
 * the chat store, its business twin and the labels store. The chat tables are described as data
 * first, and their CREATE TABLE statements are generated from that description, while the labels
 * tables and the indexes are written out by hand. Nothing here opens a database: callers get
 * ordered lists of statements to run from first to last. The index list names tables that the chat
 * list creates, so it has to run after it.
 */
#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace WhatsappIosSchema {

namespace {

// Every entity table begins with the three Core Data columns.
std::vector<Column> WithCoreDataColumns(std::initializer_list<Column> own) {
    // Z_PK must stay at the front, because CreateTableSql makes whichever column comes first the
    // primary key. Its type must stay exactly INTEGER: SQLite then treats it as an alias of the
    // rowid, which a type such as INT would not give.
    std::vector<Column> columns = {{"Z_PK", "INTEGER"}, {"Z_ENT", "INTEGER"}, {"Z_OPT", "INTEGER"}};
    // The table's own columns follow in the order given. For WABlackListItem the list {ZJID} gives
    // four columns: Z_PK, Z_ENT, Z_OPT, ZJID. An empty list would give just the first three.
    columns.insert(columns.end(), own.begin(), own.end());
    return columns;
}

// Describes the 15 entities of the chat model. Entities are in alphabetical order and numbered 1
// to 15 without gaps, as Core Data numbers them, so an entity added in the middle shifts the
// numbers after it. Within a table the columns are grouped by type: INTEGER, FLOAT, TIMESTAMP,
// VARCHAR, BLOB. The INTEGER group has two alphabetical runs, plain attributes first and then the
// relationships, which hold the Z_PK of a row in another table.
std::vector<EntityTable> BuildEntityTables() {
    std::vector<EntityTable> tables;
    // The parts are the entity name, the SQL table name, the entity number and the columns. The
    // table name is the entity name in capitals with a Z in front, so WABlackListItem becomes
    // ZWABLACKLISTITEM; the two spellings have to be kept in step by hand.
    tables.push_back({"WABlackListItem", "ZWABLACKLISTITEM", 1, WithCoreDataColumns({{"ZJID", "VARCHAR"}})});
    // ZCHATSESSION is the relationship here, which is why it comes after ZENABLED in spite of the
    // alphabet. ZWACHATSESSION points back through ZPROPERTIES, so a writer has to fill both ends.
    tables.push_back({"WAChatProperties", "ZWACHATPROPERTIES", 2,
                      WithCoreDataColumns({{"ZALERTS", "INTEGER"},
                                           {"ZENABLED", "INTEGER"},
                                           {"ZCHATSESSION", "INTEGER"},
                                           {"ZMUTEDATE", "TIMESTAMP"},
                                           {"ZSOUNDNAME", "VARCHAR"}})});
    // Has no relationship column: a row is tied to its chat by the text in ZJID and not by a Z_PK.
    tables.push_back({"WAChatPushConfig", "ZWACHATPUSHCONFIG", 3,
                      WithCoreDataColumns({{"ZALERTS", "INTEGER"},
                                           {"ZMUTEDUNTIL", "TIMESTAMP"},
                                           {"ZJID", "VARCHAR"},
                                           {"ZRINGTONE", "VARCHAR"},
                                           {"ZSOUND", "VARCHAR"}})});
    // ZGROUPINFO, ZLASTMESSAGE and ZPROPERTIES are the relationships. SQLite does not check them,
    // since no foreign keys are declared in these tables; a wrong number is stored without an
    // error and shows up when the row is followed. With the three Core Data columns the table has
    // 25.
    tables.push_back({"WAChatSession", "ZWACHATSESSION", 4,
                      WithCoreDataColumns({{"ZARCHIVED", "INTEGER"},
                                           {"ZCONTACTABID", "INTEGER"},
                                           {"ZFLAGS", "INTEGER"},
                                           {"ZHIDDEN", "INTEGER"},
                                           {"ZIDENTITYVERIFICATIONEPOCH", "INTEGER"},
                                           {"ZIDENTITYVERIFICATIONSTATE", "INTEGER"},
                                           {"ZMESSAGECOUNTER", "INTEGER"},
                                           {"ZREMOVED", "INTEGER"},
                                           {"ZSESSIONTYPE", "INTEGER"},
                                           {"ZSPOTLIGHTSTATUS", "INTEGER"},
                                           {"ZUNREADCOUNT", "INTEGER"},
                                           {"ZGROUPINFO", "INTEGER"},
                                           {"ZLASTMESSAGE", "INTEGER"},
                                           {"ZPROPERTIES", "INTEGER"},
                                           {"ZLASTMESSAGEDATE", "TIMESTAMP"},
                                           {"ZLOCATIONSHARINGENDDATE", "TIMESTAMP"},
                                           {"ZCONTACTIDENTIFIER", "VARCHAR"},
                                           {"ZCONTACTJID", "VARCHAR"},
                                           {"ZETAG", "VARCHAR"},
                                           {"ZLASTMESSAGETEXT", "VARCHAR"},
                                           {"ZPARTNERNAME", "VARCHAR"},
                                           {"ZSAVEDINPUT", "VARCHAR"}})});
    // ZCHATSESSION is the other end of ZGROUPINFO in ZWACHATSESSION. The JID columns are plain
    // text and carry no link that the database knows of.
    tables.push_back({"WAGroupInfo", "ZWAGROUPINFO", 5,
                      WithCoreDataColumns({{"ZSTATE", "INTEGER"},
                                           {"ZCHATSESSION", "INTEGER"},
                                           {"ZLASTMESSAGEOWNER", "INTEGER"},
                                           {"ZCREATIONDATE", "TIMESTAMP"},
                                           {"ZSUBJECTTIMESTAMP", "TIMESTAMP"},
                                           {"ZCREATORJID", "VARCHAR"},
                                           {"ZOWNERJID", "VARCHAR"},
                                           {"ZPICTUREID", "VARCHAR"},
                                           {"ZPICTUREPATH", "VARCHAR"},
                                           {"ZSOURCEJID", "VARCHAR"},
                                           {"ZSUBJECTOWNERJID", "VARCHAR"}})});
    // ZCHATSESSION and ZRECENTGROUPCHAT are the relationships; both have an index in
    // ChatStorageIndexStatements. ZWAMESSAGE refers to rows of this table through ZGROUPMEMBER, so
    // a member's Z_PK has to be known before such a message row can be completed.
    tables.push_back({"WAGroupMember", "ZWAGROUPMEMBER", 6,
                      WithCoreDataColumns({{"ZCONTACTABID", "INTEGER"},
                                           {"ZISACTIVE", "INTEGER"},
                                           {"ZISADMIN", "INTEGER"},
                                           {"ZSENDERKEYSENT", "INTEGER"},
                                           {"ZCHATSESSION", "INTEGER"},
                                           {"ZRECENTGROUPCHAT", "INTEGER"},
                                           {"ZCONTACTIDENTIFIER", "VARCHAR"},
                                           {"ZCONTACTNAME", "VARCHAR"},
                                           {"ZFIRSTNAME", "VARCHAR"},
                                           {"ZMEMBERJID", "VARCHAR"}})});
    // Stands apart from the other tables: the group and the members are named by text, with no
    // relationship column.
    tables.push_back({"WAGroupMembersChange", "ZWAGROUPMEMBERSCHANGE", 7,
                      WithCoreDataColumns({{"ZCHANGETYPE", "INTEGER"},
                                           {"ZCHANGEDATE", "TIMESTAMP"},
                                           {"ZGROUPJID", "VARCHAR"},
                                           {"ZMEMBERJIDS", "VARCHAR"},
                                           {"ZPHASHBEFORECHANGE", "VARCHAR"}})});
    // ZMESSAGE and ZMEDIAITEM in ZWAMESSAGE are the two ends of one link. If just one is set, the
    // item can be found from one side and not from the other. ZMETADATA is a BLOB, so SQLite hands
    // its bytes back unchanged, with no text conversion.
    tables.push_back({"WAMediaItem", "ZWAMEDIAITEM", 8,
                      WithCoreDataColumns({{"ZCLOUDSTATUS", "INTEGER"},
                                           {"ZFILESIZE", "INTEGER"},
                                           {"ZMEDIAORIGIN", "INTEGER"},
                                           {"ZMOVIEDURATION", "INTEGER"},
                                           {"ZMESSAGE", "INTEGER"},
                                           {"ZASPECTRATIO", "FLOAT"},
                                           {"ZHACCURACY", "FLOAT"},
                                           {"ZLATITUDE", "FLOAT"},
                                           {"ZLONGITUDE", "FLOAT"},
                                           {"ZMEDIAURLDATE", "TIMESTAMP"},
                                           {"ZAUTHORNAME", "VARCHAR"},
                                           {"ZCOLLECTIONNAME", "VARCHAR"},
                                           {"ZMEDIALOCALPATH", "VARCHAR"},
                                           {"ZMEDIAURL", "VARCHAR"},
                                           {"ZTHUMBNAILLOCALPATH", "VARCHAR"},
                                           {"ZTITLE", "VARCHAR"},
                                           {"ZVCARDNAME", "VARCHAR"},
                                           {"ZVCARDSTRING", "VARCHAR"},
                                           {"ZXMPPTHUMBPATH", "VARCHAR"},
                                           {"ZMEDIAKEY", "BLOB"},
                                           {"ZMETADATA", "BLOB"}})});
    // The widest table, with 31 columns of its own and 34 in all. The relationships run from
    // ZCHATSESSION to ZPARENTMESSAGE, and each of these six has its own index. ZLASTSESSION is the
    // back link of ZLASTMESSAGE in ZWACHATSESSION, not a second chat column.
    tables.push_back({"WAMessage", "ZWAMESSAGE", 9,
                      WithCoreDataColumns({{"ZCHILDMESSAGESDELIVEREDCOUNT", "INTEGER"},
                                           {"ZCHILDMESSAGESPLAYEDCOUNT", "INTEGER"},
                                           {"ZCHILDMESSAGESREADCOUNT", "INTEGER"},
                                           {"ZDATAITEMVERSION", "INTEGER"},
                                           {"ZDOCID", "INTEGER"},
                                           {"ZENCRETRYCOUNT", "INTEGER"},
                                           {"ZFILTEREDRECIPIENTCOUNT", "INTEGER"},
                                           {"ZFLAGS", "INTEGER"},
                                           {"ZGROUPEVENTTYPE", "INTEGER"},
                                           {"ZISFROMME", "INTEGER"},
                                           {"ZMESSAGEERRORSTATUS", "INTEGER"},
                                           {"ZMESSAGESTATUS", "INTEGER"},
                                           {"ZMESSAGETYPE", "INTEGER"},
                                           {"ZSORT", "INTEGER"},
                                           {"ZSPOTLIGHTSTATUS", "INTEGER"},
                                           {"ZSTARRED", "INTEGER"},
                                           {"ZCHATSESSION", "INTEGER"},
                                           {"ZGROUPMEMBER", "INTEGER"},
                                           {"ZLASTSESSION", "INTEGER"},
                                           {"ZMEDIAITEM", "INTEGER"},
                                           {"ZMESSAGEINFO", "INTEGER"},
                                           {"ZPARENTMESSAGE", "INTEGER"},
                                           {"ZMESSAGEDATE", "TIMESTAMP"},
                                           {"ZSENTDATE", "TIMESTAMP"},
                                           {"ZFROMJID", "VARCHAR"},
                                           {"ZMEDIASECTIONID", "VARCHAR"},
                                           {"ZPHASH", "VARCHAR"},
                                           {"ZPUSHNAME", "VARCHAR"},
                                           {"ZSTANZAID", "VARCHAR"},
                                           {"ZTEXT", "VARCHAR"},
                                           {"ZTOJID", "VARCHAR"}})});
    // ZMESSAGE is the single relationship, and ZWAMESSAGE has no column pointing back, so several
    // rows here may name the same message. To find them, go from this side by ZMESSAGE, which is
    // indexed.
    tables.push_back({"WAMessageDataItem", "ZWAMESSAGEDATAITEM", 10,
                      WithCoreDataColumns({{"ZINDEX", "INTEGER"},
                                           {"ZOWNSTHUMBNAIL", "INTEGER"},
                                           {"ZTYPE", "INTEGER"},
                                           {"ZMESSAGE", "INTEGER"},
                                           {"ZDATE", "TIMESTAMP"},
                                           {"ZCHATJID", "VARCHAR"},
                                           {"ZCONTENT1", "VARCHAR"},
                                           {"ZCONTENT2", "VARCHAR"},
                                           {"ZMATCHEDTEXT", "VARCHAR"},
                                           {"ZSECTIONID", "VARCHAR"},
                                           {"ZSENDERJID", "VARCHAR"},
                                           {"ZSUMMARY", "VARCHAR"},
                                           {"ZTHUMBNAILPATH", "VARCHAR"},
                                           {"ZTITLE", "VARCHAR"}})});
    // Split off from ZWAMESSAGE, which points here through ZMESSAGEINFO, while ZMESSAGE points
    // back.
    tables.push_back({"WAMessageInfo", "ZWAMESSAGEINFO", 11,
                      WithCoreDataColumns({{"ZMESSAGE", "INTEGER"}, {"ZRECEIPTINFO", "BLOB"}})});
    // Looked up by ZJID, which has an index but no UNIQUE rule: the schema would accept two rows
    // for one JID, so a writer that wants a single row must see to it.
    tables.push_back({"WAProfilePictureItem", "ZWAPROFILEPICTUREITEM", 12,
                      WithCoreDataColumns({{"ZREQUESTDATE", "TIMESTAMP"},
                                           {"ZJID", "VARCHAR"},
                                           {"ZPATH", "VARCHAR"},
                                           {"ZPICTUREID", "VARCHAR"}})});
    // The same holds for ZJID here: it is indexed, and duplicates are not refused.
    tables.push_back({"WAProfilePushName", "ZWAPROFILEPUSHNAME", 13,
                      WithCoreDataColumns({{"ZJID", "VARCHAR"}, {"ZPUSHNAME", "VARCHAR"}})});
    // Refers to ZWAMEDIAITEM through ZMEDIAITEM. No column leads back from the media item, so one
    // item can have several rows here.
    tables.push_back({"WAVCardMention", "ZWAVCARDMENTION", 14,
                      WithCoreDataColumns({{"ZISFROMME", "INTEGER"},
                                           {"ZTRUSTEDWHENINDEXED", "INTEGER"},
                                           {"ZMEDIAITEM", "INTEGER"},
                                           {"ZDATE", "TIMESTAMP"},
                                           {"ZSENDERJID", "VARCHAR"},
                                           {"ZWHATSAPPID", "VARCHAR"}})});
    // Here too the links are text ids and not Z_PK values, so all four INTEGER columns after Z_PK,
    // Z_ENT and Z_OPT that one might expect come down to three: amount, status and type.
    tables.push_back({"WAZ1PaymentTransaction", "ZWAZ1PAYMENTTRANSACTION", 15,
                      WithCoreDataColumns({{"ZAMOUNT_1000", "INTEGER"},
                                           {"ZSTATUS", "INTEGER"},
                                           {"ZTYPE", "INTEGER"},
                                           {"ZTIMESTAMP", "TIMESTAMP"},
                                           {"ZBANKTRANSACTIONID", "VARCHAR"},
                                           {"ZCREDENTIALID", "VARCHAR"},
                                           {"ZCURRENCY", "VARCHAR"},
                                           {"ZERRORCODE", "VARCHAR"},
                                           {"ZGROUPJID", "VARCHAR"},
                                           {"ZMESSAGESTANZAID", "VARCHAR"},
                                           {"ZRECEIVERJID", "VARCHAR"},
                                           {"ZSENDERJID", "VARCHAR"},
                                           {"ZTRANSACTIONID", "VARCHAR"},
                                           {"ZMETADATA", "BLOB"}})});
    return tables;
}

std::vector<std::string> BuildChatStorageStatements() {
    std::vector<std::string> statements;
    // UTF-8, as the app's own stores: a UTF-16 store (the open call's
    // default) doubles every indexed text. First, before any table.
    statements.emplace_back("PRAGMA encoding = \"UTF-8\"");
    // The tables are created in entity order. SQLite does not need that order, as no table names
    // another, but it decides the order of the entries in the schema.
    for (const EntityTable& table : EntityTables()) statements.push_back(CreateTableSql(table));
    // Core Data keeps one row per entity here, with Z_MAX as the highest Z_PK given out so far.
    // This list creates the table empty; if Z_MAX is behind the real rows, the next insert by Core
    // Data can take a key already in use.
    statements.emplace_back("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    statements.emplace_back("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    statements.emplace_back("CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB)");
    // Only once every table exists: the app expects a WAL store.
    statements.emplace_back("PRAGMA journal_mode=WAL;");
    statements.emplace_back("PRAGMA synchronous=OFF;");
    return statements;
}

}  // namespace

// The single source of the chat model: BuildChatStorageStatements reads the tables from here and
// does not call the builder itself.
const std::vector<EntityTable>& EntityTables() {
    // Built on the first call, and C++ makes that safe when several threads arrive together. Later
    // calls return the same vector, so references to it stay valid until the program shuts down.
    static const std::vector<EntityTable> tables = BuildEntityTables();
    return tables;
}

// Turns one description into SQL. WABlackListItem gives "CREATE TABLE ZWABLACKLISTITEM ( Z_PK
// INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZJID VARCHAR )". Names and types go in
// without quotes, so they must be plain identifiers and not SQL keywords. At least one column is
// needed, since SQLite rejects an empty list.
std::string CreateTableSql(const EntityTable& table) {
    std::string sql = "CREATE TABLE ";
    sql += table.table;
    sql += " ( ";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        // The comma goes before each column but the first, so none is left hanging in front of the
        // closing bracket.
        if (i != 0) sql += ", ";
        sql += table.columns[i].name;
        sql += ' ';
        sql += table.columns[i].type;
        // Goes by position and not by name, which is why WithCoreDataColumns puts Z_PK at index 0.
        if (i == 0) sql += " PRIMARY KEY";
    }
    sql += " )";
    return sql;
}

// Initialising this list also initialises EntityTables() through the builder. The call goes one
// way, and it must stay so: a static that reaches itself again during its own initialisation is
// undefined behaviour.
const std::vector<std::string>& ChatStorageStatements() {
    static const std::vector<std::string> statements = BuildChatStorageStatements();
    return statements;
}

// The business store has the same schema, so the same builder serves both and a change there
// reaches both. The vector is a separate copy with equal contents; a difference between the two
// stores would have to be added here.
const std::vector<std::string>& BusinessChatStorageStatements() {
    static const std::vector<std::string> statements = BuildChatStorageStatements();
    return statements;
}

const std::vector<std::string>& LabelsStoreStatements() {
    // The irregular blanks are the app's own; the store keeps these texts.
    static const std::vector<std::string> statements = {
        "CREATE TABLE Z_1PROXIES (Z_1LABELS  INTEGER, Z_2PROXIES INTEGER, PRIMARY KEY(Z_1LABELS, Z_2PROXIES))",
        "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)",
        "CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB)",
        "CREATE TABLE Z_PRIMARYKEY (Z_ENT   INTEGER PRIMARY KEY,Z_NAME VARCHAR, Z_SUPER INTEGER,Z_MAX INTEGER)",
        "CREATE TABLE ZWASMBLABEL (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCOLORID INTEGER, "
        "ZISACTIVE INTEGER, ZLABELID INTEGER, ZORDERINDEX INTEGER, ZPREDEFINEDID INTEGER, ZTYPE INTEGER,ZNAME VARCHAR)",
        "CREATE TABLE ZWASMBLABELEDENTITYPROXY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZENTITYTYPE INTEGER, ZPROXYID INTEGER, ZDATE TIMESTAMP, ZCONTACTJID VARCHAR,ZENTITYKEY VARCHAR)",
        "PRAGMA journal_mode=WAL;",
        "PRAGMA synchronous=OFF;",
    };
    // Like the chat lists, this one expects an empty database and must run outside a transaction.
    return statements;
}

// Separate from ChatStorageStatements so that the caller can choose the moment: if the rows are
// inserted first, each index is built once over the finished table and not updated at every
// insert. Names of the form TABLE_COLUMN_INDEX cover the 18 relationship columns; the other 38
// serve attributes and compound lookups. In a compound index the column order matters:
// Z_WAMessage_compoundIndex can find one ZCHATSESSION and read its messages already sorted by
// ZSORT, but it is little help for a search by ZSORT alone.
const std::vector<std::string>& ChatStorageIndexStatements() {
    // The app's own store of the same model keeps these 56 indexes; without
    // them opening a chat of a large store scans every message, and the
    // store's metadata says its indexes need no repair.
    static const std::vector<std::string> statements = {
        "CREATE INDEX ZWACHATPROPERTIES_ZCHATSESSION_INDEX ON ZWACHATPROPERTIES (ZCHATSESSION)",
        "CREATE INDEX ZWACHATSESSION_ZGROUPINFO_INDEX ON ZWACHATSESSION (ZGROUPINFO)",
        "CREATE INDEX ZWACHATSESSION_ZLASTMESSAGE_INDEX ON ZWACHATSESSION (ZLASTMESSAGE)",
        "CREATE INDEX ZWACHATSESSION_ZPROPERTIES_INDEX ON ZWACHATSESSION (ZPROPERTIES)",
        "CREATE INDEX Z_WAChatSession_byContactJIDIndex ON ZWACHATSESSION (ZCONTACTJID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_byIdentityVerificationEpochIndex ON ZWACHATSESSION (ZIDENTITYVERIFICATIONEPOCH COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_byIdentityVerificationStateIndex ON ZWACHATSESSION (ZIDENTITYVERIFICATIONSTATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_byLastMessageDateIndex ON ZWACHATSESSION (ZLASTMESSAGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_byRemovedIndex ON ZWACHATSESSION (ZREMOVED COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_bySessionTypeIndex ON ZWACHATSESSION (ZSESSIONTYPE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAChatSession_bySpotlightStatusIndex ON ZWACHATSESSION (ZSPOTLIGHTSTATUS COLLATE BINARY ASC)",
        "CREATE INDEX ZWAGROUPINFO_ZCHATSESSION_INDEX ON ZWAGROUPINFO (ZCHATSESSION)",
        "CREATE INDEX ZWAGROUPINFO_ZLASTMESSAGEOWNER_INDEX ON ZWAGROUPINFO (ZLASTMESSAGEOWNER)",
        "CREATE INDEX ZWAGROUPMEMBER_ZCHATSESSION_INDEX ON ZWAGROUPMEMBER (ZCHATSESSION)",
        "CREATE INDEX ZWAGROUPMEMBER_ZRECENTGROUPCHAT_INDEX ON ZWAGROUPMEMBER (ZRECENTGROUPCHAT)",
        "CREATE INDEX Z_WAGroupMember_byMemberJIDIndex ON ZWAGROUPMEMBER (ZMEMBERJID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAGroupMembersChange_byChangeDateIndex ON ZWAGROUPMEMBERSCHANGE (ZCHANGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAGroupMembersChange_byChangeTypeIndex ON ZWAGROUPMEMBERSCHANGE (ZCHANGETYPE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAGroupMembersChange_byGroupJIDIndex ON ZWAGROUPMEMBERSCHANGE (ZGROUPJID COLLATE BINARY ASC)",
        "CREATE INDEX ZWAMEDIAITEM_ZMESSAGE_INDEX ON ZWAMEDIAITEM (ZMESSAGE)",
        "CREATE INDEX Z_WAMediaItem_byCloudStatusIndex ON ZWAMEDIAITEM (ZCLOUDSTATUS COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMediaItem_byVCardNameIndex ON ZWAMEDIAITEM (ZVCARDNAME COLLATE BINARY ASC)",
        "CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION)",
        "CREATE INDEX ZWAMESSAGE_ZGROUPMEMBER_INDEX ON ZWAMESSAGE (ZGROUPMEMBER)",
        "CREATE INDEX ZWAMESSAGE_ZLASTSESSION_INDEX ON ZWAMESSAGE (ZLASTSESSION)",
        "CREATE INDEX ZWAMESSAGE_ZMEDIAITEM_INDEX ON ZWAMESSAGE (ZMEDIAITEM)",
        "CREATE INDEX ZWAMESSAGE_ZMESSAGEINFO_INDEX ON ZWAMESSAGE (ZMESSAGEINFO)",
        "CREATE INDEX ZWAMESSAGE_ZPARENTMESSAGE_INDEX ON ZWAMESSAGE (ZPARENTMESSAGE)",
        "CREATE INDEX Z_WAMessage_byDocIDIndex ON ZWAMESSAGE (ZDOCID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byMessageDateIndex ON ZWAMESSAGE (ZMESSAGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byMessageErrorStatusIndex ON ZWAMESSAGE (ZMESSAGEERRORSTATUS COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byMessageStatusIndex ON ZWAMESSAGE (ZMESSAGESTATUS COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byMessageTypeIndex ON ZWAMESSAGE (ZMESSAGETYPE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_bySortIndex ON ZWAMESSAGE (ZSORT COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byStanzaIDIndex ON ZWAMESSAGE (ZSTANZAID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_byStarredIndex ON ZWAMESSAGE (ZSTARRED COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_compoundIndex ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZSORT COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_compoundIndex1 ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZMEDIASECTIONID COLLATE BINARY ASC, ZSORT COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_compoundIndex2 ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZSTARRED COLLATE BINARY ASC, ZMESSAGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_compoundIndex3 ON ZWAMESSAGE (ZDATAITEMVERSION COLLATE BINARY ASC, ZMESSAGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessage_compoundIndex4 ON ZWAMESSAGE (ZSPOTLIGHTSTATUS COLLATE BINARY ASC, ZMESSAGEDATE COLLATE BINARY ASC)",
        "CREATE INDEX ZWAMESSAGEDATAITEM_ZMESSAGE_INDEX ON ZWAMESSAGEDATAITEM (ZMESSAGE)",
        "CREATE INDEX Z_WAMessageDataItem_compoundIndex ON ZWAMESSAGEDATAITEM (ZCHATJID COLLATE BINARY ASC, ZTYPE COLLATE BINARY ASC, ZSECTIONID COLLATE BINARY ASC, ZDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAMessageDataItem_compoundIndex1 ON ZWAMESSAGEDATAITEM (ZSENDERJID COLLATE BINARY ASC, ZTYPE COLLATE BINARY ASC, ZSECTIONID COLLATE BINARY ASC, ZDATE COLLATE BINARY ASC)",
        "CREATE INDEX ZWAMESSAGEINFO_ZMESSAGE_INDEX ON ZWAMESSAGEINFO (ZMESSAGE)",
        "CREATE INDEX Z_WAProfilePictureItem_byJidIndex ON ZWAPROFILEPICTUREITEM (ZJID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAProfilePushName_byJidIndex ON ZWAPROFILEPUSHNAME (ZJID COLLATE BINARY ASC)",
        "CREATE INDEX ZWAVCARDMENTION_ZMEDIAITEM_INDEX ON ZWAVCARDMENTION (ZMEDIAITEM)",
        "CREATE INDEX Z_WAVCardMention_byDateIndex ON ZWAVCARDMENTION (ZDATE COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAVCardMention_byWhatsAppIDIndex ON ZWAVCARDMENTION (ZWHATSAPPID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byCredentialIdIndex ON ZWAZ1PAYMENTTRANSACTION (ZCREDENTIALID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byMessageStanzaIdIndex ON ZWAZ1PAYMENTTRANSACTION (ZMESSAGESTANZAID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byStatusIndex ON ZWAZ1PAYMENTTRANSACTION (ZSTATUS COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byTransactionIdIndex ON ZWAZ1PAYMENTTRANSACTION (ZTRANSACTIONID COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byTypeAndStatusIndex ON ZWAZ1PAYMENTTRANSACTION (ZTYPE COLLATE BINARY ASC, ZSTATUS COLLATE BINARY ASC)",
        "CREATE INDEX Z_WAZ1PaymentTransaction_byTypeIndex ON ZWAZ1PAYMENTTRANSACTION (ZTYPE COLLATE BINARY ASC)",
    };
    // These texts are not derived from EntityTables(), so a table or column renamed there must be
    // renamed here as well, or its CREATE INDEX fails. ZWABLACKLISTITEM and ZWACHATPUSHCONFIG have
    // no index beyond their primary key.
    return statements;
}

}  // namespace WhatsappIosSchema
