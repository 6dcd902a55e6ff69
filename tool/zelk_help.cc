/*
 * Holds the help texts of the zelk tool and joins each with the place of its manual. Every help
 * text ends in an open "Manual: " without a newline, and the functions at the end append what
 * platform::whereTheManualIs returns for "zelk", then the newline. The texts are constant views of
 * string literals, so they cost nothing until a function is called, and each call builds a new
 * string. A command's text is picked by its exact name, and a name that has none gives an empty
 * string.
 */
#include "tool/zelk_help.h"

#include "platform/command_line.h"

namespace zelk {
namespace {

// The four commands listed here are the ones commandHelp compares against. A command added here
// needs a text and a branch there too, or the per-command help promised below comes back empty for
// it.
constexpr std::string_view kHelp =
    "usage: zelk <command> [OPTION]... PACKAGE...\n"
    "Looks inside Xbox 360 STFS packages (files that begin with CON, LIVE or PIRS)\n"
    "without writing anything but what is asked for.\n"
    "\n"
    "Commands:\n"
    "  list     every entry of each package, with -l its size, time and verdict\n"
    "  info     what each package's header says: kind, title, names, ids, counts\n"
    "  extract  the package into a folder as zelk_extract does, or only the\n"
    "           entries asked for, into a folder or onto standard output\n"
    "  verify   every block of each package against its hashes, and its signature\n"
    "\n"
    "'zelk <command> --help' tells a command's options. Text from a package is\n"
    "escaped on a terminal and written as stored to a pipe or file.\n"
    "Exit status: 0 every package read (and, by verify, verified), 1 any package\n"
    "not (a line tells why), 2 a wrong command line.\n"
    "Manual: ";

// Adjacent literals are joined with nothing between them, so a line that loses its \n runs into
// the next one. Lines are broken and columns aligned by hand; nothing wraps them later.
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

// The exit status told here is worked out in runInfo: with two packages read and one image not
// written it is 1, although the facts of both were shown.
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

// A time that --times cannot set counts as a failure: with --keep-going the closing count can say
// 3 of 3 entries extracted and the status still be 1. With -O nothing is written to disk, so no
// time is set and none can fail.
constexpr std::string_view kExtractHelp =
    "usage: zelk extract [OPTION]... PACKAGE FOLDER [MEMBER]...\n"
    "  or:  zelk extract -O [OPTION]... PACKAGE [MEMBER]...\n"
    "Extracts the package into FOLDER as zelk_extract does; with members, only the\n"
    "entries they name: a path, a folder with everything beneath it, or a pattern\n"
    "with * and ? within a name, [...] for one character of a set and ** for any\n"
    "names between. Members are matched before any names are stripped.\n"
    "\n"
    "  -O, --to-stdout           the chosen files' contents, one after another, on\n"
    "                            standard output, and nothing else there; no FOLDER\n"
    "      --exclude PATTERN     leave out what PATTERN names, and what lies beneath\n"
    "                            it; without a '/' it is matched against each name\n"
    "      --strip-components N  leave the first N names out of every path\n"
    "      --times               give each file and folder its entry's update time\n"
    "      --verify              refuse a package whose header hash, top hash or\n"
    "                            signature fails; write only files whose every\n"
    "                            block matches its hash\n"
    "      --keep-going          extract every chosen entry that can be: a line for\n"
    "                            each that cannot, then a count of those extracted\n"
    "  -k, --keep-old-files      keep what stood at a file's path before the run;\n"
    "                            the entry fails with 'exists: PATH'\n"
    "      --skip-old-files      keep it, and count the entry as extracted\n"
    "      --json                one JSON object an entry, then one for the run\n"
    "                            (JSON Lines), and no other line; not with -O\n"
    "      --help                this help\n"
    "      --version             the version\n"
    "\n"
    "Exit status: 0 every chosen entry extracted, 1 any failure or a member that\n"
    "names nothing, 2 a wrong command line.\n"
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

// Names are compared byte for byte, so "List" finds nothing, and neither does an empty name. A
// known command never gives an empty string, which lets a caller take emptiness as the sign of an
// unknown one.
std::string commandHelp(std::string_view command) {
  const std::string_view help = command == "list"      ? kListHelp
                                : command == "info"    ? kInfoHelp
                                : command == "extract" ? kExtractHelp
                                : command == "verify"  ? kVerifyHelp
                                                       : std::string_view();
  // Without this return an unknown name such as "lst" would still get the manual's place and a
  // newline, a result that is not empty and looks like real help.
  if (help.empty()) return {};
  // The view is copied into a std::string first because C++20 has no + that takes a string_view.
  return std::string(help) + platform::whereTheManualIs("zelk") + "\n";
}

// Starts from a std::string because two string literals cannot be added with +.
std::string zelkVersion() { return std::string("zelk ") + ZELK_VERSION + "\n"; }

}  // namespace zelk
