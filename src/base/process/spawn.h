// Starting child processes: each with default signal dispositions (the host may ignore SIGPIPE;
// a child must not inherit that), an empty signal mask and its own process group. Thread-safe;
// never throws.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/error.h"

namespace libdrov::base::process {

struct SpawnRequest {
  std::vector<std::string> argv;                               // argv[0] is looked up on PATH
  std::string workdir;                                         // empty: the host's current directory
  int stdin_fd = -1;                                           // -1: /dev/null
  int stdout_fd = -1;                                          // -1: /dev/null
  int stderr_fd = -1;                                          // -1: /dev/null
  std::vector<std::pair<std::string, std::string>> extra_env;  // set over the host's environment
  std::vector<std::string> removed_env;                        // names left out of the host's environment
  // Closes every descriptor above 2 in the child, so that a long-lived child holds none of the
  // host's sockets or pipes even where they lack close-on-exec.
  bool close_other_fds = false;
};

// The child's process id (the leader of a new process group), or the system's error text. A child
// still running when the host process exits gets SIGTERM sent to its group.
Result<pid_t> spawn_process(const SpawnRequest& request);

}  // namespace libdrov::base::process
