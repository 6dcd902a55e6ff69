// One more try after handing handles back, for a result type of a module above the platform, as
// the walk's own outcomes use it: found through the type's own ranOutOfHandles.
#include "platform/out_of_handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::walk_like {

enum class Outcome { Written, OutOfHandles, NotCreated };
bool ranOutOfHandles(Outcome outcome) { return outcome == Outcome::OutOfHandles; }

namespace {

struct Case {
  const char* what;
  std::vector<Outcome> attempts;  // what each attempt gives, in turn
  bool handBackAgrees;            // false: the caller declines the second try
  Outcome result;
  int attemptsMade;
  int handBacks;
};

TEST(TryAgainWithHandlesBack, OneMoreTryOnlyAfterRunningOut) {
  const std::vector<Case> cases = {
      {"done at once", {Outcome::Written}, true, Outcome::Written, 1, 0},
      {"refused for another reason", {Outcome::NotCreated}, true, Outcome::NotCreated, 1, 0},
      {"out, then done", {Outcome::OutOfHandles, Outcome::Written}, true, Outcome::Written, 2, 1},
      {"out twice: the second stands",
       {Outcome::OutOfHandles, Outcome::OutOfHandles},
       true,
       Outcome::OutOfHandles,
       2,
       1},
      {"out, and the caller leaves it to others",
       {Outcome::OutOfHandles, Outcome::Written},
       false,
       Outcome::OutOfHandles,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int attemptsMade = 0;
    int handBacks = 0;
    const auto attempt = [&] { return c.attempts.at(static_cast<std::size_t>(attemptsMade++)); };
    const Outcome result = c.handBackAgrees
                               ? platform::tryAgainWithHandlesBack(attempt, [&] { ++handBacks; })
                               : platform::tryAgainWithHandlesBack(attempt, [&] {
                                   ++handBacks;
                                   return false;
                                 });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attemptsMade, c.attemptsMade);
    EXPECT_EQ(handBacks, c.handBacks);
  }
}

}  // namespace
}  // namespace zelk::walk_like
