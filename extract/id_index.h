// Ids found by a key that lives elsewhere: a place by its parent and its name, an entry by its
// fields, a place by its parent on the disk and its folded name. Open addressing over the ids
// themselves, four bytes a slot and at most half the slots taken, since a node of
// std::unordered_map would cost more than the place or entry it finds. The caller hashes keys and
// says when two are the same.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk {

// Mixes one more field into a hash. The multiplier is 2^64 divided by the golden ratio, rounded
// down: it is odd, so multiplying by it loses no bit, and it spreads each bit of its input over
// the high bits without a pattern that keys counting up in steps (parent places 0, 1, 2, ...)
// could line up with, as in Knuth's multiplicative hashing. The shift then folds those high bits
// into the low ones, which pick the slot.
constexpr std::uint64_t mixHash(std::uint64_t hash, std::uint64_t field) {
  constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ULL;
  hash = (hash ^ field) * kGoldenRatio;
  return hash ^ (hash >> 29);
}

template <typename IdType>
class IdIndex {
 public:
  // With room for `expected` ids before the slots first grow.
  explicit IdIndex(std::size_t expected = 0) {
    if (expected != 0) slots_.assign(slotsFor(expected), IdType::none());
  }

  // The id held whose key `sameKey(held)` finds equal to the one sought, whose hash is `hash`; or
  // else `id`, held from now on. `hashOf(held)` hashes a held id's key again when the slots grow.
  template <typename SameKey, typename HashOf>
  IdType findOrAdd(IdType id, std::uint64_t hash, const SameKey& sameKey, const HashOf& hashOf) {
    if ((count_ + 1) * 2 > slots_.size()) grow(hashOf);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const IdType held = slots_[slot];
      if (held.isNone()) {
        slots_[slot] = id;
        ++count_;
        return id;
      }
      if (sameKey(held)) return held;
    }
  }

 private:
  static std::size_t slotsFor(std::size_t count) {
    return std::bit_ceil(std::max<std::size_t>(64, count * 2));
  }

  // The ids go into the new slots in the order of their numbers, not of their old slots, so that
  // the keys they stand for are read in the order they lie in memory: read at random, a table of
  // a few hundred thousand places would wait on memory for most of the time it takes to grow.
  template <typename HashOf>
  void grow(const HashOf& hashOf) {
    std::size_t bound = 0;
    for (const IdType held : slots_) {
      if (!held.isNone()) bound = std::max(bound, held.number() + 1);
    }
    std::vector<bool> isHeld(bound, false);
    for (const IdType held : slots_) {
      if (!held.isNone()) isHeld[held.number()] = true;
    }
    slots_.assign(slotsFor(std::max<std::size_t>(slots_.size(), 32)), IdType::none());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t number = 0; number < bound; ++number) {
      if (!isHeld[number]) continue;
      std::size_t slot = static_cast<std::size_t>(hashOf(IdType(number))) & mask;
      while (!slots_[slot].isNone()) slot = (slot + 1) & mask;
      slots_[slot] = IdType(number);
    }
  }

  std::vector<IdType> slots_;
  std::size_t count_ = 0;
};

}  // namespace zelk
