// Which file writes a walk in table order may leave out. A path that several file entries share
// ends up holding the last one's contents, so it is written once: at the first entry's turn,
// where a write the disk refuses must show, with the last entry's contents. That is allowed only
// while nothing between the two could tell the difference: no entry at that path or beneath it
// (with file x, folder x, file x the folder entry must meet a file and pass silently), and no
// file written to another path that may be the same one on the disk (through a folder named
// ".", or names that a disk ignoring case takes as one).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "extract/extraction_plan.h"

namespace zelk {

inline constexpr std::uint32_t kOwnContents = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kLeftOut = kOwnContents - 1;

// For each planned entry: kOwnContents, kLeftOut (written already, at an earlier entry's turn),
// or the position of the entry whose contents it writes.
std::vector<std::uint32_t> contentsToWrite(const ExtractionPlan& plan);

}  // namespace zelk
