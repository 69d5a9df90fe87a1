// The order of a chat's messages in the app's store: by time, then by the
// source's own sort key, then by source row. ZSORT numbers the messages 1, 2, ...
// in this order, the chat's counter stands one past the largest, and its last
// message is the newest. Both Android-to-iOS converters number by it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct MessageSortKey {
    int64_t time;    // source time, Unix ms
    int64_t sortId;  // the source's own sort key (0 where it has none)
    int64_t pk;      // ZWAMESSAGE key, ascending in source row order
};

inline bool ComesBefore(const MessageSortKey& a, const MessageSortKey& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.sortId != b.sortId) return a.sortId < b.sortId;
    return a.pk < b.pk;
}

// Puts the keys of one chat in that order; false when they were in it already.
inline bool SortMessageKeys(std::vector<MessageSortKey>& keys) {
    if (std::is_sorted(keys.begin(), keys.end(), ComesBefore)) return false;
    std::stable_sort(keys.begin(), keys.end(), ComesBefore);
    return true;
}
