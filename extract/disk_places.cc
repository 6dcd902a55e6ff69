#include "extract/disk_places.h"

#include <functional>
#include <string>
#include <string_view>

#include "extract/id_index.h"
#include "platform/path_rules.h"

namespace zelk {
namespace {

std::uint64_t hashOf(PlaceId diskParent, std::string_view folded) {
  return mixHash(std::hash<std::string_view>()(folded), diskParent.number());
}

}  // namespace

DiskPlaces::DiskPlaces(const Places& places, std::span<const FileEntry> entries)
    : of_(places.size(), kOutputFolder) {
  const auto nameOf = [&](PlaceId place) { return entries[places[place].namedBy.number()].name; };
  // Sized for every place at once, so that it never grows: growing would fold every name again.
  IdIndex<PlaceId> index(places.size());
  std::string folded;
  std::string heldFolded;
  for (const PlaceId place : places.ids()) {
    const PlaceId parent = of(places[place].parent);
    const std::string_view name = nameOf(place);
    if (platform::namesTheFolderItself(name)) {
      of_[place] = parent;
      anyShared_ = true;
      continue;
    }
    folded.clear();
    platform::appendCaseFolded(name, folded);
    // Names of the same bytes fold alike; others are folded again only when met in a slot.
    const auto sameKey = [&](PlaceId held) {
      if (of(places[held].parent) != parent) return false;
      if (nameOf(held) == name) return true;
      heldFolded.clear();
      platform::appendCaseFolded(nameOf(held), heldFolded);
      return heldFolded == folded;
    };
    const auto heldHash = [&](PlaceId held) {
      heldFolded.clear();
      platform::appendCaseFolded(nameOf(held), heldFolded);
      return hashOf(of(places[held].parent), heldFolded);
    };
    of_[place] = index.findOrAdd(place, hashOf(parent, folded), sameKey, heldHash);
    if (of_[place] != place) anyShared_ = true;
  }
}

}  // namespace zelk
