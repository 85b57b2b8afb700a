#include "app/install_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app/io.h"
#include "base/unicode.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& path) { return base::unicode::from_utf8_lossy(path.native()); }

std::unexpected<base::Error> last_error() { return std::unexpected(io_error(errno)); }

base::Result<void> copy_contents(int from, int to) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += put;
    }
  }
}

// `from` (a file with its permission bits, or a link as a link) copied to `to`: written to a
// sibling first and renamed over `to`, so `to` is never half written and a link there is replaced
// rather than written through.
base::Result<void> copy_beside(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return last_error();
  fs::path staged = to;
  staged += ".tmp_update";
  ::unlink(staged.c_str());
  auto written = [&]() -> base::Result<void> {
    if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      const fs::path target = fs::read_symlink(from, error);
      if (error) return std::unexpected(io_error(error));
      if (::symlink(target.c_str(), staged.c_str()) != 0) return last_error();
      return {};
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(io_error(EISDIR));
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return last_error();
    UniqueFd copy(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) return last_error();
    if (auto copied = copy_contents(source.get(), copy.get()); !copied) return copied;
    if (::fchmod(copy.get(), info.st_mode & 07777) != 0 || ::fsync(copy.get()) != 0) return last_error();
    return {};
  }();
  if (written && ::rename(staged.c_str(), to.c_str()) != 0) written = last_error();
  if (!written) ::unlink(staged.c_str());
  return written;
}

// Puts the entries of `dir` (a rename into it, say) on disk. Best effort: the move itself has
// happened, and some file systems cannot sync a directory.
void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}

}  // namespace

base::Result<void> move_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) {
    sync_dir(to.parent_path());
    return {};
  }
  const int error = errno;
  if (error != EXDEV && error != EEXIST) {
    return base::fail(fmt::format("Failed to move file from {} to {}", display(from), display(to)),
                      io_error(error));
  }
  if (auto copied = copy_beside(from, to); !copied) return copied;
  sync_dir(to.parent_path());
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

base::Result<void> move_tree(const fs::path& from, const fs::path& to, const fs::path& executable) {
  // The names first: the walk empties the directory it lists.
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return std::unexpected(io_error(error));
  std::sort(entries.begin(), entries.end());

  for (const fs::path& entry : entries) {
    const fs::path target = to / entry.filename();
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error) return std::unexpected(io_error(error));
    if (fs::is_directory(status)) {
      const fs::file_status existing = fs::symlink_status(target, error);
      if (existing.type() == fs::file_type::not_found) {
        fs::create_directories(target, error);
        if (error) return std::unexpected(io_error(error));
        sync_dir(to);
      } else if (!fs::is_directory(existing)) {
        // A link or a file where the update has a directory: never written through.
        return base::fail(fmt::format("Failed to move file from {} to {}", display(entry), display(target)),
                          io_error(ENOTDIR));
      }
      if (auto moved = move_tree(entry, target, executable); !moved) return moved;
    } else if (same_path(target, executable)) {
      if (auto replaced = replace_binary_with_backup(executable, entry); !replaced) return replaced;
    } else if (auto moved = move_path(entry, target); !moved) {
      return moved;
    }
  }
  return {};
}

fs::path backup_path(const fs::path& executable) {
  fs::path backup = executable;
  backup.replace_extension("old");
  // An executable already named *.old would otherwise be its own backup, removed to make room.
  if (backup == executable) backup += ".old";
  return backup;
}

base::Result<void> replace_binary_with_backup(const fs::path& executable, const fs::path& new_file) {
  const fs::path backup = backup_path(executable);
  ::unlink(backup.c_str());
  struct stat info {};
  const bool have_mode = ::stat(executable.c_str(), &info) == 0;
  struct stat own {};
  FileIdentity original;
  if (::lstat(executable.c_str(), &own) == 0) original = {own.st_dev, own.st_ino};

  // The executable stays where it is while the backup is made, so it is never missing.
  if (::link(executable.c_str(), backup.c_str()) != 0) {
    if (auto copied = copy_beside(executable, backup); !copied) {
      return base::fail("Failed to backup current binary", copied.error());
    }
  }
  struct stat incoming {};
  if (have_mode && ::lstat(new_file.c_str(), &incoming) == 0 && S_ISREG(incoming.st_mode)) {
    ::chmod(new_file.c_str(), info.st_mode & 07777);  // a downloaded file is not yet executable
  }
  auto moved = move_path(new_file, executable);
  if (moved) return {};
  if (restore_binary(executable, backup, original)) {
    return base::fail("Failed to replace binary, rolled back", moved.error());
  }
  return base::fail(fmt::format("Failed to replace binary; the previous one is kept at {}", display(backup)),
                    moved.error());
}

base::Result<void> restore_binary(const fs::path& executable, const fs::path& backup,
                                  const FileIdentity& original) {
  struct stat now {};
  if (::lstat(executable.c_str(), &now) == 0 && FileIdentity{now.st_dev, now.st_ino} == original) return {};
  if (::rename(backup.c_str(), executable.c_str()) != 0) return last_error();
  sync_dir(executable.parent_path());
  return {};
}

}  // namespace libdrov::app
