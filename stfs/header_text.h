// The header's strings: UTF-16 code units, big-endian, each in a field of fixed size, ended by
// U+0000 or by the field's end (a string may fill its field without one).
#pragma once

#include <string>

#include "stfs/byte_order.h"

namespace zelk {

// The string of `field` as UTF-8. A surrogate without its partner reads as U+FFFD, so the text is
// always well-formed; an odd last byte is no unit and is not read.
std::string readUtf16BeText(ByteView field);

}  // namespace zelk
