// The user's own provider entries, the array "providers" of the user file (user_file.h): listed
// completed from the provider presets and the model catalogue, merged in by id
// ("{provider_id}:{model_id}"), and removed by provider id and model name unless the entry is the
// default selection. Each edit blocks for one read and at most one write of the file, and while
// another edit holds the file's lock (user_file.h; deleting also loads the configuration); a
// failure leaves the file as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::config {

// An entry as the front end gives it; unset optional values are filled while saving.
struct UserProviderInput {
  std::string provider_brand;
  std::optional<std::string> provider_protocol;
  std::string provider_id;
  std::optional<std::string> model_id;
  std::string model_name;
  std::string base_url;
  std::string api_key;
  std::optional<std::string> provider_desc;
  std::optional<bool> is_stream_enable;
  std::optional<std::uint32_t> context_window;
  std::optional<std::uint32_t> input_max_tokens;
  std::optional<std::uint32_t> output_max_tokens;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<std::string> modalities_input;
  std::optional<std::string> modalities_output;
};

// An entry as listed: every value filled but the three that may have none.
struct UserProviderView {
  std::string provider_brand;
  std::optional<std::string> provider_protocol;
  std::string provider_id;
  std::optional<std::string> model_id;
  std::string model_name;
  std::string base_url;
  std::string api_key;
  std::optional<std::string> provider_desc;
  bool is_stream_enable = false;
  std::uint32_t context_window = 0;
  std::uint32_t input_max_tokens = 0;
  std::uint32_t output_max_tokens = 0;
  double temperature = 0;
  double top_p = 0;
  double frequency_penalty = 0;
  double presence_penalty = 0;
  std::string modalities_input;
  std::string modalities_output;
  friend bool operator==(const UserProviderView&, const UserProviderView&) = default;
};

// The file's entries in file order (none without a file); the user file's read failures.
base::Result<std::vector<UserProviderView>> load_user_providers();

// Merges the entries into the file: an entry whose id is already there replaces it in place (one
// given without a model id also the element the file holds under its model name without one), a
// new one is appended; entries from the environment ("-env" ids) are never stored. A "providers"
// that is neither an array nor null fails with "Failed to parse user config: `providers` is not
// an array" (deleting too), the file left as it is.
base::Result<void> save_user_providers(const std::vector<UserProviderInput>& entries);

// Removes every entry whose trimmed provider id and model name equal the trimmed texts exactly.
// Refuses with "Cannot delete the current or default model" (the effective default) or "... (raw
// id check)" (the runtime file's stored default); "Failed to load config: {}".
base::Result<void> delete_user_provider(std::string_view provider_id, std::string_view model_name);

}  // namespace libdrov::config
