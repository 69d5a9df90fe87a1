/*
 * Copies chat, contact, group and media rows given as JSON into WhatsApp's iOS SQLite store, over
 * a connection the caller opened. Static tables map JSON members to columns and say when a value
 * becomes NULL; FillCells turns a row into cells by them and CopierStep writes the cells. Batch
 * inserts skip rows whose natural key is stored, and child inserts skip a parent that has its
 * child. The update functions then link rows by Z_PK, and the max-key functions must run after the
 * inserts they account for. No transaction is opened here, so a failure part-way leaves earlier
 * writes for the caller to undo.
 */
#include "custom_src/whatsapp/paths/WhatsappIos2IosCopiers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/Base64.h"
#include "common/JsonHelpers.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/SQLite3Statement.h"
#include "common/SQLite3Wrapper.h"
#include "common/TableWriter.h"

namespace {

// --- Reading members without exceptions --------------------------------------

// The member `name` of a row object; null when missing. False when the row is
// no object at all.
bool Member(const Json::Value& row, const char* name, const Json::Value** out) {
    // One shared null stands in for missing members, so *out can be dereferenced even when the
    // function returns false.
    static const Json::Value kNull;
    *out = &kNull;
    // This check has to come before find(), which jsoncpp allows on objects and null values but
    // not on arrays or scalars.
    if (!row.isObject()) return false;
    const Json::Value* found = row.find(name, name + std::strlen(name));
    if (found) *out = found;
    return true;
}

// Reads a 32-bit integer, with a missing or null member giving 0. A Boolean gives 0 or 1 and a
// real number in range loses its fraction, so 3.7 gives 3. A string, or a number outside the
// 32-bit range such as 3000000000, returns false.
bool ReadInt(const Json::Value& row, const char* name, int32_t* out) {
    const Json::Value* v;
    if (!Member(row, name, &v)) return false;
    if (v->isNull()) return *out = 0, true;
    // Asking isConvertibleTo first keeps asInt() from throwing on a value it cannot represent.
    if (v->isString() || !v->isConvertibleTo(Json::intValue)) return false;
    *out = v->asInt();
    return true;
}

// Reads a 64-bit integer under the same rules as ReadInt: missing or null gives 0, strings are
// refused and a fraction is cut off, so -2.9 gives -2.
bool ReadInt64(const Json::Value& row, const char* name, int64_t* out) {
    const Json::Value* v;
    if (!Member(row, name, &v)) return false;
    if (v->isNull()) return *out = 0, true;
    if (v->isBool() || v->isInt64()) return *out = v->asInt64(), true;
    if (v->isDouble()) {
        double d = v->asDouble();
        // The bounds lie just inside the int64_t range (about 9.223e18), because casting a double
        // beyond that range is undefined behaviour. Writing the test as a negated "in range" also
        // refuses NaN, for which both comparisons are false.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return false;
        return *out = static_cast<int64_t>(d), true;
    }
    return false;
}

// Missing or null gives 0 and a Boolean gives 0 or 1. A number written as a string, such as "1.5",
// is refused and not parsed.
bool ReadDouble(const Json::Value& row, const char* name, double* out) {
    const Json::Value* v;
    if (!Member(row, name, &v)) return false;
    if (v->isNull()) return *out = 0, true;
    if (!v->isNumeric() && !v->isBool()) return false;
    *out = v->asDouble();
    return true;
}

// Reads any scalar as text: missing or null gives an empty text, the number 12 gives "12" and true
// gives "true". Callers therefore cannot tell a missing member from an empty one.
bool ReadText(const Json::Value& row, const char* name, std::string* out) {
    const Json::Value* v;
    if (!Member(row, name, &v)) return false;
    // asString() throws on arrays and objects, so they are turned away here.
    if (v->isArray() || v->isObject()) return false;
    *out = v->asString();
    return true;
}

// Missing or null gives false, and a number gives true unless it is zero. Strings are refused, so
// "true" in quotes is an error and not a set flag.
bool ReadBool(const Json::Value& row, const char* name, bool* out) {
    const Json::Value* v;
    if (!Member(row, name, &v)) return false;
    if (v->isString() || !v->isConvertibleTo(Json::booleanValue)) return false;
    *out = v->asBool();
    return true;
}

// --- Column tables -------------------------------------------------------------

enum class Kind {
    // FillCells treats Int and IntAs64 alike: both are read by ReadInt, so a value beyond 32 bits
    // fails even where the column is 64 bits wide.
    Int,          // 32-bit
    IntAs64,      // 32-bit value of a 64-bit column
    Int64,        // 64-bit
    Double,       // real
    Text,         // text
    Base64Blob,   // Base64 text; an empty text binds NULL
    DecodedBlob,  // Base64 text; an empty decoded value binds NULL
    ParentKey,    // the parent key argument
};
// Zero is honoured for the Int, IntAs64, Int64 and Double kinds, and Empty for Text. The two blob
// kinds decide on NULL themselves and ParentKey is written as given, so the rule beside those has
// no effect. A rule that does not fit its kind, such as Empty on an Int, is silently ignored.
enum class NullRule { Never, Zero, Empty };

// Maps one JSON member to one database column. The two names often differ: Z_ENT comes from
// "contact_ent" in one table and from "push_ent" in another. For a ParentKey column the member is
// "" and is not read.
struct Column {
    const char* name;
    const char* member;
    Kind kind;
    NullRule rule;
};

// Describes how rows of one database table are built and recognised. Z_PK is not listed as a
// column, so SQLite assigns it on insert.
struct Table {
    const char* name;
    std::vector<Column> columns;
    // The order here fixes the order of the placeholders in PresenceSql and of the values bound to
    // them. In tables with a ParentKey column the one key is that column, and its value comes from
    // the caller and not from the row.
    std::vector<const char*> keyColumns;  // natural key (members of the same names)
};

// The table is built on the first call and lives until the program ends, which matters because
// CopierStep keeps a reference to it. The other table functions work the same way.
const Table& AddressBookContacts() {
    static const Table table{"ZWAADDRESSBOOKCONTACT",
                             {
                                 {"Z_ENT", "contact_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "contact_opt", Kind::Int, NullRule::Never},
                                 {"ZABRECORDID", "ZABRECORDID", Kind::Int, NullRule::Never},
                                 {"ZPHONESTATUS", "ZPHONESTATUS", Kind::Int, NullRule::Never},
                                 {"ZSECTIONSORT", "ZSECTIONSORT", Kind::Int, NullRule::Never},
                                 {"ZSORT", "contact_sort", Kind::Int, NullRule::Never},
                                 {"ZSPOTLIGHTSTATUS", "contact_spotlightstatus", Kind::Int, NullRule::Never},
                                 {"ZABOUTTIMESTAMP", "ZABOUTTIMESTAMP", Kind::Int64, NullRule::Zero},
                                 {"ZABOUTTEXT", "ZABOUTTEXT", Kind::Text, NullRule::Empty},
                                 {"ZFULLNAME", "ZFULLNAME", Kind::Text, NullRule::Empty},
                                 {"ZGIVENNAME", "ZGIVENNAME", Kind::Text, NullRule::Empty},
                                 {"ZHIGHLIGHTEDNAME", "ZHIGHLIGHTEDNAME", Kind::Text, NullRule::Empty},
                                 {"ZIDENTIFIER", "ZIDENTIFIER", Kind::Text, NullRule::Empty},
                                 {"ZLOCALIZEDPHONENUMBER", "ZLOCALIZEDPHONENUMBER", Kind::Text, NullRule::Empty},
                                 {"ZPHONENUMBER", "ZPHONENUMBER", Kind::Text, NullRule::Empty},
                                 {"ZPHONENUMBERLABEL", "ZPHONENUMBERLABEL", Kind::Text, NullRule::Empty},
                                 {"ZSEARCHTOKENLIST", "ZSEARCHTOKENLIST", Kind::Text, NullRule::Empty},
                                 {"ZSECTIONTITLE", "ZSECTIONTITLE", Kind::Text, NullRule::Empty},
                                 {"ZWHATSAPPID", "ZWHATSAPPID", Kind::Text, NullRule::Empty},
                             },
                             {"ZIDENTIFIER"}};
    return table;
}

// Date and change type are not part of the natural key, so a change that differs from a stored one
// only in ZCHANGEDATE or ZCHANGETYPE counts as present and is skipped. The three key columns use
// the Never rule: an empty one is stored as '' and can still be matched with "=", which a NULL
// could not.
const Table& GroupMembersChanges() {
    static const Table table{"ZWAGROUPMEMBERSCHANGE",
                             {
                                 {"Z_ENT", "group_change_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "group_change_opt", Kind::Int, NullRule::Never},
                                 {"ZCHANGETYPE", "ZCHANGETYPE", Kind::Int, NullRule::Never},
                                 {"ZCHANGEDATE", "ZCHANGEDATE", Kind::Double, NullRule::Never},
                                 {"ZGROUPJID", "ZGROUPJID", Kind::Text, NullRule::Never},
                                 {"ZMEMBERJIDS", "ZMEMBERJIDS", Kind::Text, NullRule::Never},
                                 {"ZPHASHBEFORECHANGE", "ZPHASHBEFORECHANGE", Kind::Text, NullRule::Never},
                             },
                             {"ZGROUPJID", "ZMEMBERJIDS", "ZPHASHBEFORECHANGE"}};
    return table;
}

// One picture row is kept per ZJID. Without a path or picture id the row is still written, with
// NULL in that column.
const Table& ProfilePictureItems() {
    static const Table table{"ZWAPROFILEPICTUREITEM",
                             {
                                 {"Z_ENT", "profile_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "profile_opt", Kind::Int, NullRule::Never},
                                 {"ZREQUESTDATE", "ZREQUESTDATE", Kind::Double, NullRule::Never},
                                 {"ZJID", "ZJID", Kind::Text, NullRule::Never},
                                 {"ZPATH", "ZPATH", Kind::Text, NullRule::Empty},
                                 {"ZPICTUREID", "ZPICTUREID", Kind::Text, NullRule::Empty},
                             },
                             {"ZJID"}};
    return table;
}

// One name is kept per ZJID. A stored name wins over the incoming one, because InsertBatch skips
// present rows and does not update them.
const Table& ProfilePushNames() {
    static const Table table{"ZWAPROFILEPUSHNAME",
                             {
                                 {"Z_ENT", "push_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "push_opt", Kind::Int, NullRule::Never},
                                 {"ZJID", "ZJID", Kind::Text, NullRule::Never},
                                 {"ZPUSHNAME", "ZPUSHNAME", Kind::Text, NullRule::Never},
                             },
                             {"ZJID"}};
    return table;
}

// At most one row is added per chat, keyed by ZCHATSESSION, which holds the chat's Z_PK passed in
// as the parent key. A ZLASTMESSAGEOWNER of 0 becomes NULL, so it does not look like a reference
// to a row 0.
const Table& GroupInfo() {
    static const Table table{"ZWAGROUPINFO",
                             {
                                 {"Z_ENT", "group_info_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "group_info_opt", Kind::Int, NullRule::Never},
                                 {"ZSTATE", "ZSTATE", Kind::Int, NullRule::Never},
                                 {"ZLASTMESSAGEOWNER", "ZLASTMESSAGEOWNER", Kind::Int, NullRule::Zero},
                                 {"ZCREATIONDATE", "ZCREATIONDATE", Kind::Int64, NullRule::Never},
                                 {"ZSUBJECTTIMESTAMP", "ZSUBJECTTIMESTAMP", Kind::Int64, NullRule::Never},
                                 {"ZCREATORJID", "ZCREATORJID", Kind::Text, NullRule::Never},
                                 {"ZOWNERJID", "ZOWNERJID", Kind::Text, NullRule::Empty},
                                 {"ZPICTUREID", "group_picture_id", Kind::Text, NullRule::Never},
                                 {"ZPICTUREPATH", "ZPICTUREPATH", Kind::Text, NullRule::Empty},
                                 {"ZSOURCEJID", "ZSOURCEJID", Kind::Text, NullRule::Empty},
                                 {"ZSUBJECTOWNERJID", "ZSUBJECTOWNERJID", Kind::Text, NullRule::Never},
                                 {"ZCHATSESSION", "", Kind::ParentKey, NullRule::Never},
                             },
                             {"ZCHATSESSION"}};
    return table;
}

// One row per message, found by the message's Z_PK in ZMESSAGE. The link back from the message is
// not set by the insert; UpdateMessageMessageInfo writes it.
const Table& MessageInfo() {
    static const Table table{"ZWAMESSAGEINFO",
                             {
                                 {"Z_ENT", "info_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "info_opt", Kind::Int, NullRule::Never},
                                 {"ZRECEIPTINFO", "ZRECEIPTINFO", Kind::DecodedBlob, NullRule::Empty},
                                 {"ZMESSAGE", "", Kind::ParentKey, NullRule::Never},
                             },
                             {"ZMESSAGE"}};
    return table;
}

// One row per media item, found by the item's Z_PK in ZMEDIAITEM. InsertMediaItem adds it for rows
// flagged "is_vcard".
const Table& VCardMention() {
    static const Table table{"ZWAVCARDMENTION",
                             {
                                 {"Z_ENT", "vcard_ent", Kind::Int, NullRule::Never},
                                 {"Z_OPT", "vcard_opt", Kind::Int, NullRule::Never},
                                 {"ZISFROMME", "vcard_is_from_me", Kind::Int, NullRule::Never},
                                 {"ZTRUSTEDWHENINDEXED", "ZTRUSTEDWHENINDEXED", Kind::Int, NullRule::Never},
                                 {"ZMEDIAITEM", "", Kind::ParentKey, NullRule::Never},
                                 {"ZDATE", "ZDATE", Kind::Double, NullRule::Never},
                                 {"ZSENDERJID", "ZSENDERJID", Kind::Text, NullRule::Empty},
                                 {"ZWHATSAPPID", "ZWHATSAPPID", Kind::Text, NullRule::Never},
                             },
                             {"ZMEDIAITEM"}};
    return table;
}

// Has no natural key, so PresenceSql would give an unfinished WHERE clause for it. It must not go
// through InsertBatch or InsertForParent; InsertMediaItem drives CopierStep directly and adds a
// new row on each call. The columns leave out ZMESSAGE, which UpdateMediaItemMessage fills in once
// the message's key is known.
const Table& MediaItem() {
    static const Table table{"ZWAMEDIAITEM",
                             {
                                 {"ZMEDIALOCALPATH", "media_restore", Kind::Text, NullRule::Empty},
                                 {"ZXMPPTHUMBPATH", "media_thumb_restore", Kind::Text, NullRule::Empty},
                                 {"ZAUTHORNAME", "ZAUTHORNAME", Kind::Text, NullRule::Empty},
                                 {"ZVCARDSTRING", "ZVCARDSTRING", Kind::Text, NullRule::Empty},
                                 {"ZVCARDNAME", "ZVCARDNAME", Kind::Text, NullRule::Empty},
                                 {"ZCOLLECTIONNAME", "ZCOLLECTIONNAME", Kind::Text, NullRule::Empty},
                                 {"ZMEDIAURL", "ZMEDIAURL", Kind::Text, NullRule::Empty},
                                 {"ZTHUMBNAILLOCALPATH", "ZTHUMBNAILLOCALPATH", Kind::Text, NullRule::Empty},
                                 {"ZTITLE", "ZTITLE", Kind::Text, NullRule::Empty},
                                 {"Z_ENT", "media_ent", Kind::IntAs64, NullRule::Never},
                                 {"Z_OPT", "media_opt", Kind::IntAs64, NullRule::Never},
                                 {"ZCLOUDSTATUS", "ZCLOUDSTATUS", Kind::IntAs64, NullRule::Zero},
                                 {"ZFILESIZE", "ZFILESIZE", Kind::IntAs64, NullRule::Never},
                                 {"ZMEDIAORIGIN", "ZMEDIAORIGIN", Kind::IntAs64, NullRule::Never},
                                 {"ZMOVIEDURATION", "duration", Kind::IntAs64, NullRule::Never},
                                 {"ZASPECTRATIO", "ZASPECTRATIO", Kind::Double, NullRule::Never},
                                 {"ZHACCURACY", "ZHACCURACY", Kind::Double, NullRule::Never},
                                 {"ZLATITUDE", "ZLATITUDE", Kind::Double, NullRule::Never},
                                 {"ZLONGITUDE", "ZLONGITUDE", Kind::Double, NullRule::Never},
                                 {"ZMEDIAURLDATE", "ZMEDIAURLDATE", Kind::Double, NullRule::Zero},
                                 {"ZMEDIAKEY", "ZMEDIAKEY", Kind::Base64Blob, NullRule::Empty},
                                 {"ZMETADATA", "ZMETADATA", Kind::Base64Blob, NullRule::Empty},
                             },
                             {}};
    return table;
}

// --- Writing -------------------------------------------------------------------

std::string PresenceSql(const Table& table) {
    std::string sql = std::string("SELECT Z_PK FROM ") + table.name + " WHERE ";
    for (size_t i = 0; i < table.keyColumns.size(); ++i) {
        if (i) sql += " AND ";
        sql += std::string(table.keyColumns[i]) + " = ?";
    }
    return sql;
}

// Keeps the order of table.columns, since FillCells addresses cells by position in that same list.
std::vector<std::string> ColumnNames(const Table& table) {
    std::vector<std::string> names;
    for (const Column& column : table.columns) names.push_back(column.name);
    return names;
}

// Every column of the table from the row, NULL where the column's rule says so;
// 0 or 1305 (a member of the wrong kind).
uint32_t FillCells(const Table& table, const Json::Value& row, int64_t parentKey, TableCells& cells) {
    // CopierStep uses one set of cells for row after row, so the previous row's values are cleared
    // before filling.
    cells.Clear();
    size_t at = 0;
    for (const Column& column : table.columns) {
        const size_t cell = at++;
        // At most one of these two flags is set; with the Never rule both are false and a zero or
        // an empty text is stored as it is.
        const bool zeroIsNull = column.rule == NullRule::Zero;
        const bool emptyIsNull = column.rule == NullRule::Empty;
        switch (column.kind) {
            case Kind::Int:
            case Kind::IntAs64: {
                int32_t v = 0;
                if (!ReadInt(row, column.member, &v)) return ResultCode::kBindFailed;
                if (zeroIsNull && v == 0)
                    cells.SetNull(cell);
                else
                    cells.SetInt(cell, v);
                break;
            }
            case Kind::Int64: {
                int64_t v = 0;
                if (!ReadInt64(row, column.member, &v)) return ResultCode::kBindFailed;
                if (zeroIsNull && v == 0)
                    cells.SetNull(cell);
                else
                    cells.SetInt(cell, v);
                break;
            }
            case Kind::Double: {
                double v = 0;
                if (!ReadDouble(row, column.member, &v)) return ResultCode::kBindFailed;
                // Compares against a tiny threshold and not with zero itself: 1e-16 and -0.0
                // become NULL, while 0.001 is stored.
                if (zeroIsNull && std::fabs(v) < 1e-15)
                    cells.SetNull(cell);
                else
                    cells.SetDouble(cell, v);
                break;
            }
            case Kind::Text: {
                std::string v;
                if (!ReadText(row, column.member, &v)) return ResultCode::kBindFailed;
                if (emptyIsNull && v.empty())
                    cells.SetNull(cell);
                else
                    cells.SetText(cell, std::move(v));
                break;
            }
            case Kind::Base64Blob: {
                // Only an empty text is NULL: a text that decodes to no bytes is
                // a blob of none.
                std::string v;
                if (!ReadText(row, column.member, &v)) return ResultCode::kBindFailed;
                if (v.empty()) {
                    cells.SetNull(cell);
                } else {
                    const std::string decoded = Base64Decode(v);
                    cells.SetBlob(cell, std::vector<char>(decoded.begin(), decoded.end()));
                }
                break;
            }
            case Kind::DecodedBlob: {
                std::string v;
                if (!ReadText(row, column.member, &v)) return ResultCode::kBindFailed;
                const std::string decoded = Base64Decode(v);
                // Tests the decoded bytes and not the text, unlike Base64Blob: a non-empty text
                // that decodes to no bytes gives NULL here but a zero-length blob there.
                if (decoded.empty())
                    cells.SetNull(cell);
                else
                    cells.SetBlob(cell, std::vector<char>(decoded.begin(), decoded.end()));
                break;
            }
            case Kind::ParentKey:
                // The key comes from the caller, because the parent's Z_PK in this store is not
                // something the row itself carries.
                cells.SetInt(cell, parentKey);
                break;
        }
    }
    return ResultCode::kSuccess;
}

// The natural key of a row as query parameters; false for a member of the
// wrong kind.
bool KeyParams(const Table& table, const Json::Value& row, SqlParams* params) {
    for (const char* key : table.keyColumns) {
        std::string text;
        if (!ReadText(row, key, &text)) return false;
        params->push_back(text);
    }
    return true;
}

// The rows of one table written on the caller's connection: no transaction of
// its own (the caller decides), the NULLs placed by the column rules, an empty
// text or blob stored as it came.
class CopierStep {
public:
    CopierStep(SQLite3Wrapper& db, const Table& table, const char* operation)
        : connection_(db), writer_(connection_, table.name, operation), table_(table), cells_(ColumnNames(table)) {
        // FillCells has already decided which empty values become NULL. The writer must leave the
        // others alone, or an empty ZGROUPJID, for instance, would no longer be found by its "= ?"
        // lookup.
        writer_.KeepEmptyValues();
    }
    // Before any row is read, so that a table the store lacks shows as such. 0 or 1304.
    uint32_t Prepare() {
        return writer_.Prepare(cells_) == ResultCode::kSuccess ? ResultCode::kSuccess : ResultCode::kPrepareFailed;
    }
    // 0, 1305 (a member of the wrong kind, nothing written) or 1306.
    uint32_t Insert(const Json::Value& row, int64_t parentKey) {
        if (uint32_t rc = FillCells(table_, row, parentKey, cells_)) return rc;
        return writer_.Insert(cells_);
    }
    // The Z_PK of the row just inserted; InsertMediaItem passes it on as the parent key of the
    // vCard row.
    int64_t LastRowId() const { return writer_.LastRowId(); }
    std::string Error() const { return connection_.GetErrorMessage(); }

private:
    // Must stay declared before writer_, which is constructed from it: members are initialised in
    // declaration order, whatever the initialiser list says.
    SQLite3Wrapper& connection_;
    TableWriter writer_;
    const Table& table_;
    TableCells cells_;
};

// Inserts the rows whose natural key is not stored yet and stops at the first failure, leaving the
// rows before it written. The statement is prepared before the loop, so a missing table is
// reported even for an empty list. With reportPrepareFailure the reason also goes to stderr.
uint32_t InsertBatch(SQLite3Wrapper& db, const Table& table, const Json::Value& rows, const char* operation,
                     bool reportPrepareFailure) {
    CopierStep step(db, table, operation);
    if (step.Prepare() != ResultCode::kSuccess) {
        if (reportPrepareFailure) std::fprintf(stderr, "%s\n", db.IsOpen() ? step.Error().c_str() : "no connection");
        return ResultCode::kPrepareFailed;
    }
    const std::string presence = PresenceSql(table);
    for (const Json::Value& row : rows) {
        SqlParams key;
        if (!KeyParams(table, row, &key)) return ResultCode::kBindFailed;
        // Reset for each row, since a key left over from the row before would make a new row look
        // stored. 0 stands for "not found".
        int32_t existing = 0;
        uint32_t rc = GetIntValueBySql(db, presence, existing, key);
        if (rc != ResultCode::kSuccess) return rc;
        // The lookup runs just before each insert and on the same connection, so it also sees rows
        // added earlier in this batch: of two push names with the same ZJID in one list, the first
        // is written and the second skipped.
        if (existing != 0) continue;
        // The parent key is 0 because none of the tables used with InsertBatch has a ParentKey
        // column to receive it.
        rc = step.Insert(row, 0);
        if (rc != ResultCode::kSuccess) return rc;
    }
    return ResultCode::kSuccess;
}

// Adds the single child row of a parent unless it has one. The table's natural key must be exactly
// its ParentKey column, as one value is bound to the lookup. Success does not tell whether a row
// was written or was already there, and a row that is skipped is not checked for wrong kinds.
uint32_t InsertForParent(SQLite3Wrapper& db, const Table& table, const Json::Value& row, int64_t parentKey,
                         const char* operation) {
    CopierStep step(db, table, operation);
    if (step.Prepare() != ResultCode::kSuccess) return ResultCode::kPrepareFailed;
    int32_t existing = 0;
    uint32_t rc = GetIntValueBySql(db, PresenceSql(table), existing, SqlParams{parentKey});
    if (rc != ResultCode::kSuccess) return rc;
    if (existing != 0) return ResultCode::kSuccess;
    return step.Insert(row, parentKey);
}

// `sql` prepared on the caller's connection into `out`; false without a
// connection or when the text cannot be prepared.
bool Prepare(SQLite3Wrapper& db, const std::string& sql, SQLite3Statement& out) {
    if (!db.IsOpen()) return false;
    out = db.CreateStatement(sql);
    return out.IsPrepared();
}

// One UPDATE binding two keys; `incomplete` is the code when it does not finish.
uint32_t UpdateByKeys(SQLite3Wrapper& db, const char* sql, int64_t value, int64_t key, uint32_t incomplete) {
    SQLite3Statement stmt;
    if (!Prepare(db, sql, stmt)) return ResultCode::kPrepareFailed;
    if (!SqlOk(stmt.BindInt64(1, value)) || !SqlOk(stmt.BindInt64(2, key))) return ResultCode::kBindFailed;
    return stmt.Next() == StepOutcome::kEnd ? ResultCode::kSuccess : incomplete;
}

// Z_PRIMARYKEY is Core Data's record of the highest key handed out per entity. Rows inserted
// through plain SQL do not advance it, so it has to be set by hand. An entity name absent from the
// table changes nothing and still gives success.
uint32_t SetEntityMax(SQLite3Wrapper& db, const char* entity, int64_t max) {
    SQLite3Statement stmt;
    if (!Prepare(db, "UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_NAME = ?", stmt))
        return ResultCode::kPrepareFailed;
    if (!SqlOk(stmt.BindInt64(1, max)) || !SqlOk(stmt.BindText(2, entity))) return ResultCode::kBindFailed;
    return stmt.Next() == StepOutcome::kEnd ? ResultCode::kSuccess : ResultCode::kStepFailed;
}

// Pairs the Z_NAME of an entity in Z_PRIMARYKEY with the query for the highest Z_PK in its table.
struct Entity {
    const char* name;
    const char* maxSql;
};

}  // namespace

// The one batch insert that asks for a message on stderr when its table cannot be prepared.
uint32_t InsertAddressBookContacts(SQLite3Wrapper& db, const Json::Value& rows) {
    return InsertBatch(db, AddressBookContacts(), rows, "InsertAddressBookContacts", true);
}

uint32_t InsertGroupMembersChanges(SQLite3Wrapper& db, const Json::Value& rows) {
    return InsertBatch(db, GroupMembersChanges(), rows, "InsertGroupMembersChanges", false);
}

uint32_t InsertProfilePictureItems(SQLite3Wrapper& db, const Json::Value& rows) {
    return InsertBatch(db, ProfilePictureItems(), rows, "InsertProfilePictureItems", false);
}

uint32_t InsertProfilePushNames(SQLite3Wrapper& db, const Json::Value& rows) {
    return InsertBatch(db, ProfilePushNames(), rows, "InsertProfilePushNames", false);
}

// chatKey must be the chat's Z_PK in this store. The chat's own ZGROUPINFO is not touched;
// UpdateChatGroupInfo sets it.
uint32_t InsertGroupInfo(SQLite3Wrapper& db, const Json::Value& row, int64_t chatKey) {
    return InsertForParent(db, GroupInfo(), row, chatKey, "InsertGroupInfo");
}

uint32_t InsertMessageInfo(SQLite3Wrapper& db, const Json::Value& row, int64_t messageKey) {
    return InsertForParent(db, MessageInfo(), row, messageKey, "InsertMessageInfo");
}

uint32_t InsertVCardMention(SQLite3Wrapper& db, const Json::Value& row, int64_t mediaItemKey) {
    return InsertForParent(db, VCardMention(), row, mediaItemKey, "InsertVCardMention");
}

// Writes a new media item and, when "is_vcard" is set, its mention row keyed by the item's fresh
// Z_PK. There is no check for an equal item, so a repeated call adds a second one. If the mention
// fails, its code is returned while the item stays written, so the caller has to roll back to drop
// it.
uint32_t InsertMediaItem(SQLite3Wrapper& db, const Json::Value& row) {
    bool isVCard = false;
    int64_t mediaItemKey = 0;
    {
        CopierStep step(db, MediaItem(), "InsertMediaItem");
        if (step.Prepare() != ResultCode::kSuccess) return ResultCode::kPrepareFailed;
        // Read before anything is written, so a bad flag leaves no half-made item.
        if (!ReadBool(row, "is_vcard", &isVCard)) return ResultCode::kBindFailed;
        uint32_t rc = step.Insert(row, 0);
        if (rc != ResultCode::kSuccess) return rc;
        // Taken while the step still exists, because the mention is inserted after the block has
        // ended.
        mediaItemKey = step.LastRowId();
    }  // the item's statement ends before the mention's
    if (isVCard) return InsertVCardMention(db, row, mediaItemKey);
    return ResultCode::kSuccess;
}

// A groupInfoKey of 0 means there is no group info: the chat is left as it is and success is
// returned. The other link updates have no such shortcut and would write the 0.
uint32_t UpdateChatGroupInfo(SQLite3Wrapper& db, int64_t groupInfoKey, int64_t chatKey) {
    if (groupInfoKey == 0) return ResultCode::kSuccess;
    return UpdateByKeys(db, "UPDATE ZWACHATSESSION SET ZGROUPINFO = ? WHERE Z_PK = ?", groupInfoKey, chatKey,
                        ResultCode::kInsertFailed);
}

uint32_t UpdateChatLastMessage(SQLite3Wrapper& db, int64_t messageKey, int64_t chatKey) {
    return UpdateByKeys(db, "UPDATE ZWACHATSESSION SET ZLASTMESSAGE = ? WHERE Z_PK = ?", messageKey, chatKey,
                        ResultCode::kInsertFailed);
}

// Unlike the three sibling updates, an unfinished statement gives kStepFailed here and not
// kInsertFailed, which matters to a caller that compares codes.
uint32_t UpdateMediaItemMessage(SQLite3Wrapper& db, int64_t messageKey, int64_t mediaItemKey) {
    return UpdateByKeys(db, "UPDATE ZWAMEDIAITEM SET ZMESSAGE = ? WHERE Z_PK = ?", messageKey, mediaItemKey,
                        ResultCode::kStepFailed);
}

// Sets the message's side of the link; InsertMessageInfo has already stored the message's key on
// the info row's side. Both rows must exist first, since their keys are needed.
uint32_t UpdateMessageMessageInfo(SQLite3Wrapper& db, int64_t messageInfoKey, int64_t messageKey) {
    return UpdateByKeys(db, "UPDATE ZWAMESSAGE SET ZMESSAGEINFO = ? WHERE Z_PK = ?", messageInfoKey, messageKey,
                        ResultCode::kInsertFailed);
}

uint32_t ResetChatRemoved(SQLite3Wrapper& db, int64_t chatKey) {
    SQLite3Statement stmt;
    if (!Prepare(db, "UPDATE ZWACHATSESSION SET ZREMOVED = 0 WHERE Z_PK = ?", stmt))
        return ResultCode::kPrepareFailed;
    if (!SqlOk(stmt.BindInt64(1, chatKey))) return ResultCode::kBindFailed;
    return stmt.Next() != StepOutcome::kFailed ? ResultCode::kSuccess : ResultCode::kStepFailed;
}

// Looks a member up by chat and JID together, as the same person can belong to several groups.
// When there is no match it returns success and leaves *outKey as it was, so the caller must set
// it to 0 beforehand to recognise that case.
uint32_t GetGroupMemberKey(SQLite3Wrapper& db, const std::string& memberJid, int64_t chatKey, int64_t* outKey) {
    SQLite3Statement stmt;
    if (!Prepare(db, "SELECT Z_PK FROM ZWAGROUPMEMBER WHERE ZCHATSESSION = ? AND ZMEMBERJID = ?", stmt))
        return ResultCode::kPrepareFailed;
    if (!SqlOk(stmt.BindInt64(1, chatKey)) || !SqlOk(stmt.BindText(2, memberJid))) return ResultCode::kBindFailed;
    switch (stmt.Next()) {
    case StepOutcome::kRow: *outKey = stmt.ColumnInt64(0); return ResultCode::kSuccess;
    case StepOutcome::kEnd: return ResultCode::kSuccess;
    // A failed query is not "no such member": the caller would add a second one.
    case StepOutcome::kFailed: break;
    }
    return ResultCode::kQueryFailed;
}

// True only when a row with a non-zero key was read. False covers a failed prepare, bind or step
// as well as a missing row, so it does not prove absence.
bool HasProfilePictureItem(SQLite3Wrapper& db, const std::string& jid) {
    SQLite3Statement stmt;
    if (!Prepare(db, "SELECT Z_PK FROM ZWAPROFILEPICTUREITEM WHERE ZJID = ?", stmt)) return false;
    if (!SqlOk(stmt.BindText(1, jid))) return false;
    return stmt.Next() == StepOutcome::kRow && stmt.ColumnInt64(0) != 0;
}

// Returns the first column of the first row and ignores further rows. Unlike GetGroupMemberKey it
// sets *out to 0 when there is no row; on failure *out is left unchanged. MAX(Z_PK) over an empty
// table yields one row holding NULL, which SQLite reads as the integer 0.
uint32_t QueryFirstInt(SQLite3Wrapper& db, const std::string& sql, int64_t* out) {
    SQLite3Statement stmt;
    if (!Prepare(db, sql, stmt)) return ResultCode::kPrepareFailed;
    switch (stmt.Next()) {
    case StepOutcome::kRow: *out = stmt.ColumnInt64(0); return ResultCode::kSuccess;
    case StepOutcome::kEnd: *out = 0; return ResultCode::kSuccess;
    // Reporting success here would set a Z_MAX below the keys in use, and the
    // app would then hand out keys that already exist.
    case StepOutcome::kFailed: break;
    }
    return ResultCode::kQueryFailed;
}

// Meant for a statement that returns no rows and has nothing to bind. A SELECT that finds a row
// stops on that row and not at the end, and so gives kStepFailed.
uint32_t ExecuteStatement(SQLite3Wrapper& db, const std::string& sql) {
    SQLite3Statement stmt;
    if (!Prepare(db, sql, stmt)) return ResultCode::kPrepareFailed;
    return stmt.Next() == StepOutcome::kEnd ? ResultCode::kSuccess : ResultCode::kStepFailed;
}

// Run this after the contact inserts. With keys 1 to 40 in the table, Z_MAX becomes 40 and the
// next key Core Data hands out is 41. The contact table is not in the list of UpdateEntityMaxKeys,
// so neither function replaces the other.
uint32_t UpdateAddressBookContactMaxKey(SQLite3Wrapper& db) {
    int64_t max = 0;
    uint32_t rc = QueryFirstInt(db, "SELECT MAX(Z_PK) FROM ZWAADDRESSBOOKCONTACT", &max);
    if (rc != ResultCode::kSuccess) return rc;
    return SetEntityMax(db, "WAAddressBookContact", max);
}

// Reads the maxima for the whole list before writing the first one, so a table that cannot be read
// leaves Z_PRIMARYKEY untouched. A write that fails in the second loop leaves the entities before
// it updated.
uint32_t UpdateEntityMaxKeys(SQLite3Wrapper& db) {
    static const Entity kEntities[] = {
        {"WAChatSession", "SELECT MAX(Z_PK) FROM ZWACHATSESSION"},
        {"WAGroupInfo", "SELECT MAX(Z_PK) FROM ZWAGROUPINFO"},
        {"WAGroupMember", "SELECT MAX(Z_PK) FROM ZWAGROUPMEMBER"},
        {"WAGroupMembersChange", "SELECT MAX(Z_PK) FROM ZWAGROUPMEMBERSCHANGE"},
        {"WAMediaItem", "SELECT MAX(Z_PK) FROM ZWAMEDIAITEM"},
        {"WAMessage", "SELECT MAX(Z_PK) FROM ZWAMESSAGE"},
        {"WAMessageInfo", "SELECT MAX(Z_PK) FROM ZWAMESSAGEINFO"},
        {"WAProfilePictureItem", "SELECT MAX(Z_PK) FROM ZWAPROFILEPICTUREITEM"},
        {"WAProfilePushName", "SELECT MAX(Z_PK) FROM ZWAPROFILEPUSHNAME"},
    };
    // Sized from kEntities, so a new entry needs no second change. Both loops walk the list in the
    // same order, which keeps maxima[i] with its entity.
    int64_t maxima[sizeof kEntities / sizeof kEntities[0]] = {};
    size_t i = 0;
    for (const Entity& entity : kEntities) {
        uint32_t rc = QueryFirstInt(db, entity.maxSql, &maxima[i++]);
        if (rc != ResultCode::kSuccess) return rc;
    }
    i = 0;
    for (const Entity& entity : kEntities) {
        uint32_t rc = SetEntityMax(db, entity.name, maxima[i++]);
        if (rc != ResultCode::kSuccess) return rc;
    }
    return ResultCode::kSuccess;
}

// From here on, overloads for callers holding a raw sqlite3 handle wrap it in a BorrowedConnection
// for the length of the call and pass it to the SQLite3Wrapper overload of the same name. Results
// and rules are those of that overload, so changes belong there and not here.
uint32_t InsertAddressBookContacts(sqlite3* db, const Json::Value& rows) {
    BorrowedConnection connection(db);
    return InsertAddressBookContacts(connection, rows);
}

uint32_t InsertGroupMembersChanges(sqlite3* db, const Json::Value& rows) {
    BorrowedConnection connection(db);
    return InsertGroupMembersChanges(connection, rows);
}

uint32_t InsertProfilePictureItems(sqlite3* db, const Json::Value& rows) {
    BorrowedConnection connection(db);
    return InsertProfilePictureItems(connection, rows);
}

uint32_t InsertProfilePushNames(sqlite3* db, const Json::Value& rows) {
    BorrowedConnection connection(db);
    return InsertProfilePushNames(connection, rows);
}

uint32_t InsertGroupInfo(sqlite3* db, const Json::Value& row, int64_t chatKey) {
    BorrowedConnection connection(db);
    return InsertGroupInfo(connection, row, chatKey);
}

uint32_t InsertMessageInfo(sqlite3* db, const Json::Value& row, int64_t messageKey) {
    BorrowedConnection connection(db);
    return InsertMessageInfo(connection, row, messageKey);
}

uint32_t InsertVCardMention(sqlite3* db, const Json::Value& row, int64_t mediaItemKey) {
    BorrowedConnection connection(db);
    return InsertVCardMention(connection, row, mediaItemKey);
}

uint32_t InsertMediaItem(sqlite3* db, const Json::Value& row) {
    BorrowedConnection connection(db);
    return InsertMediaItem(connection, row);
}

uint32_t UpdateChatGroupInfo(sqlite3* db, int64_t groupInfoKey, int64_t chatKey) {
    BorrowedConnection connection(db);
    return UpdateChatGroupInfo(connection, groupInfoKey, chatKey);
}

uint32_t UpdateChatLastMessage(sqlite3* db, int64_t messageKey, int64_t chatKey) {
    BorrowedConnection connection(db);
    return UpdateChatLastMessage(connection, messageKey, chatKey);
}

uint32_t UpdateMediaItemMessage(sqlite3* db, int64_t messageKey, int64_t mediaItemKey) {
    BorrowedConnection connection(db);
    return UpdateMediaItemMessage(connection, messageKey, mediaItemKey);
}

uint32_t UpdateMessageMessageInfo(sqlite3* db, int64_t messageInfoKey, int64_t messageKey) {
    BorrowedConnection connection(db);
    return UpdateMessageMessageInfo(connection, messageInfoKey, messageKey);
}

uint32_t ResetChatRemoved(sqlite3* db, int64_t chatKey) {
    BorrowedConnection connection(db);
    return ResetChatRemoved(connection, chatKey);
}

uint32_t GetGroupMemberKey(sqlite3* db, const std::string& memberJid, int64_t chatKey, int64_t* outKey) {
    BorrowedConnection connection(db);
    return GetGroupMemberKey(connection, memberJid, chatKey, outKey);
}

bool HasProfilePictureItem(sqlite3* db, const std::string& jid) {
    BorrowedConnection connection(db);
    return HasProfilePictureItem(connection, jid);
}

uint32_t QueryFirstInt(sqlite3* db, const std::string& sql, int64_t* out) {
    BorrowedConnection connection(db);
    return QueryFirstInt(connection, sql, out);
}

uint32_t ExecuteStatement(sqlite3* db, const std::string& sql) {
    BorrowedConnection connection(db);
    return ExecuteStatement(connection, sql);
}

uint32_t UpdateAddressBookContactMaxKey(sqlite3* db) {
    BorrowedConnection connection(db);
    return UpdateAddressBookContactMaxKey(connection);
}

uint32_t UpdateEntityMaxKeys(sqlite3* db) {
    BorrowedConnection connection(db);
    return UpdateEntityMaxKeys(connection);
}

// Appends up to two one-member objects, pairing the text under name1 with that under name3, and
// name2 with name4. Given {"a":"x","b":"","c":"y","d":"z"} and the names a, b, c, d, it appends
// {"x":"y"} and nothing for b, whose text is empty. The array must be a JSON array or null, since
// append() accepts nothing else.
void AppendPathPairs(Json::Value* array, const Json::Value& object, const std::string& name1,
                     const std::string& name2, const std::string& name3, const std::string& name4) {
    auto append = [&](const std::string& keyName, const std::string& valueName) {
        // Checked before reading, so an unreadable member drops its own pair and the other one is
        // still tried.
        if (!IsJsonTextReadable(object, keyName) || !IsJsonTextReadable(object, valueName)) return;
        std::string key = JsonGetString(object, keyName);
        // An empty key would make a pair that names no path. An empty value is kept, so the
        // receiver must expect a key paired with an empty text.
        if (key.empty()) return;
        Json::Value pair(Json::objectValue);
        pair[key] = JsonGetString(object, valueName);
        array->append(pair);
    };
    append(name1, name3);
    append(name2, name4);
}
