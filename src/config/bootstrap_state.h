// Whether the front end should show its welcome wizard, and the language the user chose, read
// straight from the two configuration files without loading (or writing) the configuration. Every
// file or parse problem becomes an answer. Blocks for two file reads and the saved-session count.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace libdrov::config {

struct BootstrapState {
  bool needs_welcome_wizard = true;
  std::optional<std::string> runtime_language;
  friend bool operator==(const BootstrapState&, const BootstrapState&) = default;
};

// `saved_session_count` lists the saved sessions (none when listing fails); it is called when the
// runtime file is missing (its outcome then unused: listing creates the session database) or reads.
BootstrapState config_bootstrap_state(const std::function<std::optional<std::size_t>()>& saved_session_count);

}  // namespace libdrov::config
