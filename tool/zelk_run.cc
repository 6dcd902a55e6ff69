/*
 * Runs one zelk command line from its arguments to an exit status. runZelk sends extract to its
 * own runner and everything else through Run, which picks the command, parses its options against
 * that command's table and starts it with the streams and display settings. Run's methods return
 * the status instead of exiting, so runZelk can catch exhausted memory and check standard output
 * last, after the command has written its lines. That order matters, since a lost write turns a
 * success into a failure.
 */
#include "tool/zelk_run.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>

#include "platform/cpu_count.h"
#include "platform/path_rules.h"
#include "tool/command_options.h"
#include "tool/zelk_help.h"
#include "tool/zelk_info.h"
#include "tool/zelk_list.h"
#include "tool/zelk_verify.h"

namespace zelk {
namespace {

constexpr std::string_view kOutputLostLine = "zelk: standard output could not be written\n";

// Each command's options, by their place in its table.
constexpr std::size_t kListLong = 0;
constexpr std::size_t kListJson = 1;
constexpr std::size_t kListRecursive = 2;
constexpr std::size_t kListHelp = 3;
constexpr std::size_t kListVersion = 4;
// The constants above index this table, so the two must change together:
// parsed.given(kListRecursive) asks about entry 2, which is recursive. The last two fields say
// whether the option needs a value and whether it may be repeated, which is why -ll is accepted.
constexpr std::array<KnownOption, 5> kListOptions = {{
    {"long", 'l', false, true},
    {"json", '\0', false, true},
    {"recursive", 'r', false, true},
    {"help", '\0', false, true},
    {"version", '\0', false, true},
}};

constexpr std::size_t kInfoJson = 0;
constexpr std::size_t kInfoRecursive = 1;
constexpr std::size_t kInfoThumbnails = 2;
constexpr std::size_t kInfoHelp = 3;
constexpr std::size_t kInfoVersion = 4;
constexpr std::array<KnownOption, 5> kInfoOptions = {{
    {"json", '\0', false, true},
    {"recursive", 'r', false, true},
    {"thumbnails", '\0', true, false},
    {"help", '\0', false, true},
    {"version", '\0', false, true},
}};

constexpr std::size_t kVerifyJson = 0;
constexpr std::size_t kVerifyQuiet = 1;
constexpr std::size_t kVerifyRecursive = 2;
constexpr std::size_t kVerifyHelp = 3;
constexpr std::size_t kVerifyVersion = 4;
constexpr std::array<KnownOption, 5> kVerifyOptions = {{
    {"json", '\0', false, true},
    {"quiet", 'q', false, true},
    {"recursive", 'r', false, true},
    {"help", '\0', false, true},
    {"version", '\0', false, true},
}};
// One thread a processor hashes blocks; beyond eight, reading them is what waits.
constexpr unsigned kMostVerifyWorkers = 8;

constexpr std::size_t kTopHelp = 0;
constexpr std::size_t kTopVersion = 1;
constexpr std::array<KnownOption, 2> kTopOptions = {{
    {"help", '\0', false, true},
    {"version", '\0', false, true},
}};

// Holds references to the streams and options given to runZelk, so it must not outlive that call.
class Run {
 public:
  Run(std::ostream& out, std::ostream& err, const ZelkOptions& options)
      : out_(out), err_(err), options_(options) {}

  int usage(std::string_view what) {
    err_ << shownLine("zelk: ", what, options_.errShown) << "Try 'zelk --help'.\n";
    return 2;
  }

  int answer(const std::string& text) {
    out_ << text;
    return 0;
  }

  // args still begins with the option itself here. Operands are ignored, so --help list gives the
  // general help, and --help wins when both options are given.
  int top(std::span<const char* const> args) {
    const ParsedCommandLine parsed = parseCommandOptions(kTopOptions, args);
    if (!parsed.parsed()) return usage(parsed.usageError);
    if (parsed.given(kTopHelp)) return answer(zelkHelp());
    if (parsed.given(kTopVersion)) return answer(zelkVersion());
    return usage("missing command");
  }

  // Help and version are answered before operands are checked, so they need no package, but after
  // parsing, so an unknown option beside --help is still a usage error.
  int list(std::span<const char* const> args) {
    const ParsedCommandLine parsed = parseCommandOptions(kListOptions, args);
    if (!parsed.parsed()) return usage(parsed.usageError);
    if (parsed.given(kListHelp)) return answer(commandHelp("list"));
    if (parsed.given(kListVersion)) return answer(zelkVersion());
    if (parsed.operands.empty()) return usage("list needs a package");
    const ListOptions options{parsed.given(kListLong), parsed.given(kListJson),
                              parsed.given(kListRecursive), options_.outShown, options_.errShown};
    return runList(parsed.operands, options, out_, err_);
  }

  int info(std::span<const char* const> args) {
    const ParsedCommandLine parsed = parseCommandOptions(kInfoOptions, args);
    if (!parsed.parsed()) return usage(parsed.usageError);
    if (parsed.given(kInfoHelp)) return answer(commandHelp("info"));
    if (parsed.given(kInfoVersion)) return answer(zelkVersion());
    if (parsed.operands.empty()) return usage("info needs a package");
    InfoOptions options{parsed.given(kInfoJson), parsed.given(kInfoRecursive), std::nullopt,
                        options_.outShown, options_.errShown};
    if (parsed.given(kInfoThumbnails)) {
      // front is valid because given was checked and the table allows a single value. The folder's
      // name is checked for well-formed UTF-8 here, before any package is opened.
      const std::string folder = parsed.valuesOf(kInfoThumbnails).front();
      const std::optional<std::string> folderText = platform::toPathText(folder);
      if (!folderText) return usage("ill-formed UTF-8 argument '" + folder + "'");
      options.thumbnails = *folderText;
    }
    return runInfo(parsed.operands, options, out_, err_);
  }

  int verify(std::span<const char* const> args) {
    const ParsedCommandLine parsed = parseCommandOptions(kVerifyOptions, args);
    if (!parsed.parsed()) return usage(parsed.usageError);
    if (parsed.given(kVerifyHelp)) return answer(commandHelp("verify"));
    if (parsed.given(kVerifyVersion)) return answer(zelkVersion());
    // JSON is for scripts, which read it; one that wants nothing on standard output wants no
    // JSON either, so the two together are a mistake.
    if (parsed.given(kVerifyJson) && parsed.given(kVerifyQuiet)) {
      // Checked ahead of the operands, so --json -q without a package reports the clash rather
      // than the missing package.
      return usage("--json and -q cannot be used together");
    }
    if (parsed.operands.empty()) return usage("verify needs a package");
    // The clamp keeps the worker count between 1 and 8: a count of 0 gives 1, 4 stays 4 and 16
    // gives 8.
    const VerifyCommandOptions options{
        parsed.given(kVerifyJson),
        parsed.given(kVerifyQuiet),
        parsed.given(kVerifyRecursive),
        std::clamp(platform::usableCpuCount(), 1u, kMostVerifyWorkers),
        options_.outShown,
        options_.errShown};
    return runVerify(parsed.operands, options, out_, err_);
  }

  int command(std::span<const char* const> args) {
    if (args.empty()) return usage("missing command");
    const std::string_view name = args[0];
    // A lone - is not taken as an option and ends as an unknown command.
    if (name.size() > 1 && name[0] == '-') return top(args);
    if (name == "list") return list(args.subspan(1));
    if (name == "info") return info(args.subspan(1));
    if (name == "verify") return verify(args.subspan(1));
    return usage("unknown command '" + std::string(name) + "'");
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  const ZelkOptions& options_;
};

}  // namespace

int runZelk(std::span<const char* const> args, std::ostream& out, std::ostream& err,
            const ZelkOptions& options) {
  // `extract` ends as zelk_extract's run ends, with that program's lines for memory and for
  // standard output.
  if (!args.empty() && std::string_view(args[0]) == "extract") {
    // This returns before the try below, so neither the memory handling nor the output check of
    // this function applies to extract.
    return runExtractCommand(args.subspan(1), out, err, options.errShown, options.extract);
  }
  Run run(out, err, options);
  int status = 1;
  try {
    status = run.command(args);
  } catch (const std::bad_alloc&) {
    // A package from a pipe is held whole, and a table of millions of entries is listed from
    // memory: the run ends here, everything it held released, the lines before it standing.
    err << "zelk: out of memory\n";
    status = 1;
  }
  // A write that the system refused leaves the stream failed for good: lines were lost.
  out.flush();
  // The flush comes first because buffered bytes may be refused only then. max raises 0 to 1 but
  // leaves a usage error's 2 as it is.
  if (out.fail()) {
    err << kOutputLostLine;
    status = std::max(status, 1);
  }
  return status;
}

}  // namespace zelk
