/*
 * Directories are built in two steps: `home_dir` finds the home, and `app_dir_under` joins the
 * fixed parts for each kind without touching the file system. The configuration paths use the
 * `Home` directory only when no environment variable decides. Only the two `ensure_` functions
 * create anything, and they report failure through an error code instead of an exception.
 */
#include "base/app_dirs.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include "base/env.h"
#include "base/unicode.h"

namespace libdrov::base {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> account_home_dir() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` returns -1 when it has no suggestion; 16384 bytes are the start then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer needed for an entry has no fixed bound; grow it until the lookup fits.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    // Ends the growth: from 16384, six doublings reach 1048576 bytes, and if even that is too
    // small, the account counts as having no home.
    if (buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  // `found` is null both when the user has no entry and when the lookup failed for another reason.
  // `pw_dir` points into `buffer`, so it must be copied into the path before returning.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

// For messages only: a path may hold bytes that are not UTF-8, and the lossy text must not be used
// to open it.
std::string display(const fs::path& path) { return base::unicode::from_utf8_lossy(path.native()); }

// The file variable wins over the directory variable, and `file_name` is not appended to it.
fs::path config_file(const char* file_var, const char* dir_var, std::string_view file_name) {
  if (auto file = base::env_var_nonblank(file_var)) return fs::path(*file);
  if (auto dir = base::env_var_nonblank(dir_var)) return fs::path(*dir) / file_name;
  return app_dir(AppDirKind::Home) / file_name;
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  return account_home_dir();
}

fs::path app_dir_under(AppDirKind kind, const std::optional<fs::path>& home) {
  switch (kind) {
    case AppDirKind::Home: return home ? *home / ".drov" : fs::path(".drov");
    // The parentheses make both cases share the tail: without a home the result is
    // "./drovane/logs".
    case AppDirKind::Logs: return (home ? *home / "Library" / "Logs" : fs::path(".")) / "drovane" / "logs";
    case AppDirKind::Cache:
      return (home ? *home / "Library" / "Caches" : fs::path(".")) / "drovane" / "cache";
    case AppDirKind::Data:
      return (home ? *home / "Library" / "Application Support" : fs::path(".")) / "drovane" / "data";
  }
  return fs::path(".drov");
}

fs::path app_dir(AppDirKind kind) { return app_dir_under(kind, home_dir()); }

base::Result<fs::path> ensure_log_dir() {
  fs::path dir = app_dir(AppDirKind::Logs);
  std::error_code ec;
  // A directory that already exists is no error, so repeated calls succeed.
  fs::create_directories(dir, ec);
  if (ec)
    return base::fail(fmt::format("Failed to create log dir: {}", display(dir)), base::Error(ec.message()));
  return dir;
}

base::Result<void> ensure_parent_dir(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    return base::fail(fmt::format("Failed to create parent dir: {}", display(parent)),
                      base::Error(ec.message()));
  }
  return {};
}

fs::path current_dir_or_dot() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return fs::path(".");
  return dir;
}

fs::path user_config_path() {
  return config_file("DROVANE_CONFIG_FILE", "DROVANE_CONFIG_DIR", "drovane.json");
}

fs::path runtime_config_path() {
  return config_file("DROVANE_RUNTIME_CONFIG_FILE", "DROVANE_RUNTIME_CONFIG_DIR", "drovane-runtime.json");
}

}  // namespace libdrov::base
