/*
 * Wraps the jthread constructor so that std::system_error becomes an empty optional; the injected
 * fault is asked first, before construction is tried.
 */
#include "platform/thread_start.h"

#include <system_error>
#include <utility>

#include "platform/injected_faults.h"

namespace zelk::platform {

std::optional<std::jthread> startThread(std::function<void()> work) {
  if (injectedFault(IoCall::StartThread)) return std::nullopt;
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace zelk::platform
