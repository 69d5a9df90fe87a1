// Keys of one store's rows translated into keys of another. Core Data keys are
// dense from 1, so they index a plain vector (4 bytes a key); a store whose
// largest key lies far beyond its row count uses a hash map instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class MergeKeyMap {
public:
    // Prepares for keys up to `largestKey` among `rowCount` rows.
    void Reserve(int64_t largestKey, int64_t rowCount);
    void Set(int32_t from, int32_t to);
    // The key `from` translates to; 0 when it has none.
    int32_t Get(int32_t from) const;

private:
    bool dense_ = true;
    std::vector<int32_t> dense_keys_;
    std::unordered_map<int32_t, int32_t> sparse_keys_;
};
