// Logging is set up once per process, so a test that checks log records runs its body in a forked
// child with its own HOME and its own log level, and reads the records of the log file the child
// left behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "logging/logging.h"
#include "logging/setup.h"

namespace libdrov::testing {

struct ChildLog {
  int exit_status = -1;              // the body's result, -1 when the child died
  std::vector<std::string> records;  // "LEVEL | message", timestamps removed
};

struct ChildLogOptions {
  const char* level = "debug";           // DROVANE_LOG_LEVEL in the child
  const char* file = "drovane-sdk.log";  // the log file read back
  logging::SetupOptions setup = {};
};

// Runs `body` in a child whose HOME is `home` (created), sets logging up there as `options` say and
// returns what reached the log file. The child exits with the body's result and runs no clean-up, so
// a body that uses the shared runtime must bring its own (the parent's threads are not in the child).
inline ChildLog run_with_log(const std::filesystem::path& home, const std::function<int()>& body,
                             const ChildLogOptions& options = {}) {
  std::filesystem::create_directories(home);
  ChildLog out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 3;
    try {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("DROVANE_LOG_LEVEL", options.level, 1);
      logging::init_logging_with(options.setup);
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return out;
  out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(home / "Library/Logs/drovane/logs" / options.file);
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DD HH:MM:SS | LEVEL | message"
    out.records.push_back(line.size() > 22 ? line.substr(22) : "malformed: " + line);
  }
  return out;
}

// The records of the `drovane_sdk` log, written at debug level.
inline ChildLog run_with_sdk_log(const std::filesystem::path& home, const std::function<int()>& body,
                                 const logging::SetupOptions& setup = {}) {
  return run_with_log(home, body, {.setup = setup});
}

}  // namespace libdrov::testing
