#include "plist/KeyedArchive.h"

#include <algorithm>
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

// ---- DictionaryArchive ----

namespace {

// The objects of the archive's own frame, by the numbering of the binary
// writer: the root dictionary and its four keys, "NSKeyedArchiver", then the
// object table; "$top" with its key and UID and "$version" come after it.
constexpr uint64_t kFrameBefore = 7;
constexpr uint64_t kFrameAfter = 4;

}  // namespace

DictionaryArchive::DictionaryArchive() {
    pool_.reserve(512);
    entries_.reserve(16);
    objects_.reserve(32);
    uids_.reserve(64);
    members_.reserve(32);
    references_.reserve(64);
    open_.push_back(0);
}

DictionaryArchive::Span DictionaryArchive::Keep(const void* data, size_t size) {
    Span span{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(size)};
    pool_.append(static_cast<const char*>(data), size);
    return span;
}

uint64_t DictionaryArchive::Order(std::string_view key) {
    uint64_t order = 0;
    for (size_t i = 0; i < sizeof order; ++i)
        order = order << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    return order;
}

void DictionaryArchive::Add(std::string_view key, Kind kind, const void* data, size_t size) {
    const Span keySpan = Keep(key.data(), key.size());
    entries_.push_back({open_.back(), kind, keySpan, Keep(data, size), Order(key)});
}

void DictionaryArchive::Text(std::string_view key, std::string_view value) {
    Add(key, kText, value.data(), value.size());
}

void DictionaryArchive::ConstText(std::string_view key, std::string_view value) {
    Add(key, kConstText, value.data(), value.size());
}

void DictionaryArchive::Utf16(std::string_view key, const std::u16string& value) {
    Add(key, kUtf16, value.data(), value.size() * sizeof(char16_t));
}

void DictionaryArchive::Bool(std::string_view key, bool value) {
    const char byte = value ? 1 : 0;
    Add(key, kBool, &byte, 1);
}

void DictionaryArchive::Int32(std::string_view key, int32_t value) {
    const int64_t wide = value;
    Add(key, kInt32, &wide, sizeof wide);
}

void DictionaryArchive::Int64(std::string_view key, int64_t value) { Add(key, kInt64, &value, sizeof value); }

void DictionaryArchive::Open(std::string_view key) {
    const uint32_t dictionary = dictionaries_++;
    const Span keySpan = Keep(key.data(), key.size());
    entries_.push_back({open_.back(), kDictionary, keySpan, Span{dictionary, 0}, Order(key)});
    open_.push_back(dictionary);
}

void DictionaryArchive::Close() {
    if (open_.size() > 1) open_.pop_back();
}

uint64_t DictionaryArchive::Head(Span value) const {
    // The first bytes of a value, to tell most unequal values apart without
    // comparing them whole.
    uint64_t head = 0;
    std::memcpy(&head, pool_.data() + value.at, std::min<size_t>(value.size, sizeof head));
    return head;
}

size_t DictionaryArchive::Bucket(Kind kind, uint32_t size, uint64_t head) {
    return static_cast<size_t>(((head ^ (uint64_t{size} << 8 | kind)) * 0x9E3779B97F4A7C15ULL) >> 58);
}

uint64_t DictionaryArchive::Append(Kind kind, Span value, uint64_t head, size_t bucket) {
    objects_.push_back({kind, value, head});
    next_.push_back(0);
    const uint32_t number = static_cast<uint32_t>(objects_.size());
    if (tails_[bucket] != 0)
        next_[tails_[bucket] - 1] = number;
    else
        heads_[bucket] = number;
    tails_[bucket] = number;
    return number - 1;
}

uint64_t DictionaryArchive::AddObject(Kind kind, Span value) {
    // As KeyedArchive::AddObject: the first equal object of the same kind is
    // shared. A dictionary is equal to another with the same references.
    // Objects that may be equal (same kind, size and first bytes) share a
    // bucket, in the order they were added.
    const uint64_t head = kind == kDictionary || kind == kClass ? 0 : Head(value);
    const size_t bucket = Bucket(kind, value.size, head);
    for (uint32_t i = heads_[bucket]; i != 0; i = next_[i - 1]) {
        const Object& object = objects_[i - 1];
        if (object.kind != kind || object.value.size != value.size || object.head != head) continue;
        if (kind == kClass) return i - 1;
        if (kind == kDictionary) {
            if (std::equal(uids_.begin() + object.value.at, uids_.begin() + object.value.at + 1 + 2 * value.size,
                           uids_.begin() + value.at))
                return i - 1;
        } else if (value.size <= sizeof head || Bytes(object.value) == Bytes(value)) {
            return i - 1;
        }
    }
    return Append(kind, value, head, bucket);
}

uint64_t DictionaryArchive::ArchiveDictionary(uint32_t dictionary) {
    // The order of KeyedArchive: the class description, every key, then
    // every value (a nested dictionary depth first), then the dictionary.
    // The members and references of the dictionaries being archived lie
    // one after the other in `members_` and `references_`: a nested one
    // uses the space after its parent's and gives it back.
    const uint64_t description = AddObject(kClass, Span{});
    const size_t first = members_.size();
    for (uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].dictionary == dictionary) members_.push_back(i);
    const size_t count = members_.size() - first;
    // By key bytes, as the value tree's map orders them: most keys differ in
    // their first eight bytes, read as one big-endian number.
    auto before = [this](uint32_t a, uint32_t b) {
        const Entry& x = entries_[a];
        const Entry& y = entries_[b];
        return x.order != y.order ? x.order < y.order : Bytes(x.key) < Bytes(y.key);
    };
    std::sort(members_.begin() + first, members_.end(), before);
    for (size_t i = first + 1; i < members_.size(); ++i)
        if (!before(members_[i - 1], members_[i]))
            throw Plist::Error("Plist Error: key " + std::string(Bytes(entries_[members_[i]].key)) + " given twice");
    const size_t base = references_.size();
    references_.push_back(description);
    for (size_t i = 0; i < count; ++i) references_.push_back(AddObject(kText, entries_[members_[first + i]].key));
    for (size_t i = 0; i < count; ++i) {
        const Entry& entry = entries_[members_[first + i]];
        const uint64_t reference =
            entry.kind == kDictionary ? ArchiveDictionary(entry.value.at) : AddObject(entry.kind, entry.value);
        references_.push_back(reference);
    }
    const Span span{static_cast<uint32_t>(uids_.size()), static_cast<uint32_t>(count)};
    uids_.insert(uids_.end(), references_.begin() + base, references_.end());
    members_.resize(first);
    references_.resize(base);
    return AddObject(kDictionary, span);
}

void DictionaryArchive::Clear() {
    pool_.clear();
    entries_.clear();
    open_.assign(1, 0);
    dictionaries_ = 1;
}

bool DictionaryArchive::SameLayout(uint64_t root) const {
    const Layout& layout = layout_;
    if (!layout.valid || layout.root != root || layout.shape.size() != objects_.size() || layout.uids != uids_)
        return false;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (layout.shape[i] != Shape(objects_[i])) return false;
    return true;
}

void DictionaryArchive::RememberLayout(uint64_t root, const unsigned char* image, uint64_t size) {
    Layout& layout = layout_;
    layout.root = root;
    layout.shape.clear();
    for (const Object& object : objects_) layout.shape.push_back(Shape(object));
    layout.uids = uids_;
    layout.image.assign(image, image + size);
    layout.offsets = offsets_;
    layout.tablePosition = size;
    layout.valid = true;
}

void DictionaryArchive::Write(std::vector<char>& out) {
    if (open_.size() != 1) throw Plist::Error("Plist Error: a dictionary of the archive is left open");
    objects_.clear();
    uids_.clear();
    members_.clear();
    references_.clear();
    const Span null = Keep("$null", 5);
    next_.clear();
    heads_.fill(0);
    tails_.fill(0);
    Append(kConstText, null, Head(null), Bucket(kConstText, null.size, Head(null)));
    const uint64_t root = ArchiveDictionary(0);

    // The same bytes as writePlistBinary of KeyedArchive's tree: objects
    // numbered depth first, a dictionary's keys before its values. They go
    // through a pointer into room reserved for the most they can take, as a
    // metadata archive is written for many messages.
    auto count = [](const Object& object) -> uint64_t {
        if (object.kind == kClass) return 7;  // dictionary, 2 keys, array of 2 texts, text
        if (object.kind == kDictionary) return 7 + 2 * uint64_t{object.value.size};
        return 1;
    };
    uint64_t table = 1;
    size_t room = 256;  // the frame and the class descriptions' texts
    for (const Object& object : objects_) {
        table += count(object);
        // Marker, count and payload; UTF-8 text may take two bytes a byte as UTF-16.
        room += 24 + 2 * size_t{object.value.size};
        if (object.kind == kClass) room += 96;
        if (object.kind == kDictionary) room += 2 * 9 * (1 + size_t{object.value.size});
    }
    const uint64_t total = kFrameBefore - 1 + table + kFrameAfter;
    room += static_cast<size_t>(total) * 20 + 32;  // the references to each object, its offset, the trailer
    const size_t refSize = std::min<size_t>(4, Plist::detail::BytesFor(total - 1));
    std::vector<uint64_t>& offsets = offsets_;
    offsets.assign(static_cast<size_t>(total), 0);
    std::vector<unsigned char>& bytes = bytes_;
    if (bytes.size() < room) bytes.resize(room);  // never shrunk: no zeros written again for the next archive
    unsigned char* const begin = bytes.data();
    unsigned char* put = begin;
    using Plist::detail::PutBigEndian;
    using Plist::detail::PutHeader;
    using Plist::detail::PutInteger;
    using Plist::detail::PutUid;
    uint64_t number = 0;
    auto start = [&]() { offsets[static_cast<size_t>(number++)] = static_cast<uint64_t>(put - begin); };
    auto reference = [&](uint64_t n) { PutBigEndian(put, n, refSize); };
    std::vector<unsigned char>& scratch = scratch_;
    auto text = [&](std::string_view value) {
        start();
        bool ascii = true;
        for (unsigned char c : value) ascii = ascii && c < 0x80;
        if (ascii) {
            PutHeader(put, 0x50, value.size());
            if (!value.empty()) std::memcpy(put, value.data(), value.size());
            put += value.size();
            return;
        }
        scratch.clear();
        Plist::detail::PutText(scratch, value);
        std::memcpy(put, scratch.data(), scratch.size());
        put += scratch.size();
    };
    // The archive's own texts, ASCII all.
    auto asciiText = [&](const char* value) {
        start();
        const size_t size = std::strlen(value);
        PutHeader(put, 0x50, size);
        std::memcpy(put, value, size);
        put += size;
    };
    auto dictionaryHead = [&](std::initializer_list<const char*> keys, std::initializer_list<uint64_t> values) {
        const uint64_t self = number;
        start();
        PutHeader(put, 0xD0, keys.size());
        for (size_t i = 0; i < keys.size(); ++i) reference(self + 1 + i);
        for (uint64_t value : values) reference(self + value);
        for (const char* key : keys) asciiText(key);
    };
    auto uidArray = [&](const uint64_t* uids, size_t size) {
        const uint64_t self = number;
        start();
        PutHeader(put, 0xA0, size);
        for (size_t i = 0; i < size; ++i) reference(self + 1 + i);
        for (size_t i = 0; i < size; ++i) {
            start();
            PutUid(put, uids[i]);
        }
    };

    // A value of its own: the bytes that differ from one archive to the next.
    auto plain = [&](const Object& object) {
        switch (object.kind) {
            case kText:
            case kConstText:
                text(Bytes(object.value));
                break;
            case kUtf16: {
                const size_t units = object.value.size / sizeof(char16_t);
                start();
                if (units == 0) {
                    *put++ = 0x50;
                    break;
                }
                PutHeader(put, 0x60, units);
                for (size_t i = 0; i < units; ++i) {
                    char16_t unit;
                    std::memcpy(&unit, pool_.data() + object.value.at + i * sizeof unit, sizeof unit);
                    PutBigEndian(put, unit, 2);
                }
                break;
            }
            case kBool:
                start();
                Plist::detail::PutBool(put, pool_[object.value.at] != 0);
                break;
            case kInt32:
            case kInt64: {
                int64_t value;
                std::memcpy(&value, pool_.data() + object.value.at, sizeof value);
                start();
                PutInteger(put, static_cast<uint64_t>(value));
                break;
            }
            default:
                break;
        }
    };

    Layout& layout = layout_;
    if (SameLayout(root)) {
        // The objects of the last archive but for the plain values' bytes (a
        // picture's after a picture's): its other bytes are copied, runs of
        // them at a time, and only the plain values written.
        const unsigned char* image = layout.image.data();
        const std::vector<uint64_t>& old = layout.offsets;
        uint64_t from = 0;  // where the run of copied objects starts in the last archive
        uint64_t next = 0;  // the first object of the run
        auto copyUpTo = [&](uint64_t end, uint64_t endNumber) {
            const uint64_t at = static_cast<uint64_t>(put - begin);
            std::memcpy(put, image + from, static_cast<size_t>(end - from));
            put += end - from;
            for (; next < endNumber; ++next)
                offsets[static_cast<size_t>(next)] = old[static_cast<size_t>(next)] - from + at;
        };
        for (const auto& value : layout.plain) {
            copyUpTo(old[static_cast<size_t>(value.first)], value.first);
            number = value.first;
            plain(objects_[value.second]);
            next = number;
            from = next < total ? old[static_cast<size_t>(next)] : layout.tablePosition;
        }
        copyUpTo(layout.tablePosition, total);
        number = total;
    } else {
        layout.valid = false;
        layout.plain.clear();
        std::memcpy(put, "bplist00", 8);
        put += 8;
        dictionaryHead({"$archiver", "$objects", "$top", "$version"}, {5, 6, 6 + table, 9 + table});
        asciiText("NSKeyedArchiver");
        start();
        PutHeader(put, 0xA0, objects_.size());
        for (uint64_t element = number, i = 0; i < objects_.size(); element += count(objects_[i]), ++i)
            reference(element);
        for (const Object& object : objects_) {
            switch (object.kind) {
                case kText:
                case kConstText:
                case kUtf16:
                case kBool:
                case kInt32:
                case kInt64:
                    layout.plain.emplace_back(number, static_cast<uint32_t>(&object - objects_.data()));
                    plain(object);
                    break;
                case kClass: {
                    dictionaryHead({"$classes", "$classname"}, {3, 6});
                    const uint64_t self = number;
                    start();
                    PutHeader(put, 0xA0, 2);
                    reference(self + 1);
                    reference(self + 2);
                    asciiText("NSDictionary");
                    asciiText("NSObject");
                    asciiText("NSDictionary");
                    break;
                }
                case kDictionary: {
                    const uint64_t size = object.value.size;
                    dictionaryHead({"$class", "NS.keys", "NS.objects"}, {4, 5, 6 + size});
                    const uint64_t* uids = uids_.data() + object.value.at;
                    start();
                    PutUid(put, uids[0]);
                    uidArray(uids + 1, size);
                    uidArray(uids + 1 + size, size);
                    break;
                }
            }
        }
        dictionaryHead({"root"}, {2});
        start();
        PutUid(put, root);
        start();
        PutInteger(put, 100000);
        RememberLayout(root, begin, static_cast<uint64_t>(put - begin));
    }
    put = Plist::detail::PutOffsetTableAndTrailer(put, static_cast<uint64_t>(put - begin), offsets, refSize);
    out.resize(static_cast<size_t>(put - begin));
    std::memcpy(out.data(), begin, out.size());
}
