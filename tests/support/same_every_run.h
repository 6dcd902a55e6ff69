// Numbers that jump about but are the same on every run (splitmix64), for tests that try many
// cases drawn at random: a failure can be run again as it was.
#pragma once

#include <cstdint>

namespace zelk::testing {

class SameEveryRun {
 public:
  explicit SameEveryRun(std::uint64_t seed) : state_(seed) {}

  std::uint32_t operator()() {
    std::uint64_t z = state_ += 0x9E3779B97F4A7C15;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

 private:
  std::uint64_t state_;
};

}  // namespace zelk::testing
