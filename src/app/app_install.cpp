/*
 * Finds the directory of the running program and clears update remains from it. The clean-up
 * starts with `find_app_install`, so nothing is removed unless the release marker stands beside
 * the executable. Failures to list or remove single files are passed over, while one in removing
 * the extract directory reaches the caller.
 */
#include "app/app_install.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

#include "app/io.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

// `lstat` does not follow links, so a link is no regular file here, even one that points to a
// regular file; a failed call also gives false.
bool is_regular_file_here(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_leftover(std::string_view name) {
  const std::string_view extension = name_extension(name);
  return extension == "old" || extension == "tmp_update" || name == kDownloadFile;
}

}  // namespace

base::Result<fs::path> running_executable() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // Called without a buffer, this only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::unexpected(io_error(ENAMETOOLONG));
  std::error_code error;
  fs::path path = fs::canonical(buffer.data(), error);
  if (error) return std::unexpected(io_error(error));
  return path;
#else
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(io_error(error));
  return path;
#endif
}

base::Result<AppInstall> find_app_install(const AppServiceSettings& settings) {
  auto executable = settings.executable_path ? settings.executable_path() : running_executable();
  if (!executable) return std::unexpected(executable.error());
  AppInstall install{*executable, executable->parent_path()};
  // A bare name such as "app" has an empty parent; without the first test the marker would be
  // looked up in the current directory.
  if (install.dir.empty() || !is_regular_file_here(install.dir / kReleaseMarker)) {
    return base::fail("Failed to get app directory");
  }
  return install;
}

std::string_view name_extension(std::string_view name) {
  // "a.tar.old" gives "old", while ".old" gives nothing and so survives the clean-up.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

base::Result<void> cleanup_update_leftovers(const AppServiceSettings& settings) {
  auto install = find_app_install(settings);
  if (!install) return std::unexpected(install.error());
  std::error_code error;
  for (fs::directory_iterator it(install->dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (!is_leftover(path.filename().native()) || !is_regular_file_here(path)) continue;
    if (path.filename() == install->executable.filename()) continue;  // the program, whatever its name
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  const fs::path extract_dir = install->dir / kExtractDir;
  // The link's own status is read, so a dangling link still counts as present and is removed.
  if (fs::symlink_status(extract_dir, error).type() != fs::file_type::not_found) {
    fs::remove_all(extract_dir, error);  // a link there is removed, not followed
    if (error) return std::unexpected(io_error(error));
  }
  return {};
}

}  // namespace libdrov::app
