/*
 * Follows UIDs through the flat object array to turn one call record into column values and a
 * participant list. Each reference is checked before use, and the record and its date are resolved
 * before any output is touched, so a false return leaves row and participants as they were. Other
 * fields and damaged participants do not reject the record.
 */
#include "custom_src/whatsapp/android/AnCallArchive.h"

#include <cstdint>
#include <memory>

#include "common/ByteUtils.h"
#include "common/Guid.h"
#include "plist/CPListArray.h"
#include "plist/CPListDictionary.h"

namespace AnCallArchive {
namespace {

// The dictionary object a UID names, or null.
std::unique_ptr<CPListDictionary> ObjectAt(const CPListArray& objects, uint32_t uid) {
    // The array index is signed: a UID of 2147483648 would turn negative in the cast below.
    if (uid > static_cast<uint32_t>(INT32_MAX)) return nullptr;
    return std::unique_ptr<CPListDictionary>(objects.GetDictionary(static_cast<int32_t>(uid)));
}

// Whole seconds, truncated toward zero; an odd value gives 0 rather than
// an undefined conversion.
int64_t SecondsToInt64(double seconds) {
    // NaN fails both comparisons, so the negated test catches it together with infinities and
    // values outside the int64_t range.
    if (!(seconds > -9.0e18 && seconds < 9.0e18)) return 0;
    return static_cast<int64_t>(seconds);
}

}  // namespace

bool ReadCallRecord(const CPListArray& objects, const CPListArray& calls, int32_t index, SQLite3Row& row,
                    std::vector<std::pair<std::string, int32_t>>& participants) {
    uint32_t uid = 0;
    if (!calls.GetUID(index, uid)) return false;
    auto record = ObjectAt(objects, uid);
    if (!record) return false;

    // A record without a date cannot be placed in the history.
    uint32_t dateUid = 0;
    double appleTime = 0;
    // The date takes two hops: the record holds a UID, and the dictionary it names holds the
    // number under NS.time.
    if (!record->GetUID("date", dateUid)) return false;
    auto date = ObjectAt(objects, dateUid);
    if (!date || !date->GetDouble("NS.time", appleTime)) return false;

    double duration = 0;
    bool incoming = false;
    int32_t medium = 0, outcome = 0;
    int64_t txBytes = 0;
    // The results of these reads are ignored on purpose of tolerance: a record lacking one of
    // these fields is still accepted.
    record->GetDouble("duration", duration);
    record->GetBool("incoming", incoming);
    record->GetInt("medium", medium);
    record->GetInt("outcome", outcome);
    record->GetInt64("txBytes", txBytes);

    uint32_t listUid = 0;
    if (record->GetUID("participants", listUid)) {
        auto list = ObjectAt(objects, listUid);
        std::unique_ptr<CPListArray> members(list ? list->GetArray("NS.objects") : nullptr);
        const int32_t count = members ? members->GetCount() : 0;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t memberUid = 0, jidUid = 0;
            // An unreadable member is skipped alone, so the output can hold fewer pairs than the
            // list has entries. Pairs are appended without clearing what the caller passed in.
            if (!members->GetUID(i, memberUid)) continue;
            auto member = ObjectAt(objects, memberUid);
            std::string jid;
            if (!member || !member->GetUID("jid", jidUid) || jidUid > static_cast<uint32_t>(INT32_MAX) ||
                !objects.GetString(static_cast<int32_t>(jidUid), jid))
                continue;
            int32_t memberOutcome = 0;
            member->GetInt("outcome", memberOutcome);
            participants.emplace_back(jid, memberOutcome);
        }
    }

    row.PutInt64("from_me", incoming ? 0 : 1);
    row.PutText("call_id", "call:" + GuidToString(NewGuidBytes()));
    // NS.time counts seconds from the start of 2001 UTC, hence the conversion to Unix
    // milliseconds.
    row.PutInt64("timestamp", AppleTimeToUnixMs(appleTime));
    row.PutInt64("video_call", medium);
    row.PutInt64("duration", SecondsToInt64(duration));
    row.PutInt64("call_result", outcome);
    row.PutInt64("bytes_transferred", txBytes);
    return true;
}

}  // namespace AnCallArchive
