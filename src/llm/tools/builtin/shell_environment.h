// What the shell the model drives must not inherit from the host's environment: the variables
// the system reads provider keys from. Whatever the shell can print reaches the model, the
// history, the snapshot database and the packet log. Any thread; never throws.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::builtin {

// The names to leave out, each once: every key variable of the environment provider table,
// whatever the environment holds, then, in the order of `environment` ("NAME=value" entries),
// every other variable whose value equals one of `keys`. Values and keys are compared without
// surrounding white space, and keys too short to be masked match nothing.
std::vector<std::string> provider_key_variables(std::span<const std::string_view> environment,
                                                std::span<const std::string> keys);

// provider_key_variables of this process's environment and of the configured providers' keys
// (the table's names alone when the configuration cannot be loaded).
std::vector<std::string> hidden_shell_variables();

}  // namespace libdrov::llm::tools::builtin
