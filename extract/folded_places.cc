#include "extract/folded_places.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.h"

namespace zelk {
namespace {

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// The places whose names folding changes, found by parent and folded name: open addressing over
// place numbers, four bytes a slot. A held place's folded name is made again when a slot of the
// same parent is met, rather than kept.
class FoldedPlaces {
 public:
  FoldedPlaces(std::span<const Place> places, std::span<const FileEntry> entries, std::size_t count)
      : places_(places),
        entries_(entries),
        slots_(std::bit_ceil(std::max<std::size_t>(64, count * 2)), kEmptySlot) {}

  std::string_view nameOf(std::uint32_t place) const {
    return entries_[places_[place].namedBy].name;
  }

  // True when a place of the same parent, of other bytes, has the same folded name; otherwise
  // `place` is added when asked.
  bool holdsTwin(std::uint32_t place, std::string_view folded, bool add) {
    const std::uint32_t parent = places_[place].parent;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hashOf(parent, folded) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == kEmptySlot) {
        if (add) slots_[slot] = place;
        return false;
      }
      if (places_[held].parent != parent || nameOf(held) == nameOf(place)) continue;
      heldFolded_.clear();
      platform::appendCaseFolded(nameOf(held), heldFolded_);
      if (heldFolded_ == folded) return true;
    }
  }

 private:
  static std::size_t hashOf(std::uint32_t parent, std::string_view folded) {
    return std::hash<std::string_view>()(folded) ^ (std::size_t{parent} * 0x9E3779B97F4A7C15ULL);
  }

  std::span<const Place> places_;
  std::span<const FileEntry> entries_;
  std::vector<std::uint32_t> slots_;
  std::string heldFolded_;
};

}  // namespace

// One of two names that fold alike but differ is changed by folding; the other may be (Data and
// DATA) or may be its folded form already (Data and data). So the names folding changes go into
// a table, and the others are looked up in it as they stand: a package whose names all fold to
// themselves costs one pass of folding.
bool twoPlacesFoldAlike(std::span<const Place> places, std::span<const FileEntry> entries) {
  const auto nameOf = [&](std::uint32_t place) { return entries[places[place].namedBy].name; };
  std::vector<bool> foldsToItself(places.size());
  std::size_t changed = 0;
  std::string folded;
  for (std::uint32_t place = 0; place < places.size(); ++place) {
    folded.clear();
    platform::appendCaseFolded(nameOf(place), folded);
    foldsToItself[place] = folded == nameOf(place);
    if (!foldsToItself[place]) ++changed;
  }
  if (changed == 0) return false;
  FoldedPlaces table(places, entries, changed);
  for (std::uint32_t place = 0; place < places.size(); ++place) {
    if (foldsToItself[place]) continue;
    folded.clear();
    platform::appendCaseFolded(nameOf(place), folded);
    if (table.holdsTwin(place, folded, true)) return true;
  }
  for (std::uint32_t place = 0; place < places.size(); ++place) {
    if (foldsToItself[place] && table.holdsTwin(place, nameOf(place), false)) return true;
  }
  return false;
}

}  // namespace zelk
