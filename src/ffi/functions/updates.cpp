// The update and welcome functions: the update check, the self-update (given a release, or the
// whole command-line update printing to standard output), the clean-up of update leftovers, and
// the process-wide welcome document cache. The asynchronous ones block a runtime worker for their
// transfers; the synchronous ones the JavaScript thread for a directory listing or a copy of the
// cache. Failures carry the service's text under this function's own prefix.
#include <optional>
#include <string>
#include <utility>

#include "app/app_install.h"
#include "app/self_update.h"
#include "app/service_settings.h"
#include "app/update_check.h"
#include "app/welcome_cache.h"
#include "ffi/js_object.h"
#include "ffi/module_function.h"

namespace libdrov::ffi {

// CoreUpdateCheckResult.
struct JsUpdateCheck {
  app::UpdateInfo info;
};

Napi::Value to_js(Napi::Env env, const JsUpdateCheck& value) {
  const app::UpdateInfo& u = value.info;
  return JsObject(env)
      .boolean("hasUpdate", u.has_update)
      .text("latestVersion", u.latest_version)
      .text("currentVersion", u.current_version)
      .text("releaseUrl", u.release_url)
      .text("releaseMd5", u.release_checksum)
      .value();
}

namespace {

template <class T>
base::Result<T> prefixed(std::string_view prefix, base::Result<T> result) {
  if (!result) return base::fail(std::string(prefix) + result.error().message);
  return result;
}

base::Result<JsUpdateCheck> check_app_update() {
  auto info =
      prefixed("Update check failed: ", app::check_for_update(app::service_settings_from_environment(), {}));
  if (!info) return std::unexpected(std::move(info.error()));
  return JsUpdateCheck{std::move(*info)};
}

base::Result<void> perform_app_update(std::string url, std::string checksum) {
  return prefixed("Update execution failed: ",
                  app::perform_update(url, checksum, false, app::service_settings_from_environment(), {}));
}

base::Result<void> perform_app_update_cli() {
  return prefixed("Update execution failed: ",
                  app::run_cli_update(app::service_settings_from_environment(), {}));
}

base::Result<void> cleanup_app_updates() {
  return prefixed("Update cleanup failed: ",
                  app::cleanup_update_leftovers(app::service_settings_from_environment()));
}

std::optional<std::string> get_welcome_msg_cached() {
  return app::cached_welcome_msg_json(app::welcome_msg_cache());
}

base::Result<void> init_welcome_msg_cache() {
  return prefixed(
      "Failed to init welcome msg cache: ",
      app::cached_welcome_msg(app::welcome_msg_cache(), app::service_settings_from_environment(), {}));
}

base::Result<void> refresh_welcome_msg_cache() {
  return prefixed(
      "Failed to refresh welcome msg cache: ",
      app::cached_welcome_msg(app::welcome_msg_cache(), app::service_settings_from_environment(), {}));
}

constexpr ModuleFunction kCheckAppUpdate{"checkAppUpdate", "check_app_update", 4,
                                         async_function<check_app_update, Log::Yes>};
constexpr ModuleFunction kPerformAppUpdate{"performAppUpdate", "perform_app_update", 12,
                                           async_function<perform_app_update, Log::Yes>};
constexpr ModuleFunction kCleanupAppUpdates{"cleanupAppUpdates", "cleanup_app_updates", 13,
                                            sync_function<cleanup_app_updates, Log::Yes>};
constexpr ModuleFunction kGetWelcomeMsgCached{"getWelcomeMsgCached", "get_welcome_msg_cached", 30,
                                              sync_function<get_welcome_msg_cached, Log::No>};
constexpr ModuleFunction kInitWelcomeMsgCache{"initWelcomeMsgCache", "init_welcome_msg_cache", 31,
                                              async_function<init_welcome_msg_cache, Log::Yes>};
constexpr ModuleFunction kPerformAppUpdateCli{"performAppUpdateCli", "perform_app_update_cli", 33,
                                              async_function<perform_app_update_cli, Log::Yes>};
constexpr ModuleFunction kRefreshWelcomeMsgCache{"refreshWelcomeMsgCache", "refresh_welcome_msg_cache", 43,
                                                 async_function<refresh_welcome_msg_cache, Log::Yes>};

const RegisterFunction<kCheckAppUpdate> kCheckAppUpdateExport;
const RegisterFunction<kPerformAppUpdate> kPerformAppUpdateExport;
const RegisterFunction<kCleanupAppUpdates> kCleanupAppUpdatesExport;
const RegisterFunction<kGetWelcomeMsgCached> kGetWelcomeMsgCachedExport;
const RegisterFunction<kInitWelcomeMsgCache> kInitWelcomeMsgCacheExport;
const RegisterFunction<kPerformAppUpdateCli> kPerformAppUpdateCliExport;
const RegisterFunction<kRefreshWelcomeMsgCache> kRefreshWelcomeMsgCacheExport;

}  // namespace
}  // namespace libdrov::ffi
