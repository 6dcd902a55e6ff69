// What an extraction did, as a value: the walk prints nothing, and whoever drives it turns this
// into lines, a listing or a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

enum class ExtractStatus : std::uint8_t {
  Extracted,  // every entry handled
  Failed,     // an entry was refused: `failure` says which
};

// Why an entry could not be extracted.
enum class FailureKind : std::uint8_t {
  UnsafeName,     // a name of its path (its own or an ancestor's) could lead outside the folder
  IllFormedName,  // a name of its path is not well-formed UTF-8
  Damaged,        // its blocks lie outside the package, or stopped coming during the run
  CannotWrite,    // its file could not be created or not be written whole
  Exists,         // something stood at its file's path before the run, and is kept (-k)
};

struct ExtractFailure {
  FailureKind kind = FailureKind::CannotWrite;
  std::size_t entry = 0;  // its position in the entry list
  // What the line about it names: for CannotWrite the entry output path; otherwise the stored
  // name that failed (an ancestor's, when the ancestor's name was refused). As stored, so it may
  // hold a zero byte, where a line shows the text ending.
  std::string text;
  bool operator==(const ExtractFailure&) const = default;
};

// What becomes of an object that stood at a file's path before the run.
enum class OldFiles : std::uint8_t {
  Replace,  // replaced, as zelk_extract does
  Keep,     // kept, and the entry fails: `exists: <path>` (-k)
  Skip,     // kept, and the entry counts as extracted (--skip-old-files)
};

enum class EntryState : std::uint8_t {
  NotReached,  // the walk ended before it
  Written,     // a file entry: its path holds what writing the entries one by one leaves there
  FolderMade,  // a directory entry: handled (something other than a folder there is passed over)
  Refused,     // the entry that ended the walk, or with --keep-going one that failed
  Skipped,     // a file entry whose path held something before the run, left as it was
};

struct EntryOutcome {
  EntryState state = EntryState::NotReached;
  FailureKind refusal = FailureKind::CannotWrite;  // when Refused
  bool operator==(const EntryOutcome&) const = default;
};

// What reached the file system: files written whole, and every byte written.
struct WriteCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  WriteCounts& operator+=(const WriteCounts& more) {
    files += more.files;
    bytes += more.bytes;
    return *this;
  }
  bool operator==(const WriteCounts&) const = default;
};

// A place whose time could not be set (--times), for its "can't set time" line.
struct TimeNotSet {
  std::size_t entry = 0;  // the entry that set it last, by its position in the entry list
  std::string path;       // its entry output path
  bool operator==(const TimeNotSet&) const = default;
};

struct ExtractResult {
  ExtractStatus status = ExtractStatus::Extracted;
  // Set when Failed: the first entry in table order that failed, whatever finished first.
  std::optional<ExtractFailure> failure;
  WriteCounts written;
  // For a caller that asks: one per entry of the list, in table order, as writing them one by one
  // gives (files of a few entries after a refused write may exist all the same, written while it
  // failed).
  std::vector<EntryOutcome> outcomes;
  // With --times: the places whose time could not be set, in table order; each is a failure.
  std::vector<TimeNotSet> timesNotSet;
  // From the walk that judges as it goes (judging_walk.h) and from -O --keep-going: every failure
  // that has a line of its own, in table order, the first being `failure`. Empty from the others.
  std::vector<ExtractFailure> failures;
  bool operator==(const ExtractResult&) const = default;
};

}  // namespace zelk
