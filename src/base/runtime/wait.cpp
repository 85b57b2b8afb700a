/*
 * Fixes a relative limit as one steady-clock deadline and reports what remains of it, never less
 * than zero.
 */
#include "base/runtime/wait.h"

#include <utility>

namespace libdrov::base::runtime {

using Clock = std::chrono::steady_clock;

Wait Wait::within(std::chrono::milliseconds limit, std::stop_token stop) {
  const auto now = Clock::now();
  // Compared before adding, because adding a huge limit to now would overflow the clock.
  const auto deadline =
      limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)
          ? Clock::time_point::max()
          : now + limit;
  return Wait{deadline, std::move(stop)};
}

Clock::duration Wait::left() const {
  const auto now = Clock::now();
  return deadline > now ? deadline - now : Clock::duration::zero();
}

}  // namespace libdrov::base::runtime
