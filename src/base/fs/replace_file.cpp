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

}  // namespace

// Renaming onto a link itself would put a regular file in its place and leave the file it named
// behind.
Result<stdfs::path> final_link_target(const stdfs::path& target) {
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

namespace {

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

namespace {

// Writes `bytes` to the fresh temporary file `tmp` open as `fd`, runs `prepare` on the descriptor,
// syncs and closes it and renames it onto `file`. On failure `tmp` is removed and `file` is as it
// was.
template <class Prepare>
Result<void> commit_sibling(int fd, const stdfs::path& tmp, const stdfs::path& file, std::string_view bytes,
                            Prepare prepare) {
  int err = 0;
  bool ok = write_all(fd, bytes, err) && prepare(fd, err);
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

// Puts `mode` on the open file; false, with `err` set, when it cannot.
bool set_mode(int fd, mode_t mode, int& err) {
  if (::fchmod(fd, mode) == 0) return true;
  err = errno;
  return false;
}

// Cutting the file first would lose its old text to a write that then fails, so the room for the
// new text is taken before anything is overwritten: a full disk fails the call with the file as
// it was. The new text is written from the start and what is left of the old one cut off.
Result<void> write_in_place(const stdfs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  struct stat old {};
  if (::fstat(fd, &old) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!bytes.empty()) {
    const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    // A file system that cannot reserve room is written as before.
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
      // A reservation that failed partway may have made the file longer.
      (void)::ftruncate(fd, old.st_size);
      ::close(fd);
      return fail(os_error(reserved));
    }
  }
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (!ok) return fail(os_error(err));
  return {};
}

}  // namespace

Result<void> replace_file(const stdfs::path& target, std::string_view bytes) {
  const Result<stdfs::path> resolved = final_link_target(target);
  if (!resolved) return std::unexpected(resolved.error());
  const stdfs::path& file = *resolved;
  ensure_private_parent(file);
  const stdfs::path tmp = temporary_sibling(file);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  return commit_sibling(fd, tmp, file, bytes, [&file](int out, int& err) {
    struct stat old {};
    return ::stat(file.c_str(), &old) != 0 || set_mode(out, old.st_mode & 0777, err);
  });
}

Result<void> rewrite_file(const stdfs::path& target, std::string_view bytes) {
  const Result<stdfs::path> resolved = final_link_target(target);
  if (!resolved) return std::unexpected(resolved.error());
  const stdfs::path& file = *resolved;
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
  // The rename asks only the directory; a file its owner made read-only stays refused, as a write
  // into it is.
  if (existed && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error(errno));
  // A rename would leave the file's other names holding the old text.
  if (existed && old.st_nlink > 1) return write_in_place(file, bytes);
  const stdfs::path tmp = temporary_sibling(file);
  // Private until the bytes are in; the file's own bits are put on afterwards.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
  if (fd < 0) return write_in_place(file, bytes);
  if (existed) {
    struct stat fresh {};
    const bool same_owner =
        ::fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid;
    if (!same_owner && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // A file that cannot be handed back to its owner is written where it is instead.
      ::close(fd);
      (void)::unlink(tmp.c_str());
      return write_in_place(file, bytes);
    }
  }
  return commit_sibling(fd, tmp, file, bytes, [&](int out, int& err) {
    // After the owner, since a change of owner clears the set-user-ID and set-group-ID bits.
    return !existed || set_mode(out, old.st_mode & 07777, err);
  });
}

}  // namespace libdrov::base::fs
