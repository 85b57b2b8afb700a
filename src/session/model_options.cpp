/*
 * Turns provider entries into model choices in one pass, skipping any entry that lacks a provider
 * id or a model name.
 */
#include "session/model_options.h"

#include "base/unicode.h"

namespace libdrov::session {

std::vector<ModelOption> model_options(std::span<const config::RuntimeProviderConfigPartial> entries) {
  std::vector<ModelOption> options;
  for (const auto& entry : entries) {
    // The trimmed views point into the entry's own text, so the option below stores copies.
    const std::string_view provider = base::unicode::trim(entry.provider_id);
    const std::string_view model = base::unicode::trim(entry.model_name);
    if (provider.empty() || model.empty()) continue;
    options.push_back(ModelOption{std::string(provider), std::string(base::unicode::trim(entry.model_id)),
                                  std::string(model)});
  }
  return options;
}

}  // namespace libdrov::session
