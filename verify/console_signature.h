// A CON package's signature, checked with the console key its certificate carries. That proves
// that some console's key signed the package as it stands (the licence entries, the header hash
// and so everything it covers), not which console: the key travels with the package. LIVE and
// PIRS packages are signed with a key that no package holds, so theirs cannot be checked.
#pragma once

#include "stfs/byte_order.h"
#include "verify/verify_report.h"

namespace zelk {

// From the package's first block: Good or Bad for a CON package, NotCheckable otherwise.
SignatureState checkConsoleSignature(ByteView firstBlock);

}  // namespace zelk
