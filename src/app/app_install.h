// The product's own install: the running executable and the directory that holds it, recognised
// by the release marker beside the executable, so that no update or clean-up ever touches the
// directory of another program (a plain `node`, say). Also the updater's fixed names there and
// the removal of what earlier updates left. Blocking file-system calls; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/service_settings.h"
#include "base/error.h"

namespace libdrov::app {

// A regular file that every release ships beside its executable.
inline constexpr std::string_view kReleaseMarker = ".drovane-release";
inline constexpr std::string_view kDownloadFile = "update_download.tmp";
inline constexpr std::string_view kExtractDir = "update_extract_tmp";

struct AppInstall {
  std::filesystem::path executable;
  std::filesystem::path dir;
};

// The file of the running program, as the operating system reports it.
base::Result<std::filesystem::path> running_executable();

// The executable (the settings' one when given) and its directory; the I/O error when the
// executable cannot be found, "Failed to get app directory" when it has no directory or no
// release marker stands beside it.
base::Result<AppInstall> find_app_install(const AppServiceSettings& settings);

// The extension the clean-up matches: the text after the last "." of `name`, none when the only
// "." is the first character.
std::string_view name_extension(std::string_view name);

// Removes the regular files (links are not followed) of the install's directory whose extension
// is "old" or "tmp_update" or whose name is update_download.tmp, except the executable itself,
// ignoring failures, then the directory update_extract_tmp with everything in it, whose failure
// is returned.
base::Result<void> cleanup_update_leftovers(const AppServiceSettings& settings);

}  // namespace libdrov::app
