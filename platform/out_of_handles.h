// Running out of handles is the process's own limit, which handing handles back can lift, so an
// attempt that ran out is worth one more, and only one, once the caller has given back the
// handles it holds: a second refusal means the attempt alone needs more than the process has.
#pragma once

#include <type_traits>

namespace zelk::platform {

// `attempt()`; when its result ran out of handles, `handBack()` and then `attempt()` once more,
// whose result stands, out of handles or not. A `handBack` that returns false declines the
// second try (a writer that leaves its work to others instead), and the first result stands.
//
// Whether a result ran out is `ranOutOfHandles(result)`, declared beside the result's type and
// found there: platform::OpenStatus has one in output_tree.h.
template <class Attempt, class HandBack>
std::invoke_result_t<Attempt&> tryAgainWithHandlesBack(Attempt&& attempt, HandBack&& handBack) {
  std::invoke_result_t<Attempt&> result = attempt();
  if (!ranOutOfHandles(result)) return result;
  if constexpr (std::is_same_v<std::invoke_result_t<HandBack&>, bool>) {
    if (!handBack()) return result;
  } else {
    handBack();
  }
  return attempt();
}

}  // namespace zelk::platform
