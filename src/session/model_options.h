// The provider and model choices a session can switch to, for the front end's model picker: the
// provider entries its agent holds (as of opening or the last configuration reload), in order.
// Pure; the caller holds the agent's lock while the entries are read.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "config/provider_entry.h"

namespace libdrov::session {

struct ModelOption {
  std::string provider;
  std::string model_id;  // may be empty
  std::string model;
  friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

// One option per entry, its three texts trimmed of Unicode white space; an entry whose provider
// id or model name is blank is left out. Neither sorted nor deduplicated.
std::vector<ModelOption> model_options(std::span<const config::RuntimeProviderConfigPartial> entries);

}  // namespace libdrov::session
