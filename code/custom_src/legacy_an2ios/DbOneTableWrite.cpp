// The write side of the generic table model: a table learns its name and columns
// from its CREATE TABLE text, takes typed cells row by row and goes into a store
// through the one table writer.
#include <regex>

#include "common/Logging.h"
#include "common/RestoreCommon.h"
#include "common/ResultCodes.h"
#include "common/StringUtils.h"
#include "common/TableWriter.h"
#include "common/TextEncoding.h"
#include "custom_src/RunState.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"

namespace {

constexpr const char* kSetValue = "DbOneLineData::SetValue";
constexpr const char* kWriteToTable = "DbOneTableData::WriteToTable";

// The kind of a column by the first type word found anywhere in its definition;
// text when none is found.
int32_t ColumnKindOf(const std::string& definition) {
    const int32_t kind = DeclaredTypeToValueKind(definition);
    if (kind != DbValueKind::kNull) return kind;
    LogEx(kLogTag, LogLevel::kWarning, "Sqlite type not found: %s", definition.c_str());
    // A column read as text takes text values alone: the number and blob forms of SetValue refuse
    // it.
    return DbValueKind::kText;
}

// The cell of `name` when its declared kind is one of the two given; logs otherwise.
DbOneFieldData* CellTaking(DbOneLineData& row, const std::string& name, int32_t kind, int32_t otherKind) {
    // Two kinds are accepted because integer and real columns take both sorts of number; a caller
    // with a single kind passes it twice. The const_cast is sound since `row` itself is not const
    // and FindColumn merely hands its cell out as const.
    const DbOneFieldData* found = nullptr;
    if (row.FindColumn(name, found) && (found->declaredType == kind || found->declaredType == otherKind))
        return const_cast<DbOneFieldData*>(found);
    LogEx(kLogTag, LogLevel::kError, "%s: %s", kSetValue, name.c_str());
    return nullptr;
}

}  // namespace

// A missing column or one of another kind is logged and answered with false, and the cell keeps
// what it had. The value's type is set together with the member that holds it, because
// WriteToTable picks the member by `valueType`.
bool DbOneLineData::SetValue(const std::string& name, const std::string& text) {
    DbOneFieldData* cell = CellTaking(*this, name, DbValueKind::kText, DbValueKind::kText);
    if (!cell) return false;
    cell->valueType = DbValueKind::kText;
    cell->text = text;
    return true;
}

bool DbOneLineData::SetValue(const std::string& name, const std::vector<char>& bytes) {
    DbOneFieldData* cell = CellTaking(*this, name, DbValueKind::kBlob, DbValueKind::kBlob);
    if (!cell) return false;
    cell->valueType = DbValueKind::kBlob;
    cell->blob = bytes;
    return true;
}

// An integer column is accepted too, and the cell then holds a real number: the value's type
// follows the call, not the declaration.
bool DbOneLineData::SetValue(const std::string& name, double value) {
    DbOneFieldData* cell = CellTaking(*this, name, DbValueKind::kInteger, DbValueKind::kReal);
    if (!cell) return false;
    cell->valueType = DbValueKind::kReal;
    cell->realValue = value;
    return true;
}

bool DbOneLineData::SetValue(const std::string& name, int64_t value) {
    DbOneFieldData* cell = CellTaking(*this, name, DbValueKind::kInteger, DbValueKind::kReal);
    if (!cell) return false;
    cell->valueType = DbValueKind::kInteger;
    cell->intValue = value;
    return true;
}

// The whole text must match: "CREATE TABLE ZWASMBLABEL ( Z_PK ..." gives ZWASMBLABEL, the run up
// to the next space or bracket. Text of another shape, mixed case or IF NOT EXISTS included,
// leaves `tableName` untouched. The pattern is static so that it is compiled once.
void DbOneTableData::ParseTableName() {
    static const std::regex kCreate("^(create|CREATE)\\s+(table|TABLE)\\s+([^\\(\\s]+)\\s*\\(.*");
    std::smatch match;
    if (std::regex_match(createSql, match, kCreate)) tableName = match[3].str();
}

// Reads what stands between the first '(' and the last ')' and takes each piece between commas as
// one column. "( Z_PK INTEGER, ZNAME VARCHAR )" gives the names Z_PK and ZNAME with a kind for
// each. The results are added to the lists, so a table is parsed once; a second call would double
// its columns.
void DbOneTableData::ParseColumns() {
    const size_t open = createSql.find('(');
    const size_t close = createSql.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) return;
    for (const std::string& definition : SplitStringSkipEmpty(createSql.substr(open + 1, close - open - 1), ",")) {
        columnTypes.push_back(ColumnKindOf(definition));
        // Pieces usually begin with the space after the comma. Skipping empty words makes the
        // column name the first word all the same.
        const std::vector<std::string> words = SplitStringSkipEmpty(definition, " ");
        if (!words.empty()) columnNames.push_back(words.front());
    }
}

// Needs the parsed columns: without them a row gets no cells and SetValue finds nothing to fill. A
// count of zero or less adds no row.
void DbOneTableData::AddEmptyRows(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        DbOneLineData row;
        row.fields.reserve(columnNames.size());
        for (size_t column = 0; column < columnNames.size(); ++column) {
            DbOneFieldData cell;
            cell.name = columnNames[column];
            cell.declaredType = column < columnTypes.size() ? columnTypes[column] : DbValueKind::kText;
            // A cell starts as NULL and stays so until SetValue fills it. For an INTEGER PRIMARY
            // KEY such as Z_PK that means SQLite assigns the key.
            cell.valueType = DbValueKind::kNull;
            row.fields.push_back(std::move(cell));
        }
        lines.push_back(std::move(row));
    }
}

// With `append` false the rows replace the table's content, even when there are no rows; a table
// not yet there is created from `createSql` either way. `rowIds` receives the keys in the order of
// `lines`, and on failure keeps its old content.
uint32_t DbOneTableData::WriteToTable(SQLite3Wrapper& db, bool append, std::vector<int64_t>* rowIds) {
    // The table's creation or emptying belongs to the same transaction as its
    // rows: a failed write leaves the table as it was.
    TableWriter writer(db, tableName, kWriteToTable);
    if (const uint32_t rc = writer.Begin()) return rc;
    const bool exists = DbTableExists(db, tableName);
    const bool prepared =
        exists ? (append || SqlOk(db.Exec("DELETE FROM " + QuoteIdentifier(tableName)))) : SqlOk(db.Exec(createSql));
    if (!prepared) {
        FW_LOG_FAIL_AS(kWriteToTable, LogLevel::kError, "%s: %s", tableName.c_str(), db.GetErrorMessage().c_str());
        return ResultCode::kPrepareFailed;
    }

    // The pointers lead into the strings of `columnNames`, so that list must not change while the
    // rows are written.
    std::vector<const char*> columns;
    columns.reserve(columnNames.size());
    for (const std::string& name : columnNames) columns.push_back(name.c_str());
    // One set of cells serves all rows. It is cleared per row, or a column left unset would take
    // over the value of the row before.
    TableCells cells(columns.size());
    std::vector<int64_t> ids;
    if (rowIds) ids.reserve(lines.size());
    for (const DbOneLineData& row : lines) {
        if (RunState::ShouldStop(kWriteToTable)) return ResultCode::kStopped;
        cells.Clear();
        for (size_t i = 0; i < columnNames.size(); ++i) {
            // A row made by AddEmptyRows holds its cells in column order.
            const DbOneFieldData* cell =
                i < row.fields.size() && row.fields[i].name == columnNames[i] ? &row.fields[i] : nullptr;
            // Rows whose cells are in another order are searched by name. A column the row lacks
            // is left unset, which is no error.
            if (!cell && !row.FindColumn(columnNames[i], cell)) continue;
            switch (cell->valueType) {
                case DbValueKind::kInteger: cells.SetInt(i, cell->intValue); break;
                case DbValueKind::kReal: cells.SetDouble(i, cell->realValue); break;
                case DbValueKind::kText:
                    // The stores are UTF-8: a text that is not (an old store's
                    // odd bytes) goes in as a UTF-16 store would take it.
                    if (IsValidUtf8(cell->text))
                        cells.SetTextRef(i, cell->text);
                    else
                        cells.SetText(i, ReplaceInvalidUtf8(cell->text));
                    break;
                case DbValueKind::kBlob: cells.SetBlob(i, cell->blob); break;
                default: break;
            }
        }
        // A row the store refuses is a row lost: the write fails and keeps none.
        if (const uint32_t rc = writer.Insert(columns, cells, [this] { return " table:" + tableName; })) return rc;
        if (rowIds) ids.push_back(writer.LastRowId());
    }
    const uint32_t rc = writer.Commit();
    // The keys are handed over after the commit, so a caller does not see keys of rows that were
    // not kept.
    if (rc == ResultCode::kSuccess && rowIds) rowIds->swap(ids);
    return rc;
}

bool DbTableExists(SQLite3Wrapper& db, const std::string& table) { return CheckIsTableExist(db, table); }

// An empty text means no definition was found. The table name is bound as a parameter and compared
// exactly, case included.
std::string DatabaseTableCreateSql(SQLite3Wrapper& db, const std::string& table) {
    DbOneTableData result;
    QueryDatabase(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND tbl_name = ?", result, {table});
    if (result.lines.empty()) {
        LogEx(kLogTag, LogLevel::kWarning, "%s: no such table(%s)", "DatabaseTableCreateSql", table.c_str());
        return std::string();
    }
    const DbOneFieldData* cell = nullptr;
    if (!result.lines.front().FindColumn("sql", cell)) {
        LogEx(kLogTag, LogLevel::kWarning, "%s: no such column(sql)", "DatabaseTableCreateSql");
        return std::string();
    }
    return cell->text;
}

// The result column is given the name of the source column so that FindColumn can find it again.
// Names cannot be bound as parameters, hence the quoting. MAX over an empty table still yields one
// row, its value NULL.
uint32_t QueryColumnMaxValue(SQLite3Wrapper& db, const std::string& table, const std::string& column,
                             DbOneFieldData& out) {
    const std::string quoted = QuoteIdentifier(column);
    DbOneTableData result;
    const uint32_t rc = QueryDatabase(
        db, "SELECT MAX(" + quoted + ") AS " + quoted + " FROM " + QuoteIdentifier(table), result);
    for (const DbOneLineData& row : result.lines) {
        const DbOneFieldData* cell = nullptr;
        if (row.FindColumn(column, cell)) out = *cell;
    }
    return rc;
}

// The separator goes before each text but the first: "a" and "b" with "," give "a,b", a single
// text stays bare and an empty list gives an empty text.
std::string JoinStrings(const std::vector<std::string>& texts, const std::string& separator) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}
