// Numbers for short texts (chat ids, user ids) that a reader looks up once a
// row over millions of rows.
//
// Open addressing over a power-of-two table whose slots hold a short text
// itself, so that a lookup reads one slot: a std::unordered_map reads its
// bucket, the node before the one it wants, that node and the text's own
// memory (each a cache miss once a long walk over a store has pushed them
// out) and divides by its bucket count.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TextKeyIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The number of `key` (0, 1, 2, ... in the order the keys were first
    // inserted), kNone when it has none.
    uint32_t Find(std::string_view key) const {
        if (slots_.empty()) return kNone;
        const uint64_t hash = Hash(key);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.number == kNone) return kNone;
            if (slot.hash == hash && Holds(slot, key)) return slot.number;
        }
    }

    // The number of `key`, the next one when it had none.
    uint32_t Insert(std::string_view key) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const uint64_t hash = Hash(key);
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.number == kNone) break;
            if (slot.hash == hash && Holds(slot, key)) return slot.number;
        }
        Slot& slot = slots_[i];
        slot.hash = hash;
        slot.number = static_cast<uint32_t>(count_++);
        if (key.size() < kLong) {
            slot.length = static_cast<uint8_t>(key.size());
            std::memcpy(slot.text, key.data(), key.size());
        } else {
            slot.length = kLong;
            const uint32_t index = static_cast<uint32_t>(long_texts_.size());
            long_texts_.emplace_back(key);
            std::memcpy(slot.text, &index, sizeof index);
        }
        return slot.number;
    }

    size_t size() const { return count_; }

private:
    // A slot fills a cache line: a text of up to 46 bytes is held in it.
    static constexpr uint8_t kLong = 47;
    struct Slot {
        uint64_t hash = 0;
        uint32_t number = kNone;  // kNone: the slot is free
        uint8_t length = 0;       // of the text held, or kLong: the text is long_texts_[index in `text`]
        char text[kLong - 1];
    };

    static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

    bool Holds(const Slot& slot, std::string_view key) const {
        if (slot.length != kLong) return slot.length == key.size() && std::memcmp(slot.text, key.data(), key.size()) == 0;
        uint32_t index = 0;
        std::memcpy(&index, slot.text, sizeof index);
        return long_texts_[index] == key;
    }

    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number == kNone) continue;
            size_t i = slot.hash & mask_;
            while (slots_[i].number != kNone) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
    std::vector<std::string> long_texts_;
};
