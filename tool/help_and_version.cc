/*
 * Answers a command line that is exactly one question, `--help` or `--version`, and yields the
 * exit status; otherwise it yields nothing and the caller carries on.
 */
#include "tool/help_and_version.h"

#include <string_view>

#include "platform/command_line.h"

namespace zelk {
namespace {

// The usage line first, as a wrong command line shows it, then what a person needs to go on.
constexpr std::string_view kHelp =
    "usage: zelk_extract <package file> <output folder>\n"
    "Unpacks an Xbox 360 STFS package (a file that begins with CON, LIVE or PIRS)\n"
    "into the output folder, recreating every directory and file it holds, and\n"
    "never writes outside that folder. Both arguments are taken literally.\n"
    "Exit status: 0 every entry extracted, 1 any failure (one line on standard\n"
    "error tells which), 2 a wrong command line.\n"
    "Manual: ";

int answered(std::ostream& out) {
  // Flushing first brings a failed write into the stream's state, so an answer that could not be
  // written yields 1.
  out.flush();
  return out ? 0 : 1;
}

}  // namespace

std::optional<int> answerHelpOrVersion(std::span<const char* const> args, std::ostream& out) {
  // With two arguments, even `--help` is left to the caller to take literally.
  if (args.size() != 1) return std::nullopt;
  const std::string_view question = args[0];
  if (question == "--help") {
    // Completes the "Manual: " that ends kHelp.
    out << kHelp << platform::whereTheManualIs("zelk_extract") << '\n';
    return answered(out);
  }
  if (question == "--version") {
    out << "zelk_extract " << ZELK_VERSION << '\n';
    return answered(out);
  }
  return std::nullopt;
}

}  // namespace zelk
