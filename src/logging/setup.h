// The set-up behind `init_logging`, with the knobs tests need. Shares the once-per-process guard
// with `init_logging`: whichever runs first decides.
#pragma once

#include <cstdint>

#include "logging/rolling_file_sink.h"

namespace libdrov::logging {

struct SetupOptions {
  std::uint64_t roll_bytes = kRollBytes;
};

void init_logging_with(const SetupOptions& options);

// The size beyond which a log file rolls: the set-up's `roll_bytes`, kRollBytes before it ran.
std::uint64_t log_roll_bytes();

}  // namespace libdrov::logging
