// Helpers for the configuration file tests: whole-file reads and writes, Node's JSON.stringify as
// the oracle of pretty JSON text, and running a check in a child process with its own
// environment.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace libdrov::config::testing {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// JSON.stringify(JSON.parse(text), null, 2) as Node writes it.
inline std::string node_pretty(const std::string& json_text) {
  static int counter = 0;
  const auto file = std::filesystem::temp_directory_path() /
                    ("node-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".json");
  write_file(file, json_text);
  std::string out = run_capture(
      "node -e 'const fs=require(\"fs\");"
      "process.stdout.write(JSON.stringify(JSON.parse(fs.readFileSync(process.argv[1],\"utf8\")),null,2))' "
      "'" +
      file.string() + "'");
  std::filesystem::remove(file);
  return out;
}

// A child process started by start_child, with the read end of the pipe it reports through.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

// Forks a child that runs `body` and writes its result to a pipe. Fork from the test's main
// thread only: a child forked while another thread holds an allocator lock can hang.
inline Child start_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    std::size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// What the child wrote, or a text naming how it ended when it did not exit with status 0.
inline std::string finish_child(const Child& child) {
  if (child.pid < 0) return "<fork failed>";
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(child.fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(child.fd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out += "<child ended with status " + std::to_string(status) + ">";
  }
  return out;
}

// Runs `body` in a forked child and returns what it reported.
inline std::string in_child(const std::function<std::string()>& body) {
  return finish_child(start_child(body));
}

// Files in `dir` whose name ends in ".tmp".
inline std::vector<std::string> temporary_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  }
  return out;
}

}  // namespace libdrov::config::testing
