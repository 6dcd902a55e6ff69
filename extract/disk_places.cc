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

// Finds each place's disk place in turn, parents before children, by its parent on the disk and
// its folded name.
class DiskPlaceFinder {
 public:
  DiskPlaceFinder(const Places& places, std::span<const FileEntry> entries,
                  IdVector<PlaceId, PlaceId>& of)
      : places_(places), entries_(entries), of_(of) {}

  // True when the disk may take `place` as another place, or as the output folder.
  bool find(PlaceId place) {
    const PlaceId parent = diskPlaceOf(places_[place].parent);
    const std::string_view name = nameOf(place);
    if (platform::namesTheFolderItself(name)) {
      fillTable(place);
      of_[place] = parent;
      return true;
    }
    folded_.clear();
    platform::appendCaseFolded(name, folded_);
    if (!tableFilled_ && folded_ == name) {
      of_[place] = place;
      return false;
    }
    fillTable(place);
    // Names of the same bytes fold alike; others are folded again only when met in a slot.
    const auto sameKey = [&](PlaceId held) {
      if (diskPlaceOf(places_[held].parent) != parent) return false;
      if (nameOf(held) == name) return true;
      heldFolded_.clear();
      platform::appendCaseFolded(nameOf(held), heldFolded_);
      return heldFolded_ == folded_;
    };
    of_[place] = index_.findOrAdd(place, hashOf(parent, folded_), sameKey,
                                  [this](PlaceId held) { return heldHashOf(held); });
    return of_[place] != place;
  }

 private:
  std::string_view nameOf(PlaceId place) const {
    return entries_[places_[place].namedBy.number()].name;
  }
  PlaceId diskPlaceOf(PlaceId place) const {
    return place == kOutputFolder ? kOutputFolder : of_[place];
  }

  // Never called: the table is sized for every place, so that it never grows, since growing
  // would fold every name again.
  std::uint64_t heldHashOf(PlaceId held) {
    heldFolded_.clear();
    platform::appendCaseFolded(nameOf(held), heldFolded_);
    return hashOf(diskPlaceOf(places_[held].parent), heldFolded_);
  }

  // Until a name that folding changes, or a ".", every place is its own on the disk and the
  // table is not needed: two names that fold to themselves fold alike only when they are the
  // same bytes, which the plan has made one place already. So a package whose names all fold to
  // themselves costs one pass of folding. From the first other name on, the places before it go
  // into the table, each its own folded form beneath its own parent.
  void fillTable(PlaceId next) {
    if (tableFilled_) return;
    tableFilled_ = true;
    index_ = IdIndex<PlaceId>(places_.size());
    for (std::size_t number = 0; number < next.number(); ++number) {
      const PlaceId earlier(number);
      index_.findOrAdd(
          earlier, hashOf(places_[earlier].parent, nameOf(earlier)), [](PlaceId) { return false; },
          [this](PlaceId held) { return heldHashOf(held); });
    }
  }

  const Places& places_;
  std::span<const FileEntry> entries_;
  IdVector<PlaceId, PlaceId>& of_;
  IdIndex<PlaceId> index_;
  bool tableFilled_ = false;
  std::string folded_;
  std::string heldFolded_;
};

}  // namespace

DiskPlaces::DiskPlaces(const Places& places, std::span<const FileEntry> entries)
    : of_(places.size(), kOutputFolder) {
  DiskPlaceFinder finder(places, entries, of_);
  for (const PlaceId place : places.ids()) {
    if (finder.find(place)) anyShared_ = true;
  }
}

}  // namespace zelk
