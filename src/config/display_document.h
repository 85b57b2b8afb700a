// The effective configuration as the front end's configuration view shows it: one compact JSON
// document (version, runtime settings, themes, providers, default provider, MCP servers) in which
// every secret is masked (masking.h): API keys, sensitive query values of provider and server
// addresses, sensitive environment entries, headers and command-line arguments. Pure; never fails.
#pragma once

#include <string>

#include "config/app_config.h"

namespace libdrov::config {

std::string app_config_display_json(const AppConfig& config);

}  // namespace libdrov::config
