/*
 * Builds a provider handle from the trimmed input and catalogue defaults, then sends one user
 * message on the calling thread while a second thread waits for the limit. The threads share a
 * flag and a stop source: at the limit the timer sets the flag and stops the request. The timer is
 * joined before the flag is read, so the verdict is settled by then. Outcomes are tested in the
 * order timeout, failure, answer, and each branch logs before it returns.
 */
#include "llm/models/connectivity_check.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"
#include "base/runtime/clock.h"
#include "base/unicode.h"
#include "catalogue/config_llm_default.h"
#include "catalogue/config_llm_provider.h"
#include "llm/models/provider_logging.h"
#include "llm/models/provider_resolve.h"
#include "logging/logging.h"

namespace libdrov::llm::models {
namespace {

constexpr std::chrono::milliseconds kDefaultLimit{60'000};
constexpr std::uint64_t kOutputTokenLimit = 256;
constexpr std::string_view kTarget = "libdrov";

// Fractions survive the division in double: 1500 ms reads "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

// The provider's failure text for the log: query secrets of addresses and the key masked.
std::string loggable(std::string_view error, const std::string& api_key) {
  // The text is wrapped as a JSON string because both masking steps work on JSON values; the key
  // goes in as a span of one.
  nlohmann::json text = redact_packet_payload(nlohmann::json(std::string(error)));
  text = mask_packet_secrets(std::move(text), std::span(&api_key, 1));
  return text.is_string() ? text.get<std::string>() : std::string(error);
}

std::uint32_t elapsed_ms(base::runtime::Instant start) {
  const auto now = base::runtime::steady_clock().now();
  // A clock reading before the start counts as 0, and the upper bound below keeps a very long wait
  // from wrapping when it is narrowed to 32 bits.
  if (now < start) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, UINT32_MAX));
}

}  // namespace

std::chrono::milliseconds connectivity_time_limit() {
  const std::optional<std::string> value = base::env_var_nonblank("DROVANE_CONNECTIVITY_TIMEOUT_MS");
  if (!value) return kDefaultLimit;
  const std::string_view text = base::unicode::trim(*value);
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole trimmed text must be the number: " 2500 " gives 2500 ms, while "5000ms" stops at the
  // "m" and falls back to the default, as do 0, negative values and numbers too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return kDefaultLimit;
  return std::chrono::milliseconds(ms);
}

ConnectivityResult check_provider_connectivity(const ConnectivityRequest& request,
                                               std::chrono::milliseconds limit) {
  const std::string provider_id(base::unicode::trim(request.provider_id));
  const std::string model(base::unicode::trim(request.model));
  const auto preset = catalogue::find_provider_preset(provider_id);
  const catalogue::LlmModelDefuaultConfig& defaults = catalogue::model_defaults();
  const ProviderHandle handle = create_provider_client(ProviderClientValues{
      .provider_id = provider_id,
      .provider_protocol = preset ? preset->provider_protocol : std::string(),
      .base_url = std::string(base::unicode::trim(request.base_url)),
      .api_key = request.api_key,
      .model = model,
      .sampling = defaults.sampling,
      .output_max_tokens = kOutputTokenLimit,
      .input_max_tokens = defaults.input_max_tokens,
      .context_window = defaults.context_window,
  });

  // Taken after the handle is built, so limit and latency both count from this instant and leave
  // out the set-up.
  const base::runtime::Instant start = base::runtime::steady_clock().now();
  // Declared before the timer, which captures by reference: should the chat throw, the jthread is
  // stopped and joined before these two are destroyed.
  std::stop_source request_stop;
  std::atomic<bool> timed_out = false;
  // The race: the request runs here; the timer stops it when the limit comes first.
  std::jthread timer([&](std::stop_token done) {
    if (base::runtime::steady_clock().sleep_until(start + limit, done)) {
      timed_out = true;
      request_stop.request_stop();
    }
  });
  std::vector<OpenAiMessage> conversation{OpenAiMessage{.role = OpenAiRole::User, .content = "hi"}};
  auto answer = handle.chat(std::move(conversation), std::nullopt, request_stop.get_token());
  // Wakes the timer early; without it the join would wait out the rest of the limit even after a
  // quick answer.
  timer.request_stop();
  timer.join();
  const std::uint32_t latency = elapsed_ms(start);

  // Tested before the answer, since a request stopped by the timer may come back as an ordinary
  // failure. An answer that arrives after the flag was set is also reported as a timeout.
  if (timed_out) {
    logging::log_warn(kTarget, "[ConnectivityCheck] TIMEOUT provider={} model={} after {}s", provider_id,
                      model, seconds_text(limit));
    return {false, latency, "", fmt::format("Connection timeout ({}s)", seconds_text(limit))};
  }
  if (!answer) {
    logging::log_warn(kTarget, "[ConnectivityCheck] FAIL provider={} model={} error={} latency={}ms",
                      provider_id, model, loggable(answer.error().message, request.api_key), latency);
    return {false, latency, "", answer.error().message};
  }
  std::string server_model = model;
  if (answer->is_object()) {
    if (auto it = answer->find("model"); it != answer->end() && it->is_string())
      server_model = it->get<std::string>();
  }
  logging::log_info(kTarget, "[ConnectivityCheck] OK provider={} model={} server_model={} latency={}ms",
                    provider_id, model, server_model, latency);
  return {true, latency, std::move(server_model), ""};
}

}  // namespace libdrov::llm::models
