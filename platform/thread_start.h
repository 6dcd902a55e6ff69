// Starting a thread. The standard library reports a refused start (the system has no thread to
// give, or the address-space limit leaves no room for its stack) by throwing; here it is a value
// the caller decides about, as every other refusal of the system is.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace zelk::platform {

// `work` running on a new thread, or nothing when the system refused to start one (or a test
// made it refuse: IoCall::StartThread of injected_faults.h).
std::optional<std::jthread> startThread(std::function<void()> work);

}  // namespace zelk::platform
