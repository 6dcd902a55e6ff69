// Which file writes a walk in table order may leave out. A path that several file entries share
// ends up holding the last one's contents, so it is written once: at the first entry's turn,
// where a write the disk refuses must show, with the last entry's contents. That is allowed only
// while nothing between the two could tell the difference: no entry at that path or beneath it
// (with file x, folder x, file x the folder entry must meet a file and pass silently), and no
// file written to another place that a disk may take as the same one (disk_places.h).
//
// A table whose chain loops lists one cycle of entries again and again, and writing a cycle of
// entries again leaves exactly what writing it once left: each write replaces a file whole, and a
// folder exists once made. So of such a table only the entries up to the end of its first cycle
// and those of its last one, perhaps in part, are walked; and of the last one only the writes to
// paths that a cycle writes to after the point where the last one ends. Elsewhere the last one
// ends on the write that each cycle before it ended on.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "extract/extraction_plan.h"

namespace zelk {

// Positions [begin, end) of the plan's entries.
struct PositionRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The entries a walk in table order takes, in order: every planned one, or, for a table that
// loops, the first cycle with what comes before it, and then the last cycle.
std::array<PositionRange, 2> positionsWalked(const ExtractionPlan& plan);

// For each planned entry, in plan order: the entry whose contents are written at its turn (its
// own, or a later one's at the same path), or none when it is left out: written already at an
// earlier entry's turn, or in a cycle of the table that is not walked.
std::vector<Position> contentsToWrite(const ExtractionPlan& plan);

// Every entry written at its own turn with its own contents: the walk as the other writers must
// appear to do it, for comparing them.
std::vector<Position> ownContentsOnly(const ExtractionPlan& plan);

}  // namespace zelk
