#include "session/execute/retry_policy.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/read.h"
#include "base/unicode.h"

namespace libdrov::session::execute {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

bool contains_any_folded(std::string_view text, std::initializer_list<std::string_view> needles) {
  const std::string folded = base::unicode::to_lower(text);
  return contains_any(folded, needles);
}

// A decimal number of seconds, whole text; none for anything else or for values a wait cannot
// sensibly take.
std::optional<double> read_seconds(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > 86400) return std::nullopt;
  return value;
}

std::optional<double> delay_from_description(std::string_view text) {
  const auto at = text.find("description: ");
  if (at == std::string_view::npos) return std::nullopt;
  auto document = base::json::parse(text.substr(at + 13));
  if (!document || !document->is_object()) return std::nullopt;
  const auto error = document->find("error");
  if (error == document->end() || !error->is_object()) return std::nullopt;
  const auto details = error->find("details");
  if (details == error->end() || !details->is_array()) return std::nullopt;
  for (const auto& element : *details) {
    if (!element.is_object()) continue;
    const auto delay = element.find("retryDelay");
    if (delay == element.end() || !delay->is_string()) continue;
    const auto& value = delay->get_ref<const std::string&>();
    if (value.empty() || value.back() != 's') continue;
    if (auto seconds = read_seconds(std::string_view(value).substr(0, value.size() - 1))) return seconds;
  }
  return std::nullopt;
}

std::optional<double> delay_from_hint(std::string_view text) {
  const auto at = text.find("retry in ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + 9);
  const auto s = rest.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  return read_seconds(base::unicode::trim(rest.substr(0, s)));
}

}  // namespace

bool is_context_limit_failure(std::string_view text) {
  return contains_any_folded(text, {"context_limit_exceeded", "model_context_window_exceeded",
                                    "context_length_exceeded", "context_window_exceeded"});
}

bool is_rate_limit_failure(std::string_view text) {
  return contains_any(text, {"code 429", "RESOURCE_EXHAUSTED", "Rate limit"});
}

bool is_rejected_request_failure(std::string_view text) {
  return contains_any_folded(text, {"invalid_request_error", "invalid_parameter_error", "bad request"});
}

bool is_transient_failure(std::string_view text) {
  return contains_any_folded(
      text, {"failed to initiate llm stream", "failed to send request to llm api", "error sending request"});
}

std::chrono::milliseconds rate_limit_delay(std::string_view text) {
  std::optional<double> seconds = delay_from_description(text);
  if (!seconds) seconds = delay_from_hint(text);
  if (!seconds) return std::chrono::seconds(5);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(*seconds * 1000)));
}

std::string format_short_duration(std::chrono::milliseconds duration) {
  const std::int64_t ms = duration.count() < 0 ? 0 : duration.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  const std::int64_t minutes = ms / 60000;
  const std::int64_t rest_ms = ms % 60000;
  std::string seconds = rest_ms % 1000 == 0 ? fmt::format("{}s", rest_ms / 1000)
                                            : fmt::format("{}s", static_cast<double>(rest_ms) / 1000.0);
  if (minutes == 0) return seconds;
  if (rest_ms == 0) return fmt::format("{}m", minutes);
  return fmt::format("{}m {}", minutes, seconds);
}

std::string pick_error_message(const base::Error& failure) {
  constexpr std::array<std::string_view, 4> kFramePrefixes = {"Agent execution failed", "Failed to initiate",
                                                              "Tool execution", "Error reading"};
  for (const base::Error* link = &failure; link != nullptr; link = link->cause.get()) {
    const std::string text = link->chain();
    bool framed = false;
    for (std::string_view prefix : kFramePrefixes) framed = framed || text.starts_with(prefix);
    if (!framed) return text;
  }
  return failure.chain();
}

}  // namespace libdrov::session::execute
