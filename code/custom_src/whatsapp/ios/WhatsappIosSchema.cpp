#include "custom_src/whatsapp/ios/WhatsappIosSchema.h"

namespace WhatsappIosSchema {

namespace {

// Every entity table begins with the three Core Data columns.
std::vector<Column> WithCoreDataColumns(std::initializer_list<Column> own) {
    std::vector<Column> columns = {{"Z_PK", "INTEGER"}, {"Z_ENT", "INTEGER"}, {"Z_OPT", "INTEGER"}};
    columns.insert(columns.end(), own.begin(), own.end());
    return columns;
}

std::vector<EntityTable> BuildEntityTables() {
    std::vector<EntityTable> tables;
    tables.push_back({"WABlackListItem", "ZWABLACKLISTITEM", 1, WithCoreDataColumns({{"ZJID", "VARCHAR"}})});
    tables.push_back({"WAChatProperties", "ZWACHATPROPERTIES", 2,
                      WithCoreDataColumns({{"ZALERTS", "INTEGER"},
                                           {"ZENABLED", "INTEGER"},
                                           {"ZCHATSESSION", "INTEGER"},
                                           {"ZMUTEDATE", "TIMESTAMP"},
                                           {"ZSOUNDNAME", "VARCHAR"}})});
    tables.push_back({"WAChatPushConfig", "ZWACHATPUSHCONFIG", 3,
                      WithCoreDataColumns({{"ZALERTS", "INTEGER"},
                                           {"ZMUTEDUNTIL", "TIMESTAMP"},
                                           {"ZJID", "VARCHAR"},
                                           {"ZRINGTONE", "VARCHAR"},
                                           {"ZSOUND", "VARCHAR"}})});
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
    tables.push_back({"WAGroupMembersChange", "ZWAGROUPMEMBERSCHANGE", 7,
                      WithCoreDataColumns({{"ZCHANGETYPE", "INTEGER"},
                                           {"ZCHANGEDATE", "TIMESTAMP"},
                                           {"ZGROUPJID", "VARCHAR"},
                                           {"ZMEMBERJIDS", "VARCHAR"},
                                           {"ZPHASHBEFORECHANGE", "VARCHAR"}})});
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
    tables.push_back({"WAMessageInfo", "ZWAMESSAGEINFO", 11,
                      WithCoreDataColumns({{"ZMESSAGE", "INTEGER"}, {"ZRECEIPTINFO", "BLOB"}})});
    tables.push_back({"WAProfilePictureItem", "ZWAPROFILEPICTUREITEM", 12,
                      WithCoreDataColumns({{"ZREQUESTDATE", "TIMESTAMP"},
                                           {"ZJID", "VARCHAR"},
                                           {"ZPATH", "VARCHAR"},
                                           {"ZPICTUREID", "VARCHAR"}})});
    tables.push_back({"WAProfilePushName", "ZWAPROFILEPUSHNAME", 13,
                      WithCoreDataColumns({{"ZJID", "VARCHAR"}, {"ZPUSHNAME", "VARCHAR"}})});
    tables.push_back({"WAVCardMention", "ZWAVCARDMENTION", 14,
                      WithCoreDataColumns({{"ZISFROMME", "INTEGER"},
                                           {"ZTRUSTEDWHENINDEXED", "INTEGER"},
                                           {"ZMEDIAITEM", "INTEGER"},
                                           {"ZDATE", "TIMESTAMP"},
                                           {"ZSENDERJID", "VARCHAR"},
                                           {"ZWHATSAPPID", "VARCHAR"}})});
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
    for (const EntityTable& table : EntityTables()) statements.push_back(CreateTableSql(table));
    statements.emplace_back("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    statements.emplace_back("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    statements.emplace_back("CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB)");
    // Only once every table exists: the app expects a WAL store.
    statements.emplace_back("PRAGMA journal_mode=WAL;");
    statements.emplace_back("PRAGMA synchronous=OFF;");
    return statements;
}

}  // namespace

const std::vector<EntityTable>& EntityTables() {
    static const std::vector<EntityTable> tables = BuildEntityTables();
    return tables;
}

std::string CreateTableSql(const EntityTable& table) {
    std::string sql = "CREATE TABLE ";
    sql += table.table;
    sql += " ( ";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i != 0) sql += ", ";
        sql += table.columns[i].name;
        sql += ' ';
        sql += table.columns[i].type;
        if (i == 0) sql += " PRIMARY KEY";
    }
    sql += " )";
    return sql;
}

const std::vector<std::string>& ChatStorageStatements() {
    static const std::vector<std::string> statements = BuildChatStorageStatements();
    return statements;
}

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
    return statements;
}

}  // namespace WhatsappIosSchema
