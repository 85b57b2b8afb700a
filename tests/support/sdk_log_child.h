// Logging is set up once per process, so a test that checks log records runs its body in a forked
// child with its own HOME and debug records enabled, and reads the records of the `drovane_sdk`
// log the child left behind.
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

// Runs `body` in a child whose HOME is `home` (created), sets logging up there with `options` and
// returns what reached drovane-sdk.log. The child exits with the body's result and runs no clean-up.
inline ChildLog run_with_sdk_log(const std::filesystem::path& home, const std::function<int()>& body,
                                 const logging::SetupOptions& options = {}) {
  std::filesystem::create_directories(home);
  ChildLog out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 3;
    try {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
      logging::init_logging_with(options);
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return out;
  out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(home / "Library/Logs/drovane/logs/drovane-sdk.log");
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DD HH:MM:SS | LEVEL | message"
    out.records.push_back(line.size() > 22 ? line.substr(22) : "malformed: " + line);
  }
  return out;
}

}  // namespace libdrov::testing
