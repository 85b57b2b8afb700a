// Running a program from a test and capturing what it prints: the tools that make fixtures (zip,
// 7z, tar, python3), the npm oracles and the programs an update installs. No shell: arguments go
// to the program as they are. Header-only; blocking.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace libdrov::test {

struct CommandResult {
  int status = -1;     // the exit status; -1 when the program could not run or was killed
  std::string output;  // standard output; standard error is dropped
};

// Runs `argv` (argv[0] looked up on PATH) in `workdir` (empty: here) with standard input read
// from `input_file` (empty: /dev/null).
inline CommandResult run_command(const std::vector<std::string>& argv, const std::string& input_file = {},
                                 const std::string& workdir = {}) {
  CommandResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
      result.output.append(buffer, static_cast<std::size_t>(got));
    int raw = 0;
    if (::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  }
  ::close(out[0]);
  return result;
}

}  // namespace libdrov::test
