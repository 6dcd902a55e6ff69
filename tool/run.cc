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
#include "tool/help_and_version.h"

namespace zelk {
namespace {

constexpr std::string_view kUsageLine = "usage: zelk_extract <package file> <output folder>\n";
constexpr std::string_view kOutputLostLine = "standard output could not be written\n";

void printTitleLine(std::ostream& out, std::uint32_t titleId, std::size_t entryCount) {
  std::array<char, 64> line;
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

// The line that tells why the walk stopped.
std::string failureLine(const ExtractFailure& failure, TextShown shown) {
  switch (failure.kind) {
    case FailureKind::UnsafeName:
      return shownLine("unsafe entry name in package: ", failure.text, shown);
    case FailureKind::IllFormedName:
      return shownLine("ill-formed UTF-8 entry name in package: ", failure.text, shown);
    case FailureKind::Damaged:
      return shownLine("damaged package: ", failure.text, shown);
    case FailureKind::CannotWrite:
      break;
  }
  return shownLine("can't write ", failure.text, shown);
}

// The walk, with the progress line drawn while it writes when there is a terminal for it, and
// gone again before the walk's one line.
int extractWithProgress(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                        const StfsPackage& package, std::string_view outputFolderPath,
                        std::string_view outputFolderArgument, std::ostream& out, std::ostream& err,
                        const RunOptions& options, const ProgressSettings& progress) {
  WriteProgress written;
  ProgressLine line(progress, written);
  const ExtractOptions walk{.workers = options.workers,
                            .progress = progress.terminal != nullptr ? &written : nullptr};
  const ExtractResult result =
      options.walk(entries, entriesByIndex, package, outputFolderPath, walk);
  line.end();
  if (result.failure) {
    err << failureLine(*result.failure, options.errShown);
    return 1;
  }
  out << shownLine("Extracted to ", outputFolderArgument, TextShown::AsStored);
  return 0;
}

int runPackage(std::string_view packageArgument, std::string_view outputFolderArgument,
               std::ostream& out, std::ostream& err, const RunOptions& options,
               const ProgressSettings& progress) {
  const TextShown errShown = options.errShown;
  const auto packagePath = platform::toPathText(packageArgument);
  if (!packagePath) {
    err << shownLine("ill-formed UTF-8 argument: ", packageArgument, errShown);
    return 1;
  }
  const LoadOutcome loaded = loadPackage(platform::toFileSystemPath(*packagePath));
  if (loaded.status == LoadStatus::NotOpened) {
    err << shownLine("can't open ", packageArgument, errShown);
    return 1;
  }
  if (loaded.status == LoadStatus::Rejected) {
    err << reasonLine(packageArgument, loaded.reason, errShown);
    return 1;
  }
  const StfsPackage& package = *loaded.package;
  const auto entries = readFileTable(package);
  if (!entries) {
    err << reasonLine(packageArgument, "bad file table", errShown);
    return 1;
  }
  printTitleLine(out, package.header().titleId, entries->size());
  const EntriesByIndex entriesByIndex = buildEntriesByIndex(*entries);
  const auto outputFolderPath = platform::toPathText(outputFolderArgument);
  if (!outputFolderPath) {
    err << shownLine("ill-formed UTF-8 argument: ", outputFolderArgument, errShown);
    return 1;
  }
  return extractWithProgress(*entries, entriesByIndex, package, *outputFolderPath,
                             outputFolderArgument, out, err, options, progress);
}

}  // namespace

int run(std::span<const char* const> args, std::ostream& out, std::ostream& err,
        const RunOptions& options, const ProgressSettings& progress) {
  if (const std::optional<int> status = answerHelpOrVersion(args, out)) return *status;
  if (args.size() != 2) {
    err << kUsageLine;
    return 2;
  }
  int status = 1;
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
