// The process table as tests watch it (base/process/process_table.h): a watcher that sees a
// test's processes appear by a marker in their command lines (and can request a stop then), and
// the survivors of a marker once everything should have ended. Markers hold this process's id,
// so tests running at once on one machine never see each other's processes.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/process/process_table.h"

namespace libdrov::test {

// "{whole}.{this process id}": unique to this test process, and a valid `sleep` duration.
inline std::string process_marker(int whole) {
  return std::to_string(whole) + "." + std::to_string(::getpid());
}

// Watches, from a thread of its own, for a live process whose command line holds `marker`; once
// one is seen, `stop` (when given) is requested. Ends when it has seen one or when destroyed.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::string marker, std::stop_source stop = std::stop_source(std::nostopstate))
      : thread_([this, marker = std::move(marker), stop](std::stop_token mine) mutable {
          while (!mine.stop_requested()) {
            if (!base::process::live_processes_matching(marker).empty()) {
              seen_ = true;
              if (stop.stop_possible()) stop.request_stop();
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}

  bool seen() const { return seen_; }

 private:
  std::atomic<bool> seen_{false};
  std::jthread thread_;  // last: stopped and joined before seen_ goes
};

// The live processes holding any of `markers`, as "{pid} {command line}", waiting up to `bound`
// for them to go (a KILLed process may take a moment to be gone).
inline std::vector<std::string> survivors(const std::vector<std::string>& markers,
                                          std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<std::string> left;
    for (const std::string& marker : markers) {
      for (const auto& entry : base::process::live_processes_matching(marker)) {
        left.push_back(std::to_string(entry.pid) + " " + entry.command_line);
      }
    }
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace libdrov::test
