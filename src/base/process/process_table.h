// The machine's processes as /proc lists them: what tells whether a process group still has a
// live member (a zombie has ended and does not count), and what tests read to prove that no
// process of theirs survived. Linux only; a process that ends while being read is skipped.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace libdrov::base::process {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';          // the state letter of /proc/<pid>/stat: 'Z' for a zombie
  int threads = 0;           // its thread count, the main thread's own included even once ended
  std::string command_line;  // filled by live_processes_matching only: its arguments joined by blanks

  // A process whose main thread has ended shows that thread's state, 'Z', while its other threads
  // run on: it is live until they have ended too.
  bool live() const { return (state != 'Z' || threads > 1) && state != 'X' && state != 'x'; }
};

std::vector<ProcessEntry> list_processes();

// The live processes whose command line holds `needle`.
std::vector<ProcessEntry> live_processes_matching(std::string_view needle);

// Waits until no process of any of `groups` is live, checking at short and growing intervals;
// false when one still is at `deadline`.
bool wait_groups_gone(std::span<const pid_t> groups, std::chrono::steady_clock::time_point deadline);

}  // namespace libdrov::base::process
