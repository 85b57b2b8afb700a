// Starting the child processes of the shell tool: each with default signal dispositions (the
// host may ignore SIGPIPE; a pipeline in the shell must not inherit that), an empty signal mask
// and its own process group. Also the `bash -n` syntax check. Thread-safe; never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/error.h"

namespace libdrov::llm::tools::builtin {

struct SpawnRequest {
  std::vector<std::string> argv;                               // argv[0] is looked up on PATH
  std::string workdir;                                         // empty: the host's current directory
  int stdin_fd = -1;                                           // -1: /dev/null
  int stdout_fd = -1;                                          // -1: /dev/null
  int stderr_fd = -1;                                          // -1: /dev/null
  std::vector<std::pair<std::string, std::string>> extra_env;  // set over the host's environment
};

// The child's process id (the leader of a new process group), or the system's error text.
base::Result<pid_t> spawn_process(const SpawnRequest& request);

// `bash -n -c command` in the host's directory: none when bash accepts the syntax, else its
// standard error (lossy UTF-8, trimmed, at most 64 KiB read). Fails when bash cannot be started.
base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command);

}  // namespace libdrov::llm::tools::builtin
