#include "logging/log_dir.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/app_dirs.h"
#include "base/env.h"

namespace libdrov::logging {
namespace {

namespace fs = std::filesystem;

bool ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked through a descriptor opened without following links, so what is checked is what is
  // tightened.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  if (ok && (info.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// The temporary directory from the variables the C++ library consults, in its order, each read as
// every variable is: one set to nothing counts as unset, where the library would take the empty
// path and fail.
fs::path temp_dir() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (auto value = base::env_var_nonblank(name)) return fs::path(*value);
  }
  return fs::path("/tmp");
}

}  // namespace

std::optional<fs::path> ensure_private_temp_log_dir(const fs::path& temp) {
  const fs::path base = temp / "drovane";
  const fs::path logs = base / "logs";
  if (!ensure_private_dir(base) || !ensure_private_dir(logs)) return std::nullopt;
  return logs;
}

std::optional<fs::path> resolve_log_dir() {
  if (auto dir = base::ensure_log_dir()) return *std::move(dir);
  return ensure_private_temp_log_dir(temp_dir());
}

}  // namespace libdrov::logging
