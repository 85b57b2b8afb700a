// `getAppConfig`: the effective configuration as one masked JSON document for the front end's
// configuration view. Blocks the JavaScript thread for one load of the configuration.
#include <cstdio>
#include <string>

#include "config/display_document.h"
#include "config/load.h"
#include "ffi/module_function.h"

namespace libdrov::ffi {
namespace {

std::string get_app_config() {
  auto config = config::load_app_config();
  if (!config) {
    std::fprintf(stderr, "Failed to load config: %s\n", config.error().chain().c_str());
    return "{}";
  }
  return config::app_config_display_json(*config);
}

constexpr ModuleFunction kFunctions[] = {
    {"getAppConfig", "get_app_config", 3, sync_function<get_app_config, Log::No>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
