/*
 * Checks the JSON text that app_config_display_json builds from a configuration. One test compares
 * the whole text for a nearly empty configuration, the other parses the text back and looks at one
 * provider's masked key, masked address and temperature.
 */
#include "config/display_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace libdrov::config {
namespace {

// Drops whatever providers and servers a default AppConfig holds, so that the tests see only what
// they add.
AppConfig empty_config() {
  AppConfig config;
  config.providers.clear();
  config.mcp_servers.clear();
  return config;
}

TEST(DisplayDocument, EmptyConfigurationHasSevenKeysAndOnlyPresentSettings) {
  AppConfig config = empty_config();
  config.runtime.language = "fr";
  config.runtime.mermaid_preview_enabled = false;
  // Comparing text rather than parsed JSON pins the key order too. Unset runtime settings are left
  // out, while the unset top-level ones appear as null.
  EXPECT_EQ(
      app_config_display_json(config),
      std::string(R"({"version":")") + DROVANE_VERSION +
          R"(","runtime":{"mermaid_preview_enabled":false,"language":"fr"},"code_highlight_theme":null,)"
          R"("code_diff_theme":null,"providers":[],"default_provider_id":null,"mcp_servers":{}})");
}

TEST(DisplayDocument, ProviderKeysAndAddressesAreMaskedAndNonFiniteNumbersAreNull) {
  struct Case {
    const char* name;
    std::string api_key;
    std::string base_url;
    double temperature;
    std::string shown_key;
    std::string shown_url;
    nlohmann::json shown_temperature;
  };
  // Blanks around a key are trimmed and a long one keeps four characters at each end: sk-0***WXYZ.
  // "sk-short" becomes "***", but an empty key stays empty.
  const std::vector<Case> cases = {
      {"long key", "  sk-0123456789abcdefWXYZ ", "https://h/v1", 0.5, "sk-0***WXYZ", "https://h/v1", 0.5},
      {"short key", "sk-short", "https://h/v1?key=0123456789abcdefWXYZ&x=1", 1.0, "***",
       "https://h/v1?key=0123***WXYZ&x=1", 1.0},
      {"no key", "", "https://user:0123456789abcdefWXYZ@h/v1", std::numeric_limits<double>::quiet_NaN(), "",
       "https://***:0123***WXYZ@h/v1", nullptr},
      {"infinite", "k", "", std::numeric_limits<double>::infinity(), "***", "", nullptr},
  };
  for (const Case& c : cases) {
    AppConfig config = empty_config();
    RuntimeProviderConfigPartial entry;
    entry.provider_id = "p";
    entry.api_key = c.api_key;
    entry.base_url = c.base_url;
    entry.sampling.temperature = c.temperature;
    config.providers.push_back(entry);
    const nlohmann::json shown = nlohmann::json::parse(app_config_display_json(config))["providers"][0];
    EXPECT_EQ(shown["api_key"], c.shown_key) << c.name;
    EXPECT_EQ(shown["base_url"], c.shown_url) << c.name;
    EXPECT_EQ(shown["temperature"], c.shown_temperature) << c.name;
    // The count is the same in each row, so a null temperature still has its key.
    EXPECT_EQ(shown.size(), 18u) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::config
