#include "plist/KeyedArchive.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kClassKey = "$class";

Plist::Array& ObjectTable(Plist::Dictionary& archive) {
    archive["$archiver"] = static_cast<const char*>("NSKeyedArchiver");
    archive["$objects"] = Plist::Array{static_cast<const char*>("$null")};
    archive["$top"] = Plist::Dictionary{{"root", uint64_t{0}}};
    archive["$version"] = int64_t{100000};
    return *boost::any_cast<Plist::Array>(&archive["$objects"]);
}

bool IsObjectDictionary(const boost::any& value) {
    const auto* dict = boost::any_cast<Plist::Dictionary>(&value);
    return dict && dict->count(kClassKey);
}

// Values an object dictionary keeps in place rather than as a reference.
bool StaysInPlace(const boost::any& value) {
    return value.type() == typeid(int64_t) || value.type() == typeid(long long) ||
           value.type() == typeid(Plist::Data);
}

template <typename T>
bool SameValue(const boost::any& a, const boost::any& b) {
    return *boost::any_cast<T>(&a) == *boost::any_cast<T>(&b);
}

}  // namespace

Plist::Dictionary MakeClassDescription(const char* className) {
    return Plist::Dictionary{
        {"$classes", Plist::Array{className, static_cast<const char*>("NSObject")}},
        {"$classname", className},
    };
}

Plist::Dictionary MakeArchivedDictionary(const Plist::Dictionary& content) {
    Plist::Array keys;
    Plist::Array objects;
    keys.reserve(content.size());
    objects.reserve(content.size());
    for (const auto& entry : content) {
        keys.emplace_back(entry.first);
        objects.push_back(entry.second);
    }
    return Plist::Dictionary{
        {kClassKey, MakeClassDescription("NSDictionary")},
        {"NS.keys", std::move(keys)},
        {"NS.objects", std::move(objects)},
    };
}

bool AreValuesEqual(const boost::any& a, const boost::any& b) {
    const std::type_info& type = a.type();
    if (type != b.type()) return false;
    if (type == typeid(Plist::Dictionary)) {
        const auto& x = *boost::any_cast<Plist::Dictionary>(&a);
        const auto& y = *boost::any_cast<Plist::Dictionary>(&b);
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !AreValuesEqual(i->second, j->second)) return false;
        }
        return true;
    }
    if (type == typeid(Plist::Array)) {
        const auto& x = *boost::any_cast<Plist::Array>(&a);
        const auto& y = *boost::any_cast<Plist::Array>(&b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!AreValuesEqual(x[i], y[i])) return false;
        }
        return true;
    }
    if (type == typeid(const char*)) {
        const char* x = boost::any_cast<const char*>(a);
        const char* y = boost::any_cast<const char*>(b);
        return x == y || (x && y && std::strcmp(x, y) == 0);
    }
    if (type == typeid(std::string)) return SameValue<std::string>(a, b);
    if (type == typeid(std::u16string)) return SameValue<std::u16string>(a, b);
    if (type == typeid(int64_t)) return SameValue<int64_t>(a, b);
    if (type == typeid(long long)) return SameValue<long long>(a, b);
    if (type == typeid(int32_t)) return SameValue<int32_t>(a, b);
    if (type == typeid(bool)) return SameValue<bool>(a, b);
    if (type == typeid(uint64_t)) return SameValue<uint64_t>(a, b);
    if (type == typeid(double)) return SameValue<double>(a, b);
    if (type == typeid(Plist::Data)) return SameValue<Plist::Data>(a, b);
    if (type == typeid(Plist::Date)) return SameValue<Plist::Date>(a, b);
    return false;
}

KeyedArchive::KeyedArchive() : objects(ObjectTable(archive)) {}

uint64_t KeyedArchive::Archive(boost::any& value) {
    if (IsObjectDictionary(value)) return ArchiveDictionary(*boost::any_cast<Plist::Dictionary>(&value));
    return AddObject(value);
}

uint64_t KeyedArchive::ArchiveDictionary(Plist::Dictionary& object) {
    // "$class" sorts before every other key, so the class description is
    // archived before the fields.
    for (auto& entry : object) {
        boost::any& value = entry.second;
        if (auto* array = boost::any_cast<Plist::Array>(&value)) {
            for (boost::any& element : *array) element = Archive(element);
        } else if (!StaysInPlace(value)) {
            value = Archive(value);
        }
    }
    return AddObject(object);
}

uint64_t KeyedArchive::AddObject(const boost::any& value) {
    // A linear scan: metadata archives hold a few dozen objects at most.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (AreValuesEqual(objects[i], value)) return i;
    }
    objects.push_back(value);
    return objects.size() - 1;
}

void BuildKeyedArchivePlist(const Plist::Dictionary& content, std::vector<char>& out) {
    KeyedArchive keyed;
    boost::any root = MakeArchivedDictionary(content);
    const uint64_t index = keyed.Archive(root);
    (*boost::any_cast<Plist::Dictionary>(&keyed.archive["$top"]))["root"] = index;
    out.clear();
    Plist::writePlistBinary(out, keyed.archive);
}
