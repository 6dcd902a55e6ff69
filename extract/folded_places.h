// Places whose names differ only in case. A file system that ignores case (Windows, FAT and exFAT,
// case-folding ext4 folders, SMB shares) takes two such names in one folder as one, so what the
// package leaves there depends on the order of writing.
#pragma once

#include <span>

#include "extract/extraction_plan.h"
#include "stfs/file_table.h"

namespace zelk {

// True when two places in one parent place have names of different bytes that are equal under
// case folding (platform/path_rules.h). Places further down need no test of their own: two paths
// equal but for case first differ in two such names beneath one place. Every name is folded;
// those that folding changes fill a table of two to four slots each, and each of the others is
// one look-up in it.
bool twoPlacesFoldAlike(std::span<const Place> places, std::span<const FileEntry> entries);

}  // namespace zelk
