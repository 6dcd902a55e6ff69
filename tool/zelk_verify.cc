/*
 * Checks the packages a walk hands over, prints the findings and sums them up as an exit status.
 * The walk calls read or unread for a package. A failed check is remembered in the command, which
 * is asked for it once the walk is over.
 */
#include "tool/zelk_verify.h"

#include "tool/json_lines.h"
#include "verify/package_verify.h"

namespace zelk {
namespace {

class VerifyCommand final : public PackageCommand {
 public:
  VerifyCommand(const VerifyCommandOptions& options, std::ostream& out)
      : options_(options), out_(out) {}

  bool everyPackageVerified() const { return everyPackageVerified_; }

  Outcome read(const PackageAtHand& at) override {
    const VerifyReport report =
        verifyPackage(at.package, at.entries, VerifyOptions{options_.workers});
    // Noted before any output, so the status still tells under -q, which prints nothing.
    if (!report.verified()) everyPackageVerified_ = false;
    if (!appendVerifyLines(at, report, options_, out_)) return {{}, true};
    return {{}, !out_.flush()};
  }

  void unread(std::string_view path, std::string_view reason) override {
    // In text form the reason goes to the error stream alone.
    if (!options_.json) return;
    JsonObject().string("package", path).string("error", reason).appendLine(out_.text());
    out_.flush();
  }

 private:
  const VerifyCommandOptions& options_;
  OutputLines out_;
  bool everyPackageVerified_ = true;
};

}  // namespace

int runVerify(std::span<const std::string> operands, const VerifyCommandOptions& options,
              std::ostream& out, std::ostream& err) {
  VerifyCommand command(options, out);
  const PackageWalk walk =
      forEachPackage(operands, options.recursive, err, options.errShown, command);
  return walk.everyPackageRead && !walk.stopped && command.everyPackageVerified() ? 0 : 1;
}

}  // namespace zelk
