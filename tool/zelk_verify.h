// `zelk verify`: each package's header hash, hash tree, chains and console signature checked
// (verify/package_verify.h), and what was found put into words: one line a problem, then one line
// for the package, or one JSON object a package.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "extract/shown_text.h"
#include "tool/output_lines.h"
#include "tool/zelk_packages.h"
#include "verify/verify_report.h"

namespace zelk {

struct VerifyCommandOptions {
  bool json = false;
  bool quiet = false;  // -q: nothing on standard output
  bool recursive = false;
  unsigned workers = 1;  // the threads that hash blocks
  TextShown outShown = TextShown::AsStored;
  TextShown errShown = TextShown::AsStored;
};

// Appends what verify says of one package, passing it on to `out` as it fills: the problem lines
// and the package's last line, or its JSON object. False once `out` has refused a write.
bool appendVerifyLines(const PackageAtHand& at, const VerifyReport& report,
                       const VerifyCommandOptions& options, OutputLines& out);

// What failed, as the package's last line words it: "header hash does not match; 2 of 5 files
// damaged"; empty when nothing did.
std::string failedChecks(const VerifyReport& report);

// The exit status: 0 when every package verified, 1 when any did not, could not be read, or
// standard output refused a line.
int runVerify(std::span<const std::string> operands, const VerifyCommandOptions& options,
              std::ostream& out, std::ostream& err);

}  // namespace zelk
