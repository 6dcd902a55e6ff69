// The parallel walk, for a package whose paths do not collide: each path's file written once,
// with its last entry's contents, by a pool of writers that take a folder's files at a time and
// make each folder when the first file beneath it is about to be written; then the folders of
// directory entries. The failure it reports is the first in table order, whatever finished first,
// and once a write has failed no later file is begun (but one that a writer out of handles left,
// its folders perhaps made, is finished). It starts no more writers than the process has handles
// for.
#pragma once

#include "extract/block_check.h"
#include "extract/extraction_plan.h"
#include "extract/walk_steps.h"
#include "extract/write_progress.h"
#include "platform/output_tree.h"
#include "stfs/stfs_package.h"

namespace zelk {

// `workers`: the most writing threads, at least one is used. With old files kept, each file is
// created only where nothing stands yet; what stands there is a failure at the place's first
// entry (Keep), or leaves the place's entries skipped (Skip). With `times`, each file written gets
// its entry's time; with `check`, each writer checks the blocks it writes.
WalkEnd writeInParallel(const ExtractionPlan& plan, const StfsPackage& package,
                        platform::OutputTree& tree, unsigned workers, WriteProgress* progress,
                        OldFiles oldFiles = OldFiles::Replace, ExtractedTimes* times = nullptr,
                        const BlockCheck* check = nullptr);

}  // namespace zelk
