// From a configured provider entry to a ProviderHandle: the variant chosen from the entry's
// protocol and the provider's brand, the client record filled, and the handles an agent has made
// kept per (provider id, model). Construction makes no request and cannot fail; resolution fails
// only on the choice of entry. The cache and agent state are the caller's, guarded by its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/provider_entry.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models {

// Appended to the system prompt of the Zhipu family (bigmodel_cn, bigmodel_cn_plan, z_ai, z_ai_plan).
extern const std::string_view kZhipuFormatRule;

struct ProviderClientValues {
  std::string provider_id;
  std::string provider_protocol;
  std::string base_url;
  std::string api_key;
  std::string model;
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::string modalities_input;
  std::string modalities_output;
  std::optional<std::string> system_prompt;
  std::uint64_t output_max_tokens = 0;
  std::uint64_t input_max_tokens = 0;
  std::uint64_t context_window = 0;
};

// The handle for the values; texts and numbers are taken as they come. The key is remembered for
// the packet log to mask.
ProviderHandle create_provider_client(const ProviderClientValues& values);
// The chat-completions family's part of create_provider_client.
ProviderHandle build_openai_compatible_client(const ProviderClientValues& values);

// The API base URL a chat-completions variant sends to, from the entry's base URL.
std::string chat_completions_api_base(ProviderVariant variant, std::string_view base_url);

struct ProviderCacheKey {
  std::string provider_id;
  std::string model;
  friend bool operator==(const ProviderCacheKey&, const ProviderCacheKey&) = default;
};

struct ProviderCacheKeyHash {
  std::size_t operator()(const ProviderCacheKey& key) const {
    return std::hash<std::string>{}(key.provider_id) * 31 + std::hash<std::string>{}(key.model);
  }
};

using ProviderHandleCache =
    std::unordered_map<ProviderCacheKey, std::shared_ptr<const ProviderHandle>, ProviderCacheKeyHash>;

// A cached handle with the same system prompt, or a new one built from the chosen entry and stored
// under the key. Every entry's key is remembered for the packet log to mask. Fails with "Duplicate provider
// config for {id}:{model}" or "Provider/model not configured: {id}:{model}", leaving the cache as it was.
base::Result<std::shared_ptr<const ProviderHandle>> resolve_provider(
    ProviderHandleCache& cache, std::string_view provider_id, std::string_view model,
    const std::vector<config::RuntimeProviderConfigPartial>& entries,
    const std::optional<std::string>& system_prompt);

// What an agent keeps of its provider.
struct AgentProviderState {
  std::vector<config::RuntimeProviderConfigPartial> entries;
  std::string provider_id;
  std::string model;
  std::optional<std::string> system_prompt;
  std::shared_ptr<const ProviderHandle> handle;
  ProviderHandleCache cache;
};

// Switches the agent to the provider and model. Fails with "Provider not found: {id}" or
// "Duplicate provider config for {id}:{model}" (nothing changed), or with resolve_provider's
// failure (the new ids kept, the previous handle too).
base::Result<void> find_provider_config(AgentProviderState& state, std::string_view provider_id,
                                        std::string_view model);

}  // namespace libdrov::llm::models
