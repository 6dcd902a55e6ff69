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

std::size_t hashOf(std::uint32_t parent, std::string_view folded) {
  return std::hash<std::string_view>()(folded) ^ (std::size_t{parent} * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

bool twoPlacesFoldAlike(std::span<const Place> places, std::span<const FileEntry> entries) {
  const auto nameOf = [&](std::uint32_t place) -> std::string_view {
    return entries[places[place].namedBy].name;
  };
  // Open addressing over place numbers: a folded name is made again when a slot of the same
  // parent is met, rather than kept, so that the table costs four bytes a slot.
  const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(64, places.size() * 2));
  const std::size_t mask = slotCount - 1;
  std::vector<std::uint32_t> slots(slotCount, kEmptySlot);
  std::string folded;
  std::string heldFolded;
  for (std::uint32_t place = 0; place < places.size(); ++place) {
    folded.clear();
    platform::appendCaseFolded(nameOf(place), folded);
    const std::uint32_t parent = places[place].parent;
    for (std::size_t slot = hashOf(parent, folded) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots[slot];
      if (held == kEmptySlot) {
        slots[slot] = place;
        break;
      }
      if (places[held].parent != parent || nameOf(held) == nameOf(place)) continue;
      heldFolded.clear();
      platform::appendCaseFolded(nameOf(held), heldFolded);
      if (heldFolded == folded) return true;
    }
  }
  return false;
}

}  // namespace zelk
