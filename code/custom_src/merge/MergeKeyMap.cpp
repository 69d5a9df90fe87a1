#include "custom_src/merge/MergeKeyMap.h"

namespace {
// A vector of this many keys beyond four per row costs more than a hash map.
constexpr int64_t kDenseSlack = 1 << 20;
}  // namespace

void MergeKeyMap::Reserve(int64_t largestKey, int64_t rowCount) {
    dense_ = largestKey >= 0 && largestKey <= 4 * rowCount + kDenseSlack;
    if (dense_)
        dense_keys_.assign(static_cast<size_t>(largestKey) + 1, 0);
    else
        sparse_keys_.reserve(static_cast<size_t>(rowCount));
}

void MergeKeyMap::Set(int32_t from, int32_t to) {
    if (from <= 0) return;
    if (dense_ && static_cast<size_t>(from) < dense_keys_.size()) {
        dense_keys_[static_cast<size_t>(from)] = to;
        return;
    }
    // Also a key beyond the largest one counted at the start: kept apart.
    sparse_keys_[from] = to;
}

int32_t MergeKeyMap::Get(int32_t from) const {
    if (from <= 0) return 0;
    if (dense_ && static_cast<size_t>(from) < dense_keys_.size()) return dense_keys_[static_cast<size_t>(from)];
    const auto found = sparse_keys_.find(from);
    return found == sparse_keys_.end() ? 0 : found->second;
}
