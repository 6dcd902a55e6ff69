/*
 * Carries out the `extract` command: it parses the options, turns down combinations that
 * contradict each other, and builds the rules that choose entries. Control then splits. A run into
 * a folder is handed to `zelk::run`; with `-O` the package is read here and the chosen files'
 * contents go to a byte sink. Usage errors return 2 and failures met here return 1.
 */
#include "tool/zelk_extract_command.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/contents_walk.h"
#include "extract/entry_choice.h"
#include "extract/entry_path.h"
#include "tool/command_options.h"
#include "tool/run.h"
#include "tool/zelk_help.h"

namespace zelk {
namespace {

// These numbers are positions in `kOptions`, so the two lists have to change together: `kJson` is
// 10 because `json` is the eleventh row.
constexpr std::size_t kToStandardOutput = 0;
constexpr std::size_t kExclude = 1;
constexpr std::size_t kStripComponents = 2;
constexpr std::size_t kHelp = 3;
constexpr std::size_t kVersion = 4;
constexpr std::size_t kTimes = 5;
constexpr std::size_t kVerify = 6;
constexpr std::size_t kKeepGoing = 7;
constexpr std::size_t kKeepOldFiles = 8;
constexpr std::size_t kSkipOldFiles = 9;
constexpr std::size_t kJson = 10;
// A zero character stands for no short letter. The first flag is set for the two options that take
// a value.
constexpr std::array<KnownOption, 11> kOptions = {{
    {"to-stdout", 'O', false, true},
    {"exclude", '\0', true, true},
    {"strip-components", '\0', true, false},
    {"help", '\0', false, true},
    {"version", '\0', false, true},
    {"times", '\0', false, true},
    {"verify", '\0', false, true},
    {"keep-going", '\0', false, true},
    {"keep-old-files", 'k', false, true},
    {"skip-old-files", '\0', false, true},
    {"json", '\0', false, true},
}};

// What stands at a file's path before the run: kept with -k or --skip-old-files.
OldFiles oldFilesOf(const ParsedCommandLine& parsed) {
  // `ExtractCommand::run` has already refused both options together, so the order of the tests
  // does not matter.
  if (parsed.given(kKeepOldFiles)) return OldFiles::Keep;
  return parsed.given(kSkipOldFiles) ? OldFiles::Skip : OldFiles::Replace;
}

// A count of names to strip: decimal digits and nothing else. Any count beyond the names a path
// can have leaves every entry out, so a longer number is taken as that many.
std::optional<std::size_t> stripCount(std::string_view text) {
  constexpr std::size_t kMost = kMaxAncestors + 1;
  if (text.empty()) return std::nullopt;
  std::size_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capped at every digit, so `count` does not grow with the length of the number. Leading zeros
    // change nothing: `007` reads as `7` does.
    count = std::min(count * 10 + static_cast<std::size_t>(c - '0'), kMost);
  }
  return count;
}

// A stream that takes the contents, for a run driven in-process.
class StreamBytes final : public platform::ByteSink {
 public:
  explicit StreamBytes(std::ostream& out) : out_(out) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    // The stream's characters are the package's bytes, one for one.
    out_.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Flushing makes a failed write show in this call instead of a later one. The stream's fail
    // state lasts, so later calls return false as well.
    out_.flush();
    return !out_.fail();
  }

 private:
  std::ostream& out_;
};

// Keeps references to the streams and the settings, so these must outlive it. `verify_` is filled
// in by `run` before `writeContentsOf` reads it.
class ExtractCommand {
 public:
  ExtractCommand(std::ostream& out, std::ostream& err, TextShown errShown,
                 const ExtractSettings& settings)
      : out_(out), err_(err), errShown_(errShown), settings_(settings) {}

  int run(std::span<const char* const> args) {
    const ParsedCommandLine parsed = parseCommandOptions(kOptions, args);
    if (!parsed.parsed()) return usage(parsed.usageError);
    // Comes before the operand checks, so help is answered without a package, and it wins over
    // `--version`.
    if (parsed.given(kHelp)) return answer(commandHelp("extract"));
    if (parsed.given(kVersion)) return answer(zelkVersion());
    const bool toStandardOutput = parsed.given(kToStandardOutput);
    // -O writes the contents where the records would go.
    if (toStandardOutput && parsed.given(kJson)) {
      return usage("-O and --json cannot be used together");
    }
    if (parsed.given(kKeepOldFiles) && parsed.given(kSkipOldFiles)) {
      return usage("-k and --skip-old-files cannot be used together");
    }
    const std::vector<std::string>& operands = parsed.operands;
    if (operands.empty()) return usage("extract needs a package");
    if (!toStandardOutput && operands.size() < 2) return usage("extract needs a folder");
    EntryChoiceRules rules;
    if (parsed.given(kStripComponents)) {
      const std::string typed = parsed.valuesOf(kStripComponents).front();
      const std::optional<std::size_t> count = stripCount(typed);
      if (!count) return usage("invalid count '" + typed + "' for --strip-components");
      rules.strip = *count;
    }
    for (const std::string& exclude : parsed.valuesOf(kExclude))
      rules.excludes.emplace_back(exclude);
    // With `-O` there is no folder operand: in `-O pkg a` the member is operand 1, in `pkg out a`
    // it is operand 2.
    const std::size_t firstMember = toStandardOutput ? 1 : 2;
    for (std::size_t i = firstMember; i < operands.size(); ++i) {
      rules.members.emplace_back(operands[i]);
    }
    rules.filesOnly = toStandardOutput;
    verify_ = parsed.given(kVerify);
    if (toStandardOutput) {
      return writeToStandardOutput(operands[0], rules, parsed.given(kKeepGoing));
    }
    // With nothing to choose, the run is zelk_extract's own, down to the last byte.
    const bool everyEntry = parsed.options.empty() && rules.members.empty();
    // The options point to the local `rules`, which lives until `zelk::run` has returned. Any
    // option at all, even `--times` alone, passes the rules on instead of a null pointer.
    const RunOptions options{.errShown = errShown_,
                             .workers = settings_.workers,
                             .walk = settings_.walk,
                             .choice = everyEntry ? nullptr : &rules,
                             .setTimes = parsed.given(kTimes),
                             .verify = verify_,
                             .keepGoing = parsed.given(kKeepGoing),
                             .oldFiles = oldFilesOf(parsed),
                             .json = parsed.given(kJson)};
    const std::array<const char*, 2> runArgs = {operands[0].c_str(), operands[1].c_str()};
    return zelk::run(runArgs, out_, err_, options, settings_.progress);
  }

 private:
  int usage(std::string_view what) {
    err_ << shownLine("zelk: ", what, errShown_) << "Try 'zelk --help'.\n";
    return 2;
  }

  int answer(const std::string& text) {
    out_ << text;
    // The text may sit in a buffer, so the stream state tells the outcome only after the flush.
    out_.flush();
    if (!out_.fail()) return 0;
    err_ << "zelk: standard output could not be written\n";
    return 1;
  }

  int writeToStandardOutput(std::string_view packageArgument, const EntryChoiceRules& rules,
                            bool keepGoing) {
    try {
      return writeContentsOf(packageArgument, rules, keepGoing);
    } catch (const std::bad_alloc&) {
      // Everything the run held is released by now, so the line can be printed.
      err_ << "out of memory\n";
      return 1;
    }
  }

  int writeContentsOf(std::string_view packageArgument, const EntryChoiceRules& rules,
                      bool keepGoing) {
    const PackageRead read = readPackage(packageArgument, err_, errShown_);
    if (!read.entries) return 1;
    std::optional<BlockCheck> check;
    // The check runs only with `--verify`, and a null result means it failed. Without the option
    // `check` stays empty and the walk gets a null pointer.
    if (verify_ &&
        checkPackage(check, packageArgument, *read.loaded.package, err_, errShown_) == nullptr) {
      return 1;
    }
    const EntriesByIndex entriesByIndex = buildEntriesByIndex(*read.entries);
    const ChosenEntries chosen = chooseEntries(*read.entries, entriesByIndex, rules);
    StreamBytes outBytes(out_);
    // A sink from the settings comes first; the stream is the fallback.
    platform::ByteSink* const sink = settings_.contents != nullptr ? settings_.contents : &outBytes;
    WriteProgress written;
    ProgressLine line(settings_.progress, written);
    const auto walk = keepGoing ? &writeContentsKeepingGoing : &writeContents;
    const ExtractResult result = walk(
        chosen.entries(), chosen.entriesByIndex(), *read.loaded.package, *sink, chosen.scope(),
        settings_.progress.terminal != nullptr ? &written : nullptr, check ? &*check : nullptr);
    // Ends the progress line before any failure is printed, so that the two do not mix on a
    // terminal.
    line.end();
    int status = 0;
    // A walk that stops at the first failure leaves it in `failure`; it is wrapped in a list of
    // one so that the loop below serves both ways of walking.
    const std::vector<ExtractFailure> failures =
        keepGoing || !result.failure ? result.failures : std::vector{*result.failure};
    for (const ExtractFailure& failure : failures) {
      // Only a write to standard output fails for want of writing: nothing goes to disk.
      err_ << (failure.kind == FailureKind::CannotWrite ? std::string(kOutputLostLine)
                                                        : failureLine(failure, errShown_));
      status = 1;
    }
    // Called whatever the walk did, so unmatched choices are reported after the failures and make
    // the status 1 even when every write succeeded.
    if (reportUnmatched(chosen, rules, err_, errShown_)) status = 1;
    return status;
  }

  std::ostream& out_;
  std::ostream& err_;
  TextShown errShown_;
  const ExtractSettings& settings_;
  bool verify_ = false;  // --verify
};

}  // namespace

int runExtractCommand(std::span<const char* const> args, std::ostream& out, std::ostream& err,
                      TextShown errShown, const ExtractSettings& settings) {
  return ExtractCommand(out, err, errShown, settings).run(args);
}

}  // namespace zelk
