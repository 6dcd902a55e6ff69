// The walk of `zelk extract -O`: the chosen files' contents, one after another in table order,
// into a byte sink, and nothing else there; no folder is made and nothing written to disk. The
// plan is the one a walk into a folder makes, so an entry it refuses ends the walk at the same
// entry, after the files before it have gone out whole.
#pragma once

#include "extract/block_check.h"
#include "extract/extract_result.h"
#include "extract/extraction_plan.h"
#include "extract/write_progress.h"
#include "platform/byte_sink.h"
#include "stfs/file_table.h"

namespace zelk {

// Every file entry of the scope is written at its turn, each repeat of one too. A file whose
// blocks stop coming (the package cut short during the run) is Damaged; bytes the sink refuses
// are CannotWrite, with no text: the first failure ends the walk, and what reached the sink stays.
// With `progress`, counts what there is to write and what has gone. With `check`, each file's
// blocks go out a buffer-full at a time once every block of it has checked, and a block that
// fails makes the file Damaged there: what went before it was checked.
ExtractResult writeContents(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                            const StfsPackage& package, platform::ByteSink& sink,
                            const PlanScope& scope = {}, WriteProgress* progress = nullptr,
                            const BlockCheck* check = nullptr);

// As writeContents, but past every failure save a sink that refuses bytes: each failure with a
// line of its own is listed in ExtractResult::failures, in table order. An entry beneath a folder
// whose name failed fails with it, and a repeat of a file that failed fails again, without one.
ExtractResult writeContentsKeepingGoing(const EntryList& entries,
                                        const EntriesByIndex& entriesByIndex,
                                        const StfsPackage& package, platform::ByteSink& sink,
                                        const PlanScope& scope = {},
                                        WriteProgress* progress = nullptr,
                                        const BlockCheck* check = nullptr);

}  // namespace zelk
