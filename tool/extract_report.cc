/*
 * Turns the result of an extraction into what the user or a script reads, and into the exit
 * status. One path prints failure lines and a summary; the other writes JSON records, walking
 * outcomes, failures and unset times together in a single pass. That pass needs entries and
 * outcomes to match by position, and both side lists to be in ascending entry order. Both paths
 * count success through extractedCount, so their totals agree.
 */
#include "tool/extract_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "extract/entry_path.h"
#include "tool/json_lines.h"
#include "tool/output_lines.h"
#include "tool/run.h"

namespace zelk {
namespace {

// A skipped file counts as a success: a run that skips every file can still end with status 0.
bool isExtracted(EntryState state) {
  return state == EntryState::Written || state == EntryState::FolderMade ||
         state == EntryState::Skipped;
}

std::string_view refusalText(FailureKind kind) {
  // There is no default label, so a compiler can warn when a new kind lacks its text. CannotWrite
  // leaves the switch for the return below it.
  switch (kind) {
    case FailureKind::UnsafeName:
      return "unsafe-name";
    case FailureKind::IllFormedName:
      return "ill-formed-name";
    case FailureKind::Damaged:
      return "damaged";
    case FailureKind::Exists:
      return "exists";
    case FailureKind::CannotWrite:
      break;
  }
  return "cant-write";
}

std::string_view outcomeText(const EntryOutcome& outcome) {
  switch (outcome.state) {
    case EntryState::Written:
      return "written";
    case EntryState::FolderMade:
      return "folder";
    case EntryState::Skipped:
      return "skipped";
    case EntryState::Refused:
      // `refusal` is read in this state alone.
      return refusalText(outcome.refusal);
    case EntryState::NotReached:
      break;
  }
  return "not-reached";
}

// The path as `zelk list --json` gives it: every stored name joined by '/', a folder's with '/'
// after it.
std::string listedPath(const FileEntry& entry, const EntriesByIndex& entriesByIndex) {
  // The names are joined in chain order, so file `a` in folder `d` gives `d/a`, and the folder
  // itself gives `d/`.
  const EntryNameChain chain = entryNameChain(entry, entriesByIndex);
  std::string path;
  for (std::size_t i = 0; i < chain.length; ++i) {
    if (i > 0) path.push_back('/');
    path.append(chain.entries[i]->name);
  }
  if (entry.isDirectory) path.push_back('/');
  return path;
}

// The line without its newline, the text as stored: JSON escapes what a terminal would act on.
std::string withoutNewline(std::string line) {
  // The empty check comes first because back() on an empty string is undefined. At most one
  // newline is removed.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

std::size_t extractedCount(const ExtractResult& result) {
  return static_cast<std::size_t>(
      std::count_if(result.outcomes.begin(), result.outcomes.end(),
                    [](const EntryOutcome& outcome) { return isExtracted(outcome.state); }));
}

int reportKeptGoing(const ExtractResult& result, std::string_view outputFolderArgument,
                    std::ostream& out, std::ostream& err, TextShown errShown) {
  // The failure lines are gathered and written to `err` in one go, before the summary goes to
  // `out`.
  std::string lines;
  for (const ExtractFailure& failure : result.failures) lines += failureLine(failure, errShown);
  err << lines;
  const std::size_t extracted = extractedCount(result);
  out << "Extracted " << extracted << " of " << result.outcomes.size() << " entries to "
      << shownLine("", outputFolderArgument, TextShown::AsStored);
  // With two entries written and one refused, the summary says 2 of 3 and the status is 1. An
  // empty result without failures compares 0 with 0 and yields 0.
  return extracted == result.outcomes.size() && result.failures.empty() ? 0 : 1;
}

int reportJson(const ExtractResult& result, const EntryList& entries,
               const EntriesByIndex& entriesByIndex, const ChosenEntries* chosen,
               const EntryChoiceRules* rules, std::ostream& out) {
  OutputLines lines(out);
  // A walk that stops at its first failure lists it alone.
  const std::vector<ExtractFailure> failures =
      result.failures.empty() && result.failure ? std::vector{*result.failure} : result.failures;
  // This cursor moves only when its failure belongs to the current position. A failure out of
  // order, or a second one for the same entry, would hold it there and keep later failures out of
  // the records.
  auto failure = failures.begin();
  // Each in the record of the entry that set it last, as a failure's line is in the record of
  // the entry that failed.
  auto timeNotSet = result.timesNotSet.begin();
  for (std::size_t position = 0; position < result.outcomes.size(); ++position) {
    const FileEntry& entry = entries[position];
    const EntryOutcome& outcome = result.outcomes[position];
    JsonObject record;
    record.string("path", listedPath(entry, entriesByIndex))
        .string("kind", entry.isDirectory ? "folder" : "file")
        .unsignedNumber("size", entry.size)
        .string("outcome", outcomeText(outcome));
    // Only a failure with a line of its own has one: not a repeat, nor an entry beneath a folder
    // that failed.
    if (failure != failures.end() && failure->entry == position) {
      record.string("line", withoutNewline(failureLine(*failure, TextShown::AsStored)));
      ++failure;
    }
    // Independent of the failure above, so one record can carry both `line` and `time_line`.
    if (timeNotSet != result.timesNotSet.end() && timeNotSet->entry == position) {
      record.string("time_line", withoutNewline(timeNotSetLine(*timeNotSet, TextShown::AsStored)));
      ++timeNotSet;
    }
    record.appendLine(lines.text());
    lines.lineDone();
  }
  // `rules` is dereferenced only when a member is unmatched, so it may be null without a choice
  // but must come with `chosen` otherwise.
  const bool unmatched = chosen != nullptr && !chosen->unmatched().empty();
  if (unmatched) {
    for (const std::size_t member : chosen->unmatched()) {
      JsonObject()
          .string("member", rules->members[member].typed())
          .string("error", "not in the package")
          .appendLine(lines.text());
    }
  }
  const std::size_t extracted = extractedCount(result);
  // Stricter than the count: two of two entries written but one time not set still yields 1, and
  // so does an unmatched member.
  const int status = extracted == result.outcomes.size() && failures.empty() &&
                             result.timesNotSet.empty() && !unmatched
                         ? 0
                         : 1;
  JsonObject()
      .unsignedNumber("extracted", extracted)
      .unsignedNumber("entries", result.outcomes.size())
      .unsignedNumber("status", static_cast<unsigned>(status))
      .appendLine(lines.text());
  // Must stay after the last append, since the member and run records are added without lineDone.
  lines.flush();
  return status;
}

void reportJsonUnread(std::string_view packageArgument, std::string_view reason,
                      std::ostream& out) {
  std::string line;
  JsonObject().string("package", packageArgument).string("error", reason).appendLine(line);
  out << line;
}

}  // namespace zelk
