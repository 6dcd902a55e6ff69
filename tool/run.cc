/*
 * Carries one command from its arguments to an exit status. The package and its file table are
 * read first, then verified if asked, and the entries, all or a chosen part, go to the walk, whose
 * result becomes lines and a status. A JSON run takes its own path, with records on standard
 * output in place of those lines. The verification state is owned by the function that read the
 * package and lent to the walk as a pointer, so it must outlive the walk. Standard output is
 * flushed and tested last, once nothing more will be written to it.
 */
#include "tool/run.h"

#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "extract/extract_walk.h"
#include "extract/shown_text.h"
#include "platform/path_rules.h"
#include "stfs/file_table.h"
#include "tool/extract_report.h"
#include "tool/help_and_version.h"
#include "tool/zelk_packages.h"
#include "tool/zelk_verify.h"

namespace zelk {
namespace {

constexpr std::string_view kUsageLine = "usage: zelk_extract <package file> <output folder>\n";

void printTitleLine(std::ostream& out, std::uint32_t titleId, std::size_t entryCount) {
  std::array<char, 64> line;
  // The ID is padded to eight hex digits. Even a 20-digit count makes a line of 45 characters, so
  // the buffer cannot cut it short.
  const int length = std::snprintf(line.data(), line.size(), "Title %08X, %zu entries\n",
                                   static_cast<unsigned>(titleId), entryCount);
  out.write(line.data(), length);
  out.flush();  // seen before a long extraction starts
}

// "<argument>: <reason>", the argument shown as names are.
std::string reasonLine(std::string_view argument, std::string_view reason, TextShown shown) {
  std::string line;
  appendShown(line, argument, shown);
  line.append(": ").append(reason).push_back('\n');
  return line;
}

// The walk, with the progress line drawn while it writes when there is a terminal for it, and
// gone again before the walk's one line.
int extractWithProgress(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                        const PlanScope& scope, const StfsPackage& package,
                        std::string_view outputFolderPath, std::string_view outputFolderArgument,
                        std::ostream& out, std::ostream& err, const RunOptions& options,
                        const ProgressSettings& progress, const BlockCheck* check) {
  // Declared before the line, which keeps a reference to it: locals are destroyed in reverse
  // order, so the counts outlive the line that reads them.
  WriteProgress written;
  ProgressLine line(progress, written);
  const ExtractOptions walk{.workers = options.workers,
                            .progress = progress.terminal != nullptr ? &written : nullptr,
                            .listOutcomes = options.keepGoing,
                            .scope = scope,
                            .setTimes = options.setTimes,
                            .check = check,
                            .keepGoing = options.keepGoing,
                            .oldFiles = options.oldFiles};
  const ExtractResult result =
      options.walk(entries, entriesByIndex, package, outputFolderPath, walk);
  // Has to come before anything is printed below, or the drawing thread could write its status
  // line in among the messages on the same terminal.
  line.end();
  int status = 0;
  // With keep-going, the report covers the outcomes and supplies the status, so `result.failure`
  // is not printed here as well.
  if (options.keepGoing) {
    status = reportKeptGoing(result, outputFolderArgument, out, err, options.errShown);
  } else if (result.failure) {
    err << failureLine(*result.failure, options.errShown);
    status = 1;
  }
  // What was written stands, but the run failed: the closing line says that everything did not.
  for (const TimeNotSet& notSet : result.timesNotSet) {
    err << timeNotSetLine(notSet, options.errShown);
  }
  // The report's status knows nothing of the loop above, so a time that could not be set turns
  // even a 0 into 1.
  if (options.keepGoing) return result.timesNotSet.empty() ? status : 1;
  if (result.failure || !result.timesNotSet.empty()) return 1;
  out << shownLine("Extracted to ", outputFolderArgument, TextShown::AsStored);
  return 0;
}

// With --json: records on standard output, and nothing on standard error.
int runForJson(std::string_view packageArgument, std::string_view outputFolderArgument,
               std::ostream& out, const RunOptions& options) {
  // Filled by the read below when it fails; it then goes into a JSON record instead of onto
  // standard error.
  std::string reason;
  const PackageRead read = readPackageFor(packageArgument, reason);
  if (!read.entries) {
    reportJsonUnread(packageArgument, reason, out);
    return 1;
  }
  const auto outputFolderPath = platform::toPathText(outputFolderArgument);
  if (!outputFolderPath) {
    reportJsonUnread(outputFolderArgument, "ill-formed UTF-8 argument", out);
    return 1;
  }
  const EntriesByIndex entriesByIndex = buildEntriesByIndex(*read.entries);
  const ChosenEntries chosen = chooseEntries(*read.entries, entriesByIndex, *options.choice);
  std::optional<BlockCheck> check;
  if (options.verify) {
    // Made before the walk, so a package that fails its own checks is refused with no file
    // written. It stays in this frame because the walk is given a pointer to it.
    check.emplace(*read.loaded.package);
    if (!check->passed()) {
      reportJsonUnread(packageArgument, "not verified: " + failedChecks(check->head()), out);
      return 1;
    }
  }
  // Outcomes are listed whether or not the run keeps going, since the report is built from them.
  // No progress counter is passed, as this path draws no line.
  const ExtractOptions walk{.workers = options.workers,
                            .listOutcomes = true,
                            .scope = chosen.scope(),
                            .setTimes = options.setTimes,
                            .check = check ? &*check : nullptr,
                            .keepGoing = options.keepGoing,
                            .oldFiles = options.oldFiles};
  const ExtractResult result = options.walk(chosen.entries(), chosen.entriesByIndex(),
                                            *read.loaded.package, *outputFolderPath, walk);
  return reportJson(result, chosen.entries(), chosen.entriesByIndex(), &chosen, options.choice,
                    out);
}

int runPackage(std::string_view packageArgument, std::string_view outputFolderArgument,
               std::ostream& out, std::ostream& err, const RunOptions& options,
               const ProgressSettings& progress) {
  // The JSON path dereferences the choice without testing it, so this condition is what keeps a
  // null pointer out. With `json` set but no choice, the run prints ordinary lines.
  if (options.json && options.choice != nullptr) {
    return runForJson(packageArgument, outputFolderArgument, out, options);
  }
  const TextShown errShown = options.errShown;
  const PackageRead read = readPackage(packageArgument, err, errShown);
  if (!read.entries) return 1;
  const StfsPackage& package = *read.loaded.package;
  const EntryList& entries = *read.entries;
  std::optional<BlockCheck> check;
  // Comes before the title line, so a refused package leaves standard output empty.
  if (options.verify && checkPackage(check, packageArgument, package, err, errShown) == nullptr) {
    return 1;
  }
  const BlockCheck* const checked = check ? &*check : nullptr;
  // Counts the whole file table, before any choice narrows it. An ill-formed output folder is
  // found only afterwards, so that failure follows a title line.
  printTitleLine(out, package.header().titleId, entries.size());
  const EntriesByIndex entriesByIndex = buildEntriesByIndex(entries);
  const auto outputFolderPath = platform::toPathText(outputFolderArgument);
  if (!outputFolderPath) {
    err << shownLine("ill-formed UTF-8 argument: ", outputFolderArgument, errShown);
    return 1;
  }
  // Without a choice the table and its index are used as they are, with an empty scope.
  if (options.choice == nullptr) {
    return extractWithProgress(entries, entriesByIndex, {}, package, *outputFolderPath,
                               outputFolderArgument, out, err, options, progress, checked);
  }
  const ChosenEntries chosen = chooseEntries(entries, entriesByIndex, *options.choice);
  int status = extractWithProgress(chosen.entries(), chosen.entriesByIndex(), chosen.scope(),
                                   package, *outputFolderPath, outputFolderArgument, out, err,
                                   options, progress, checked);
  // Can only raise the status: a member that names nothing fails the run even when all the chosen
  // entries were written, and an earlier failure is not cleared.
  if (reportUnmatched(chosen, *options.choice, err, errShown)) status = 1;
  return status;
}

}  // namespace

PackageRead readPackageFor(std::string_view packageArgument, std::string& reason) {
  const auto packagePath = platform::toPathText(packageArgument);
  if (!packagePath) {
    reason = "ill-formed UTF-8 argument";
    return {};
  }
  // From here on the load outcome is returned even on failure, so that `readPackage` can tell a
  // file that did not open from one that was rejected.
  PackageRead read{loadPackage(platform::toFileSystemPath(*packagePath)), std::nullopt};
  if (read.loaded.status == LoadStatus::NotOpened) {
    reason = kReasonCannotOpen;
    return read;
  }
  if (read.loaded.status == LoadStatus::Rejected) {
    reason = read.loaded.reason;
    return read;
  }
  // The package is dereferenced only after both failing statuses have returned. A bad table leaves
  // `entries` empty, which is the one test callers need for any failure.
  read.entries = readFileTable(*read.loaded.package);
  if (!read.entries) reason = kReasonBadFileTable;
  return read;
}

PackageRead readPackage(std::string_view packageArgument, std::ostream& err, TextShown errShown) {
  // The conversion is repeated in `readPackageFor`, but testing it here gives this case its own
  // wording, with the argument after the message rather than before it.
  const auto packagePath = platform::toPathText(packageArgument);
  if (!packagePath) {
    err << shownLine("ill-formed UTF-8 argument: ", packageArgument, errShown);
    return {};
  }
  std::string reason;
  PackageRead read = readPackageFor(packageArgument, reason);
  if (read.loaded.status == LoadStatus::NotOpened) {
    err << shownLine("can't open ", packageArgument, errShown);
  } else if (!read.entries) {
    err << reasonLine(packageArgument, reason, errShown);
  }
  return read;
}

const BlockCheck* checkPackage(std::optional<BlockCheck>& check, std::string_view packageArgument,
                               const StfsPackage& package, std::ostream& err, TextShown errShown) {
  // The check is built in the caller's optional, and the pointer returned points into it, so it is
  // valid only while the caller keeps that optional alive and unchanged.
  check.emplace(package);
  if (check->passed()) return &*check;
  err << reasonLine(packageArgument, "not verified: " + failedChecks(check->head()), errShown);
  // Must follow the message, which reads the failed checks from it. The caller is left with an
  // empty optional to match the null result.
  check.reset();
  return nullptr;
}

// The line that tells why the walk stopped.
std::string failureLine(const ExtractFailure& failure, TextShown shown) {
  switch (failure.kind) {
    case FailureKind::UnsafeName:
      return shownLine("unsafe entry name in package: ", failure.text, shown);
    case FailureKind::IllFormedName:
      return shownLine("ill-formed UTF-8 entry name in package: ", failure.text, shown);
    case FailureKind::Damaged:
      return shownLine("damaged package: ", failure.text, shown);
    case FailureKind::Exists:
      return shownLine("exists: ", failure.text, shown);
    case FailureKind::CannotWrite:
      break;
  }
  // Reached by `CannotWrite`, which breaks out of the switch instead of returning there.
  return shownLine("can't write ", failure.text, shown);
}

std::string timeNotSetLine(const TimeNotSet& notSet, TextShown shown) {
  return shownLine("can't set time: ", notSet.path, shown);
}

bool reportUnmatched(const ChosenEntries& chosen, const EntryChoiceRules& rules, std::ostream& err,
                     TextShown errShown) {
  // Each value is an index into `rules.members`, so `rules` must be the same set that `chosen` was
  // made from.
  for (const std::size_t member : chosen.unmatched()) {
    std::string line;
    appendShown(line, rules.members[member].typed(), errShown);
    err << line << ": not in the package\n";
  }
  return !chosen.unmatched().empty();
}

int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        const RunOptions& options, const ProgressSettings& progress) {
  // Asked before the arguments are counted, because `--help` alone is one argument and would
  // otherwise get the usage line and status 2.
  if (const std::optional<int> status = answerHelpOrVersion(args, out)) return *status;
  if (args.size() != 2) {
    err << kUsageLine;
    return 2;
  }
  int status = 1;
  // Running out of memory is the one exception turned into a line and a status here; others pass
  // through to the caller.
  try {
    status = runPackage(args[0], args[1], out, err, options, progress);
  } catch (const std::bad_alloc&) {
    // Everything the run held is released by now, so the line can be printed.
    err << "out of memory\n";
    status = 1;
  }
  // A write to standard output that the system refused (a full disk, a closed stream, a pipe
  // whose reader has gone) leaves the stream failed for good; the flush here leaves nothing of it
  // to a later flush that no one would watch. Lines were lost, so the run did not succeed, and
  // if nothing else went wrong the one line on standard error says so.
  out.flush();
  if (out.fail()) {
    if (status == 0) err << kOutputLostLine;
    status = 1;
  }
  return status;
}

}  // namespace zelk
