/*
 * Takes a command's operands in order, loads the packages they lead to and hands each to the
 * command. An operand that is not a folder goes straight to take, while a folder walk calls file
 * on the same Walker, which checks the magic first and then joins the same path. Both routes
 * report through fail and share one result, so a single bad package marks the whole run, and a
 * stop ends it after the current operand.
 */
#include "tool/zelk_packages.h"

#include <array>
#include <optional>

#include "platform/folder_walk.h"
#include "platform/path_rules.h"
#include "stfs/package_header.h"

namespace zelk {
namespace {

class Walker final : public platform::FolderVisitor {
 public:
  Walker(std::ostream& err, TextShown errShown, PackageCommand& command)
      : err_(err), errShown_(errShown), command_(command) {}

  const PackageWalk& result() const { return result_; }

  // Only the path is made fit for display; the command gets it as it came.
  void fail(std::string_view path, std::string_view reason) {
    std::string line;
    appendShown(line, path, errShown_);
    line.append(": ").append(reason).push_back('\n');
    err_ << line;
    command_.unread(path, reason);
    result_.everyPackageRead = false;
  }

  // False once the run is to stop.
  bool take(std::string_view path, const LoadOutcome& loaded) {
    if (loaded.status == LoadStatus::NotOpened) {
      fail(path, kReasonCannotOpen);
    } else if (loaded.status == LoadStatus::Rejected) {
      fail(path, loaded.reason);
    } else if (const std::optional<EntryList> entries = readFileTable(*loaded.package)) {
      // The package and entries are passed by reference and live no longer than this visit, so the
      // command must not keep them.
      const PackageCommand::Outcome outcome = command_.read({path, *loaded.package, *entries});
      if (!outcome.unreadReason.empty()) fail(path, outcome.unreadReason);
      result_.stopped = outcome.stop;
    } else {
      fail(path, kReasonBadFileTable);
    }
    return !result_.stopped;
  }

  bool file(const std::string& path, platform::InputFile opened) override {
    std::array<std::uint8_t, 4> magic{};
    // A short read counts as no match: a file of three bytes gives 3 against 4 and is passed over,
    // and true keeps the walk going.
    if (opened.readAt(0, magic.data(), magic.size()) != magic.size() || !hasMagic(magic)) {
      return true;
    }
    return take(path, loadOpenedPackage(std::move(opened)));
  }

  void unopened(const std::string& path) override { fail(path, kReasonCannotOpen); }

 private:
  std::ostream& err_;
  TextShown errShown_;
  PackageCommand& command_;
  PackageWalk result_;
};

}  // namespace

PackageWalk forEachPackage(std::span<const std::string> operands, bool recursive, std::ostream& err,
                           TextShown errShown, PackageCommand& command) {
  Walker walker(err, errShown, command);
  for (const std::string& operand : operands) {
    const std::optional<std::string> pathText = platform::toPathText(operand);
    if (!pathText) {
      walker.fail(operand, kReasonIllFormedArgument);
      continue;
    }
    const auto path = platform::toFileSystemPath(*pathText);
    if (platform::isFolder(path)) {
      if (!recursive) {
        walker.fail(operand, kReasonIsAFolder);
      } else if (!platform::walkFolder(*pathText, walker)) {
        walker.fail(operand, kReasonCannotOpen);
      }
    } else {
      walker.take(operand, loadPackage(path));
    }
    if (walker.result().stopped) break;
  }
  return walker.result();
}

}  // namespace zelk
