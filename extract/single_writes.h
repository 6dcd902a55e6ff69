// Which file writes a walk in table order may leave out. A path that several file entries share
// ends up holding the last one's contents, so it is written once: at the first entry's turn,
// where a write the disk refuses must show, with the last entry's contents. That is allowed only
// while nothing between the two could tell the difference: no entry at that path or beneath it
// (with file x, folder x, file x the folder entry must meet a file and pass silently), and no
// file written to another place that a disk may take as the same one (disk_places.h).
#pragma once

#include <vector>

#include "extract/extraction_plan.h"

namespace zelk {

// For each planned entry, in plan order: the entry whose contents are written at its turn (its
// own, or a later one's at the same path), or none when it is left out, written already at an
// earlier entry's turn.
std::vector<Position> contentsToWrite(const ExtractionPlan& plan);

// Every entry written at its own turn with its own contents: the walk as the other writers must
// appear to do it, for comparing them.
std::vector<Position> ownContentsOnly(const ExtractionPlan& plan);

}  // namespace zelk
