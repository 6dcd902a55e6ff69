// The packages a command's operands name, one after another: each file given, and with -r every
// package beneath each folder given. Each is loaded and its file table read before the command
// sees it; one that cannot be has its line on standard error, `<package>: <reason>`, and the
// rest go on.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "extract/shown_text.h"
#include "stfs/file_table.h"
#include "stfs/stfs_package.h"

namespace zelk {

// The reasons that are zelk's own; the others are the loader's and "bad file table".
inline constexpr std::string_view kReasonCannotOpen = "can't open";
inline constexpr std::string_view kReasonBadFileTable = "bad file table";
inline constexpr std::string_view kReasonIsAFolder = "is a folder (use -r)";
inline constexpr std::string_view kReasonIllFormedArgument = "ill-formed UTF-8 argument";

struct PackageAtHand {
  std::string_view path;  // as typed, or the folder as typed and the names beneath it
  const StfsPackage& package;
  const EntryList& entries;
};

class PackageCommand {
 public:
  PackageCommand() = default;
  virtual ~PackageCommand() = default;
  PackageCommand(const PackageCommand&) = delete;
  PackageCommand& operator=(const PackageCommand&) = delete;

  struct Outcome {
    std::string_view unreadReason;  // set when the package turned out not to be readable after all
    bool stop = false;              // standard output refused a write: nothing more can be said
  };

  virtual Outcome read(const PackageAtHand& at) = 0;
  // After the line on standard error for a package that could not be read.
  virtual void unread(std::string_view path, std::string_view reason) = 0;
};

struct PackageWalk {
  bool everyPackageRead = true;
  bool stopped = false;
};

// Goes through `operands` in order; with `recursive`, a folder is walked (platform/
// folder_walk.h) and each file beneath it that begins with a package's magic is taken, others
// passed over without a word.
PackageWalk forEachPackage(std::span<const std::string> operands, bool recursive, std::ostream& err,
                           TextShown errShown, PackageCommand& command);

}  // namespace zelk
