#include "config/replace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/app_dirs.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t unix_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// The innermost directory gets 0700 since the files in it hold keys; ancestors are ordinary.
void ensure_private_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (fs::is_directory(parent, ec)) return;
  (void)base::ensure_parent_dir(parent);
  (void)::mkdir(parent.c_str(), 0700);
}

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_dir(const fs::path& target) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension(fmt::format("{}-{}-{}.tmp", static_cast<long>(::getpid()),
                                    temp_counter.fetch_add(1, std::memory_order_relaxed), unix_micros()));
  return tmp;
}

base::Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  ensure_private_parent(target);
  const fs::path tmp = temporary_sibling(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(os_error(errno));
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok) {
    // Never looser than the file being replaced.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 0600);
    if (::fsync(fd) != 0) {
      err = errno;
      ok = false;
    }
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    (void)::unlink(tmp.c_str());
    return base::fail(os_error(err));
  }
  sync_dir(target);
  return {};
}

}  // namespace libdrov::config
