// The whole run of the command line, with its streams passed in so that it can be driven from
// tests in-process.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "extract/entry_choice.h"
#include "extract/extract_walk.h"
#include "extract/shown_text.h"
#include "stfs/file_table.h"
#include "stfs/stfs_package.h"
#include "tool/progress_line.h"

namespace zelk {

struct RunOptions {
  TextShown errShown = TextShown::AsStored;  // how names and paths show on the error stream
  unsigned workers = 1;                      // threads that write files, at least one
  // The walk that extracts: tests compare the run with extractEntriesInTableOrder in its place.
  decltype(&extractEntries) walk = &extractEntries;
  // `zelk extract`'s members, excludes and stripping; none: every entry, as zelk_extract takes.
  const EntryChoiceRules* choice = nullptr;
  // `zelk extract --times`: files and folders get their entries' update times.
  bool setTimes = false;
  // `zelk extract --verify`: the package refused unless its own checks pass, before the title
  // line, and every file's blocks checked as they are written.
  bool verify = false;
  // --keep-going, -k or --skip-old-files, and --json (which needs a choice).
  bool keepGoing = false;
  OldFiles oldFiles = OldFiles::Replace;
  bool json = false;
};

// `args` excludes the program name. Yields the exit status: 0 done (or --help or --version
// answered), 1 failed, 2 usage. A line that `out` could not take fails a run that otherwise
// succeeded, with a line on `err` for it.
// With a terminal in `progress`, a long run shows how far it has come on it.
// With a choice, the title line still counts every entry, and once the walk is over each member
// that names nothing gets its line and fails the run.
int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        const RunOptions& options = {}, const ProgressSettings& progress = {});

// What the parts of the run that `zelk extract -O` shares with it print, in zelk_extract's words.
inline constexpr std::string_view kOutputLostLine = "standard output could not be written\n";

// The package and its file table, read as a run reads them; when either cannot be, its line
// has been printed on `err` and there are no entries.
struct PackageRead {
  LoadOutcome loaded;
  std::optional<EntryList> entries;
};
PackageRead readPackage(std::string_view packageArgument, std::ostream& err, TextShown errShown);
// As readPackage, but the reason a package cannot be read is given back rather than printed.
PackageRead readPackageFor(std::string_view packageArgument, std::string& reason);

// For --verify: the package's header hash, top hash and signature checked. When one fails,
// "<package>: not verified: <what>" has been printed on `err`, in zelk verify's words, and there
// is nothing to check the blocks with.
const BlockCheck* checkPackage(std::optional<BlockCheck>& check, std::string_view packageArgument,
                               const StfsPackage& package, std::ostream& err, TextShown errShown);

// The line that tells why the walk stopped.
std::string failureLine(const ExtractFailure& failure, TextShown shown);

// The line of a place whose time was not set (--times).
std::string timeNotSetLine(const TimeNotSet& notSet, TextShown shown);

// "<member>: not in the package" for each member that names nothing; true when there was one.
bool reportUnmatched(const ChosenEntries& chosen, const EntryChoiceRules& rules, std::ostream& err,
                     TextShown errShown);

}  // namespace zelk
