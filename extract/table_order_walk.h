// The one-by-one walk: entry after entry in table order on one thread, each directory entry's
// folder made and each file written at its turn. It is how a package whose paths collide is
// written (the disk then decides what each write meets), and the reference that the parallel
// walk must match in tree, line and status.
#pragma once

#include "extract/block_check.h"
#include "extract/extraction_plan.h"
#include "extract/walk_steps.h"
#include "extract/write_progress.h"
#include "platform/output_tree.h"
#include "stfs/stfs_package.h"

namespace zelk {

// With `writeOnce`, a path that several file entries share is written once where nothing in
// between could tell, and of a table that loops only the first cycle and the last are walked
// (single_writes.h); without, every file entry is written, even where a later one at the same
// path makes the write vanish. With `times`, each file written gets its entry's time; with
// `check`, the writer checks the blocks it writes.
WalkEnd writeInTableOrder(const ExtractionPlan& plan, const StfsPackage& package,
                          platform::OutputTree& tree, WriteProgress* progress, bool writeOnce,
                          ExtractedTimes* times = nullptr, const BlockCheck* check = nullptr);

}  // namespace zelk
