#include "base/fs/replace_file.h"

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

namespace libdrov::base::fs {
namespace {

namespace stdfs = std::filesystem;

// The same bound on a chain of links as the kernel's.
constexpr int kMaxLinkHops = 40;

std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t unix_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// The file a chain of symbolic links ends at, which need not exist yet. Renaming onto the link
// itself would put a regular file in its place and leave the file it named behind.
Result<stdfs::path> follow_links(const stdfs::path& target) {
  stdfs::path at = target;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const stdfs::path next = stdfs::read_symlink(at, ec);
    if (ec) return fail(ec.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return fail(os_error(ELOOP));
}

// The innermost directory gets 0700 since the files in it hold keys; ancestors are ordinary.
void ensure_private_parent(const stdfs::path& target) {
  const stdfs::path parent = target.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (stdfs::is_directory(parent, ec)) return;
  (void)ensure_parent_dir(parent);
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

void sync_dir(const stdfs::path& target) {
  const stdfs::path parent = target.parent_path().empty() ? stdfs::path(".") : target.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

stdfs::path temporary_sibling(const stdfs::path& target) {
  stdfs::path tmp = target;
  tmp.replace_extension(fmt::format("{}-{}-{}.tmp", static_cast<long>(::getpid()),
                                    temp_counter.fetch_add(1, std::memory_order_relaxed), unix_micros()));
  return tmp;
}

Result<void> replace_file(const stdfs::path& target, std::string_view bytes) {
  const Result<stdfs::path> resolved = follow_links(target);
  if (!resolved) return std::unexpected(resolved.error());
  const stdfs::path& file = *resolved;
  ensure_private_parent(file);
  const stdfs::path tmp = temporary_sibling(file);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok) {
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 0777) != 0) {
      err = errno;
      ok = false;
    }
  }
  if (ok && ::fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    (void)::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  sync_dir(file);
  return {};
}

}  // namespace libdrov::base::fs
