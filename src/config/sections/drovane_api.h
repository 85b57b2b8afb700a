// The `drovane_api` section: where the welcome document is fetched from. A default-constructed
// record holds the built-in address, which is also what an empty section reads as. Pure.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// The built-in welcome document address (its host is the build setting DROVANE_WELCOME_HOST); the
// welcome fetch uses it when the section or its key is absent.
inline constexpr const char* kDefaultWelcomeApi = "https://" DROVANE_WELCOME_HOST "/welcome.json";

struct DrovaneApiConfig {
  std::string welcome_api = kDefaultWelcomeApi;

  static constexpr auto kRecord = base::record::describe<DrovaneApiConfig>(
      "struct DrovaneApiConfig",
      base::record::field("welcome_api", &DrovaneApiConfig::welcome_api).or_value(kDefaultWelcomeApi));
  friend bool operator==(const DrovaneApiConfig&, const DrovaneApiConfig&) = default;
};

// Reads the section from its TOML value; `text` is the document, shown in failure texts.
base::Result<DrovaneApiConfig> drovane_api_config_from_toml(const base::record::Node& value,
                                                            std::string_view text);

}  // namespace libdrov::config::sections
