// Runs the outside program `rg` (found through PATH, no shell) in a given directory and hands
// each line of its standard output to a callback as it arrives. Returning false from the callback,
// passing the time limit or a stop request ends the child's process group; it is always reaped.
// Standard input and error are /dev/null. Never throws; a child that cannot be started is a
// failure value.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::llm::tools::builtin {

struct RgExit {
  int exit_code = -1;      // -1 when ended by a signal (also when we killed it)
  bool stopped = false;    // the callback asked to stop
  bool timed_out = false;  // the time limit passed
  bool cancelled = false;  // the stop token was requested
};

// Fails with "Failed to execute ripgrep" when rg cannot be started (missing from PATH included)
// or cannot be given an argument whole (one holding a NUL byte).
// `on_line` gets each line without its "\n" (and without one "\r" before it).
base::Result<RgExit> run_rg(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            std::chrono::milliseconds time_limit, std::stop_token stop,
                            const std::function<bool(std::string_view line)>& on_line);

// How long one search may keep rg running before it is killed.
inline constexpr std::chrono::milliseconds kRgTimeLimit{30000};

}  // namespace libdrov::llm::tools::builtin
