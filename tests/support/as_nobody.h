// Running a piece of a test as the user nobody, so that permission bits hold even when the suite
// runs as root (root may read and write any file).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace libdrov::test {

// Runs `work` in a child that has given up root for the user and group 65534 and returns the text
// it returned, or "setuid failed".
inline std::string run_as_nobody(const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const std::string text = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : "setuid failed";
    (void)!::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

}  // namespace libdrov::test
