#include "tool/zelk_help.h"

#include "platform/command_line.h"

namespace zelk {
namespace {

constexpr std::string_view kHelp =
    "usage: zelk <command> [OPTION]... PACKAGE...\n"
    "Looks inside Xbox 360 STFS packages (files that begin with CON, LIVE or PIRS)\n"
    "without writing anything but what is asked for.\n"
    "\n"
    "Commands:\n"
    "  list   every entry of each package, with -l its size, time and verdict\n"
    "  info   what each package's header says: kind, title, names, ids, counts\n"
    "  verify every block of each package against its hashes, and its signature\n"
    "\n"
    "'zelk <command> --help' tells a command's options. Text from a package is\n"
    "escaped on a terminal and written as stored to a pipe or file.\n"
    "Exit status: 0 every package read (and, by verify, verified), 1 any package\n"
    "not (a line tells why), 2 a wrong command line.\n"
    "Manual: ";

constexpr std::string_view kListHelp =
    "usage: zelk list [-l] [--json] [-r] PACKAGE...\n"
    "Lists the entries of each package in table order, one path a line; a folder's\n"
    "path ends in '/'. With several packages, each package's lines follow a line\n"
    "naming it.\n"
    "\n"
    "  -l, --long       kind, size, update time and verdict before each path:\n"
    "                   ok, unsafe-name, ill-formed-name, damaged or looping\n"
    "      --json       one JSON object an entry (JSON Lines)\n"
    "  -r, --recursive  take folders too: every package beneath them\n"
    "      --help       this help\n"
    "      --version    the version\n"
    "\n"
    "Exit status: 0 every package read, 1 any not, 2 a wrong command line.\n"
    "Manual: ";

constexpr std::string_view kInfoHelp =
    "usage: zelk info [--json] [-r] [--thumbnails FOLDER] PACKAGE...\n"
    "Tells what the header of each package says about it, one 'label: value' line\n"
    "a fact, a blank line between packages.\n"
    "\n"
    "      --json               one JSON object a package (JSON Lines)\n"
    "  -r, --recursive          take folders too: every package beneath them\n"
    "      --thumbnails FOLDER  write each package's two images into FOLDER as\n"
    "                           <file name>.thumbnail.png and\n"
    "                           <file name>.title-thumbnail.png\n"
    "      --help               this help\n"
    "      --version            the version\n"
    "\n"
    "Exit status: 0 every package read (and every image written), 1 any not,\n"
    "2 a wrong command line.\n"
    "Manual: ";

constexpr std::string_view kVerifyHelp =
    "usage: zelk verify [--json] [-q] [-r] PACKAGE...\n"
    "Checks each package against the hashes and signature it carries: the header\n"
    "hash, every hash table, every block of the file table and of each file, and\n"
    "a CON package's console signature. One line a problem, then one line for\n"
    "the package: verified, or not verified and why.\n"
    "\n"
    "      --json       one JSON object a package (JSON Lines)\n"
    "  -q, --quiet      nothing on standard output: the exit status tells\n"
    "  -r, --recursive  take folders too: every package beneath them\n"
    "      --help       this help\n"
    "      --version    the version\n"
    "\n"
    "Exit status: 0 every package verified, 1 any not (or not read), 2 a wrong\n"
    "command line.\n"
    "Manual: ";

}  // namespace

std::string zelkHelp() { return std::string(kHelp) + platform::whereTheManualIs("zelk") + "\n"; }

std::string commandHelp(std::string_view command) {
  const std::string_view help = command == "list"     ? kListHelp
                                : command == "info"   ? kInfoHelp
                                : command == "verify" ? kVerifyHelp
                                                      : std::string_view();
  if (help.empty()) return {};
  return std::string(help) + platform::whereTheManualIs("zelk") + "\n";
}

std::string zelkVersion() { return std::string("zelk ") + ZELK_VERSION + "\n"; }

}  // namespace zelk
