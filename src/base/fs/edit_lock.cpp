#include "base/fs/edit_lock.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs/replace_file.h"
#include "base/process/owned_fd.h"
#include "base/unicode.h"

namespace libdrov::base::fs {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct EditLock::Held {
  // Destroyed last: the lock file is removed and let go before the next thread may try for it.
  std::unique_lock<std::timed_mutex> in_process;
  process::OwnedFd file;  // holds the `flock`
  stdfs::path path;

  ~Held() {
    // Removed while still held, so a process waiting on this file finds it gone once it has it
    // and opens the path afresh, where at most one process at a time holds what is there.
    (void)::unlink(path.c_str());
    file.reset();
  }
};

namespace {

// A flock held by another process is looked at again after a pause that grows to this.
constexpr milliseconds kLongestPause{50};

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string shown(const stdfs::path& path) { return unicode::from_utf8_lossy(path.native()); }

// One mutex per lock file for the life of the process; edits may still run while it exits, so the
// table is never destroyed.
std::timed_mutex& in_process_mutex(const stdfs::path& lock) {
  static std::mutex table_mutex;
  static auto* table =
      new std::map<std::string, std::unique_ptr<std::timed_mutex>>();  // guarded by table_mutex
  std::error_code ec;
  stdfs::path key = stdfs::absolute(lock, ec);
  if (ec) key = lock;
  std::lock_guard guard(table_mutex);
  auto& slot = (*table)[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

std::unexpected<Error> timed_out(const stdfs::path& lock, milliseconds wait) {
  return fail(fmt::format("Timed out after {} ms waiting for the lock {}, which another edit holds",
                          wait.count(), shown(lock)));
}

// The operating system's text alone, as replace_file fails, so a lock file that cannot be made
// reads as the file beside it that cannot be written.
std::unexpected<Error> cannot_lock(int err) { return fail(os_error(err)); }

// Whether `fd` is still the file at `path`; errno is set when that cannot be told.
enum class Place { Here, Gone, Unknown };
Place place_of(int fd, const stdfs::path& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return Place::Unknown;
  if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? Place::Gone : Place::Unknown;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Place::Here : Place::Gone;
}

}  // namespace

EditLock::EditLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
EditLock::EditLock(EditLock&&) noexcept = default;
EditLock& EditLock::operator=(EditLock&&) noexcept = default;
EditLock::~EditLock() = default;

stdfs::path edit_lock_path(const stdfs::path& file) {
  const stdfs::path edited = final_link_target(file).value_or(file);
  stdfs::path lock = edited;
  lock += ".lock";
  return lock;
}

namespace {

Result<EditLock> take(const stdfs::path& file, milliseconds wait) {
  const auto deadline = steady_clock::now() + wait;
  const stdfs::path lock = edit_lock_path(file);
  std::unique_lock in_process(in_process_mutex(lock), std::defer_lock);
  if (!in_process.try_lock_until(deadline)) return timed_out(lock, wait);
  ensure_private_parent(lock);
  milliseconds pause{1};
  for (;;) {
    process::OwnedFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) return cannot_lock(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return cannot_lock(errno);
      const auto now = steady_clock::now();
      if (now >= deadline) return timed_out(lock, wait);
      std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, kLongestPause);
    }
    switch (place_of(fd.get(), lock)) {
      case Place::Here: {
        auto held = std::make_unique<EditLock::Held>();
        held->path = lock;
        held->file = std::move(fd);
        held->in_process = std::move(in_process);
        return EditLock(std::move(held));
      }
      case Place::Gone: break;
      case Place::Unknown: return cannot_lock(errno);
    }
    // The file held was removed by the holder before this one; the next open finds the one in its
    // place or makes it.
    if (steady_clock::now() >= deadline) return timed_out(lock, wait);
  }
}

}  // namespace

// Paths and the table of mutexes allocate; running out of memory fails this take only.
Result<EditLock> lock_for_edit(const stdfs::path& file, milliseconds wait) {
  try {
    return take(file, wait);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace libdrov::base::fs
