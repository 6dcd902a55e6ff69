// What `zelk extract` tells of a run that goes on past failures (--keep-going), and its records
// for scripts (--json): one JSON Lines object for each chosen entry, then one for the run.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "extract/entry_choice.h"
#include "extract/extract_result.h"
#include "extract/shown_text.h"
#include "stfs/file_table.h"

namespace zelk {

// The entries written, folders made and files skipped: those counted as extracted.
std::size_t extractedCount(const ExtractResult& result);

// Each failure's line on `err` in table order, then `Extracted N of M entries to <folder>` on
// `out`. Yields the status: 1 when an entry was not extracted.
int reportKeptGoing(const ExtractResult& result, std::string_view outputFolderArgument,
                    std::ostream& out, std::ostream& err, TextShown errShown);

// The run's records on `out`, its outcomes listed; `unmatched` the members that name nothing
// (none without a choice). Yields the status.
int reportJson(const ExtractResult& result, const EntryList& entries,
               const EntriesByIndex& entriesByIndex, const ChosenEntries* chosen,
               const EntryChoiceRules* rules, std::ostream& out);

// `{"package","error"}` for a package that cannot be read, as `zelk list --json` gives it.
void reportJsonUnread(std::string_view packageArgument, std::string_view reason, std::ostream& out);

}  // namespace zelk
