#include "plist/KeyedArchive.h"

#include <cstring>
#include <string>

#include "plist/PlistInternal.h"

namespace {

constexpr const char* kClassKey = "$class";

using Kind = Plist::detail::HeldKind;
using Plist::detail::KindOf;

Plist::Array& ObjectTable(Plist::Dictionary& archive) {
    archive["$archiver"] = static_cast<const char*>("NSKeyedArchiver");
    Plist::Array objects;
    objects.reserve(32);  // a metadata archive's objects, without a move of the table
    objects.emplace_back(static_cast<const char*>("$null"));
    archive["$objects"] = std::move(objects);
    archive["$top"] = Plist::Dictionary{{"root", uint64_t{0}}};
    archive["$version"] = int64_t{100000};
    return *boost::any_cast<Plist::Array>(&archive["$objects"]);
}

bool IsObjectDictionary(const boost::any& value) {
    return KindOf(value) == Kind::kDictionary &&
           boost::unsafe_any_cast<Plist::Dictionary>(&value)->count(kClassKey) != 0;
}

// Values an object dictionary keeps in place rather than as a reference.
bool StaysInPlace(Kind kind) { return kind == Kind::kInt64 || kind == Kind::kLongLong || kind == Kind::kData; }

template <typename T>
bool SameValue(const boost::any& a, const boost::any& b) {
    return *boost::unsafe_any_cast<T>(&a) == *boost::unsafe_any_cast<T>(&b);
}

}  // namespace

// The dictionaries are filled by moving their values in: a braced list would
// copy every nested array and dictionary once more.
Plist::Dictionary MakeClassDescription(const char* className) {
    Plist::Array classes;
    classes.reserve(2);
    classes.emplace_back(className);
    classes.emplace_back(static_cast<const char*>("NSObject"));
    Plist::Dictionary description;
    description.emplace("$classes", std::move(classes));
    description.emplace("$classname", className);
    return description;
}

Plist::Dictionary MakeArchivedDictionary(const Plist::Dictionary& content) {
    return MakeArchivedDictionary(Plist::Dictionary(content));
}

Plist::Dictionary MakeArchivedDictionary(Plist::Dictionary&& content) {
    Plist::Array keys;
    Plist::Array objects;
    keys.reserve(content.size());
    objects.reserve(content.size());
    for (auto& entry : content) {
        keys.emplace_back(entry.first);
        objects.push_back(std::move(entry.second));
    }
    Plist::Dictionary archived;
    archived.emplace(kClassKey, MakeClassDescription("NSDictionary"));
    archived.emplace("NS.keys", std::move(keys));
    archived.emplace("NS.objects", std::move(objects));
    return archived;
}

// AreValuesEqual for two values both of `kind`.
static bool AreEqualOfKind(Kind kind, const boost::any& a, const boost::any& b);

bool AreValuesEqual(const boost::any& a, const boost::any& b) {
    const Kind kind = KindOf(a);
    return kind == KindOf(b) && AreEqualOfKind(kind, a, b);
}

static bool AreEqualOfKind(Kind kind, const boost::any& a, const boost::any& b) {
    switch (kind) {
        case Kind::kDictionary: {
            const auto& x = *boost::unsafe_any_cast<Plist::Dictionary>(&a);
            const auto& y = *boost::unsafe_any_cast<Plist::Dictionary>(&b);
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !AreValuesEqual(i->second, j->second)) return false;
            return true;
        }
        case Kind::kArray: {
            const auto& x = *boost::unsafe_any_cast<Plist::Array>(&a);
            const auto& y = *boost::unsafe_any_cast<Plist::Array>(&b);
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!AreValuesEqual(x[i], y[i])) return false;
            return true;
        }
        case Kind::kConstText: {
            const char* x = *boost::unsafe_any_cast<const char*>(&a);
            const char* y = *boost::unsafe_any_cast<const char*>(&b);
            return x == y || (x && y && std::strcmp(x, y) == 0);
        }
        case Kind::kString: return SameValue<std::string>(a, b);
        case Kind::kUtf16: return SameValue<std::u16string>(a, b);
        case Kind::kInt64: return SameValue<int64_t>(a, b);
        case Kind::kLongLong: return SameValue<long long>(a, b);
        case Kind::kLong: return SameValue<long>(a, b);
        case Kind::kInt: return SameValue<int>(a, b);
        case Kind::kShort: return SameValue<short>(a, b);
        case Kind::kFloat: return SameValue<float>(a, b);
        case Kind::kBool: return SameValue<bool>(a, b);
        case Kind::kUid: return SameValue<uint64_t>(a, b);
        case Kind::kDouble: return SameValue<double>(a, b);
        case Kind::kData: return SameValue<Plist::Data>(a, b);
        case Kind::kDate: return SameValue<Plist::Date>(a, b);
        case Kind::kOther: return false;
    }
    return false;
}

KeyedArchive::KeyedArchive() : objects(ObjectTable(archive)) {}

uint64_t KeyedArchive::Archive(boost::any& value) {
    if (IsObjectDictionary(value)) return ArchiveDictionary(*boost::any_cast<Plist::Dictionary>(&value));
    return AddObject(value);
}

uint64_t KeyedArchive::ArchiveDictionary(Plist::Dictionary& object) {
    ArchiveFields(object);
    return AddObject(object);
}

void KeyedArchive::ArchiveFields(Plist::Dictionary& object) {
    // "$class" sorts before every other key, so the class description is
    // archived before the fields.
    for (auto& entry : object) {
        boost::any& value = entry.second;
        const Kind kind = KindOf(value);
        if (kind == Kind::kArray) {
            for (boost::any& element : *boost::unsafe_any_cast<Plist::Array>(&value)) element = Take(element);
        } else if (!StaysInPlace(kind)) {
            value = Take(value);
        }
    }
}

uint64_t KeyedArchive::Take(boost::any& value) {
    // The value is replaced by its UID right after: a new object takes it
    // rather than a copy.
    if (IsObjectDictionary(value)) ArchiveFields(*boost::any_cast<Plist::Dictionary>(&value));
    return AddObject(std::move(value));
}

uint64_t KeyedArchive::AddObject(const boost::any& value) {
    boost::any copy = value;
    return AddObject(std::move(copy));
}

uint64_t KeyedArchive::AddObject(boost::any&& value) {
    // A linear scan: metadata archives hold a few dozen objects, and most of
    // them differ from the new one already in their kind.
    while (kinds_.size() < objects.size()) kinds_.push_back(static_cast<int>(KindOf(objects[kinds_.size()])));
    const int kind = static_cast<int>(KindOf(value));
    for (size_t i = 0; i < objects.size(); ++i)
        if (kinds_[i] == kind && AreEqualOfKind(static_cast<Kind>(kind), objects[i], value)) return i;
    objects.push_back(std::move(value));
    kinds_.push_back(kind);
    return objects.size() - 1;
}

void BuildKeyedArchivePlist(const Plist::Dictionary& content, std::vector<char>& out) {
    BuildKeyedArchivePlist(Plist::Dictionary(content), out);
}

void BuildKeyedArchivePlist(Plist::Dictionary&& content, std::vector<char>& out) {
    KeyedArchive keyed;
    boost::any root = MakeArchivedDictionary(std::move(content));
    const uint64_t index = keyed.Take(root);
    (*boost::any_cast<Plist::Dictionary>(&keyed.archive["$top"]))["root"] = index;
    out.clear();
    Plist::writePlistBinary(out, keyed.archive);
}
