// One table row as named values, the unit in which stores are read and written.
//
// Five independent maps keyed by column name (iteration in ascending byte order
// of the names). The setters write a value map and `types`; SetNull writes
// `types` only; the Put forms write a value map only. The INSERT builder and
// BindRow go by `types` alone, the getters by the value maps alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Type codes recorded in SQLite3Row::types, equal to SQLite's storage classes.
namespace SqlType {
constexpr int32_t kInteger = 1;
constexpr int32_t kFloat = 2;
constexpr int32_t kText = 3;
constexpr int32_t kBlob = 4;
constexpr int32_t kNull = 5;
}  // namespace SqlType

class SQLite3Row {
public:
    std::map<std::string, std::string> texts;
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> reals;
    std::map<std::string, std::vector<char>> blobs;
    std::map<std::string, int32_t> types;

    // Store the value (an existing one only when `overwrite`) and record the
    // type, whatever `overwrite` says.
    void SetText(const std::string& name, const std::string& text, bool overwrite = true);
    void SetInt64(const std::string& name, int64_t value, bool overwrite = true);
    void SetInt(const std::string& name, int32_t value, bool overwrite = true);
    void SetDouble(const std::string& name, double value, bool overwrite = true);
    void SetBlob(const std::string& name, const std::vector<char>& bytes, bool overwrite = true);
    // Records type 5 only; other maps keep what they hold.
    void SetNull(const std::string& name);

    // Value only, no type: such a row answers the getters but cannot be bound.
    void PutText(const std::string& name, const std::string& text, bool overwrite = true);
    void PutDouble(const std::string& name, double value, bool overwrite = true);
    void PutInt64(const std::string& name, int64_t value, bool overwrite = true);
    void PutBlob(const std::string& name, const std::vector<char>& bytes, bool overwrite = true);

    // The value of that kind, or the empty/zero value; no conversion between kinds.
    std::string GetText(const std::string& name) const;
    int64_t GetInt64(const std::string& name) const;
    double GetDouble(const std::string& name) const;
    std::vector<char> GetBlob(const std::string& name) const;

    // The values as one JSON object (texts, then integers, reals, blobs as
    // lower-case hex; a name in several maps keeps the last); "null" for a row
    // without values. Three-space indentation, members in key order.
    std::string ToJsonString() const;
    // The same, but each blob shown only by its length ("<N bytes>"): rows carry
    // media keys, which must not reach a log.
    std::string ToJsonStringForLog() const;
};
