// A peer process for the tests of the edit lock (base/fs/edit_lock.h): util-linux `flock` holding
// the lock of a file until it is let go, whether this process has a file open, and an edit run
// while the peer holds its lock.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace libdrov::test {

class FlockHolder {
 public:
  // Returns once `flock` holds the lock on `lock` (made when missing), or with held() false when
  // it could not take it within ten seconds.
  explicit FlockHolder(const std::filesystem::path& lock) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execlp("flock", "flock", "-w", "10", lock.c_str(), "sh", "-c", "echo held; read line",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    char buf[5] = {};
    std::size_t got = 0;
    ssize_t n = 0;
    while (pid_ > 0 && got < sizeof buf && (n = ::read(from_child[0], buf + got, sizeof buf - got)) > 0) {
      got += static_cast<std::size_t>(n);
    }
    ::close(from_child[0]);
    held_ = std::string(buf, got) == "held\n";
  }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;
  ~FlockHolder() { release(); }

  bool held() const { return held_; }

  // Ends the holder and waits for it, which lets go of the lock.
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// Whether this process has `path` open (Linux: through /proc/self/fd).
inline bool has_open(const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(e.path(), link_ec) == path) return true;
  }
  return false;
}

// Runs `edit` (its failure, or "" when it succeeds) on a thread while a `flock` process holds
// `lock`, and `meanwhile` once the edit waits for it; then the holder lets go. Returns what went
// wrong, or "" when the edit waited, left `watched` alone while it did, and succeeded.
inline std::string edit_while_held(const std::filesystem::path& lock, const std::filesystem::path& watched,
                                   const std::function<std::string()>& edit,
                                   const std::function<void()>& meanwhile) {
  auto text_of = [&]() -> std::optional<std::string> {
    std::ifstream in(watched, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const auto before = text_of();
  FlockHolder holder(lock);
  if (!holder.held()) return "the flock process did not take the lock";
  std::atomic<bool> done = false;
  std::string failure;
  std::thread editor([&] {
    failure = edit();
    done = true;
  });
  // The edit has opened the lock file once it waits for the lock.
  while (!done && !has_open(lock)) std::this_thread::yield();
  std::string out;
  if (done) out += "the edit did not wait for the lock; ";
  if (text_of() != before) out += "the file changed while the lock was held; ";
  meanwhile();
  holder.release();
  editor.join();
  return out + failure;
}

}  // namespace libdrov::test
