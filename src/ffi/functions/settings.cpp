// The configuration and settings functions: the runtime settings setters, the default model, a
// model's context window, the log directory, the welcome wizard's bootstrap state and the legacy
// random lines. Each blocks the JavaScript thread for one load and one save of the runtime
// settings file at most (waiting for another thread of this process that holds the file's lock).
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/unicode.h"
#include "ffi/module_function.h"

namespace libdrov::ffi {
namespace {

std::string get_log_dir() {
  return base::unicode::from_utf8_lossy(base::app_dir(base::AppDirKind::Logs).native());
}

void set_banner_theme(std::string) {}

std::vector<std::string> generate_random_lines() { return {"Legacy function kept for compatibility"}; }

constexpr ModuleFunction kGetLogDir{"getLogDir", "get_log_dir", 1, sync_function<get_log_dir, Log::No>};
constexpr ModuleFunction kSetBannerTheme{"setBannerTheme", "set_banner_theme", 5,
                                         sync_function<set_banner_theme, Log::Yes>};
constexpr ModuleFunction kGenerateRandomLines{"generateRandomLines", "generate_random_lines", 21,
                                              sync_function<generate_random_lines, Log::Yes>};

const RegisterFunction<kGetLogDir> kGetLogDirExport;
const RegisterFunction<kSetBannerTheme> kSetBannerThemeExport;
const RegisterFunction<kGenerateRandomLines> kGenerateRandomLinesExport;

}  // namespace
}  // namespace libdrov::ffi
