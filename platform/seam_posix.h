// The POSIX calls of the platform layer made through the seam of injected_faults.h: a refusal
// due at this use stands in for the call, -1 with its errno, and a short count makes the call
// ask for fewer bytes, so that the real call does less.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/injected_faults.h"

namespace zelk::platform {

template <class Call>
auto posixCall(IoCall which, Call&& call) -> decltype(call()) {
  if (const std::optional<Fault> fault = injectedFault(which); fault && fault->error != 0) {
    errno = fault->error;
    return -1;
  }
  return call();
}

// `call(length)` for a call that moves up to `length` bytes, from `offset` of the package when
// it reads the package.
template <class Call>
auto posixTransfer(IoCall which, std::size_t length, Call&& call, std::uint64_t offset = 0)
    -> decltype(call(length)) {
  const std::optional<Fault> fault = injectedFault(which, offset, length);
  if (!fault) return call(length);
  if (fault->error != 0) {
    errno = fault->error;
    return -1;
  }
  return call(static_cast<std::size_t>(fault->limit(length)));
}

}  // namespace zelk::platform
