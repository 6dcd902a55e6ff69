// Places as a disk may see them. The plan keeps places apart by the bytes of their names, but a
// disk may take two of them as one: a folder named "." is the folder it stands in, and two names
// in one folder equal but for case are one name on a disk that ignores case (Windows, FAT and
// exFAT disks, case-folding ext4 folders, SMB shares). The Windows rules add no more: the names
// Windows would store otherwise than as written, and so take as another's, are refused before
// they become places (platform/path_rules.h). Whether the order of writing can show, and which
// writes a walk in table order may leave out, both follow from this one answer.
#pragma once

#include <span>

#include "extract/places.h"
#include "stfs/file_table.h"

namespace zelk {

class DiskPlaces {
 public:
  DiskPlaces() = default;
  // Of every place, parents before children, as the plan makes them: every name is folded once
  // and found by its parent on the disk and its folded form.
  DiskPlaces(const Places& places, std::span<const FileEntry> entries);

  // The place a disk may take `place` as: the first place of the plan that may be the same on
  // the disk, which is `place` itself when no earlier one may; the output folder for a "." at the
  // top and for the output folder itself.
  PlaceId of(PlaceId place) const { return place == kOutputFolder ? kOutputFolder : of_[place]; }

  // The disk place that a disk place stands in: the output folder at the top.
  PlaceId parentOf(PlaceId diskPlace, const Places& places) const {
    return of(places[diskPlace].parent);
  }

  // True when a disk may take some place of the plan as another, or as the output folder.
  bool anyShared() const { return anyShared_; }

 private:
  IdVector<PlaceId, PlaceId> of_;
  bool anyShared_ = false;
};

}  // namespace zelk
