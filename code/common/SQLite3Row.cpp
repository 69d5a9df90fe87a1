/*
 * Fills and reads the value maps of a row and renders them as JSON. The setters and Put forms
 * share one template that decides about overwriting, the getters share another that supplies a
 * default for a missing name, and both JSON forms share one renderer. Nothing here checks that a
 * column's recorded type agrees with the map that holds its value.
 */
#include "common/SQLite3Row.h"

#include <json/json.h>

#include "common/ByteUtils.h"
#include "common/JsonHelpers.h"

namespace {

// Presence counts, not content: without `overwrite` even an empty or zero entry stays as it is.
template <typename Map, typename Value>
void Store(Map& map, const std::string& name, const Value& value, bool overwrite) {
    auto it = map.find(name);
    if (it == map.end())
        map.emplace(name, value);
    else if (overwrite)
        it->second = value;
}

// A missing name and a stored zero or empty value look the same to the caller. Searching with
// find, unlike operator[], works on a const map and adds no entry.
template <typename Map>
typename Map::mapped_type Lookup(const Map& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? typename Map::mapped_type() : it->second;
}

std::string RenderJson(const SQLite3Row& row, bool blobsAsLength) {
    Json::Value root;  // stays null for a row without values
    for (const auto& [name, text] : row.texts) root[name] = text;
    for (const auto& [name, value] : row.ints) root[name] = Json::Int64(value);
    for (const auto& [name, value] : row.reals) root[name] = value;
    for (const auto& [name, bytes] : row.blobs)
        root[name] = blobsAsLength ? "<" + std::to_string(bytes.size()) + " bytes>" : BytesToHex(bytes);
    return JsonToStyledString(root);
}

}  // namespace

// Values of other kinds under the same name stay. After SetInt64("a", 5) and SetText("a", "x") the
// type is 3 and a bind uses "x", yet GetInt64("a") still gives 5.
void SQLite3Row::SetText(const std::string& name, const std::string& text, bool overwrite) {
    Store(texts, name, text, overwrite);
    types[name] = SqlType::kText;
}

void SQLite3Row::SetInt64(const std::string& name, int64_t value, bool overwrite) {
    Store(ints, name, value, overwrite);
    types[name] = SqlType::kInteger;
}

void SQLite3Row::SetInt(const std::string& name, int32_t value, bool overwrite) {
    SetInt64(name, static_cast<int64_t>(value), overwrite);
}

void SQLite3Row::SetDouble(const std::string& name, double value, bool overwrite) {
    Store(reals, name, value, overwrite);
    types[name] = SqlType::kFloat;
}

void SQLite3Row::SetBlob(const std::string& name, const std::vector<char>& bytes, bool overwrite) {
    Store(blobs, name, bytes, overwrite);
    types[name] = SqlType::kBlob;
}

void SQLite3Row::SetNull(const std::string& name) { types[name] = SqlType::kNull; }

void SQLite3Row::PutText(const std::string& name, const std::string& text, bool overwrite) {
    Store(texts, name, text, overwrite);
}

void SQLite3Row::PutDouble(const std::string& name, double value, bool overwrite) {
    Store(reals, name, value, overwrite);
}

void SQLite3Row::PutInt64(const std::string& name, int64_t value, bool overwrite) {
    Store(ints, name, value, overwrite);
}

void SQLite3Row::PutBlob(const std::string& name, const std::vector<char>& bytes, bool overwrite) {
    Store(blobs, name, bytes, overwrite);
}

std::string SQLite3Row::GetText(const std::string& name) const { return Lookup(texts, name); }
int64_t SQLite3Row::GetInt64(const std::string& name) const { return Lookup(ints, name); }
double SQLite3Row::GetDouble(const std::string& name) const { return Lookup(reals, name); }
std::vector<char> SQLite3Row::GetBlob(const std::string& name) const { return Lookup(blobs, name); }

std::string SQLite3Row::ToJsonString() const { return RenderJson(*this, false); }
std::string SQLite3Row::ToJsonStringForLog() const { return RenderJson(*this, true); }
