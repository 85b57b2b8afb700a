// The sampling settings of a model request: temperature, nucleus (top_p) and the frequency and
// presence penalties, as one value that the model catalogue, the provider entries, the client
// records and the request builders carry. Records with a field table read and write the four
// numbers as fields of their own (a field naming a member of a member), so files and request
// bodies keep their keys. Plain values; any thread.
#pragma once

#include <optional>

namespace libdrov::catalogue {

struct SamplingSettings {
  double temperature = 0;
  double top_p = 0;
  double frequency_penalty = 0;
  double presence_penalty = 0;
  friend bool operator==(const SamplingSettings&, const SamplingSettings&) = default;
};

// Temperature 0, top_p 1, no penalties: what a client record holds until an entry fills it.
inline constexpr SamplingSettings kPlainSampling{
    .temperature = 0, .top_p = 1, .frequency_penalty = 0, .presence_penalty = 0};

// The settings as an entry writes them, each one optional.
struct SamplingOverrides {
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;

  // Each value that is given, else the fallback's.
  SamplingSettings over(const SamplingSettings& fallback) const {
    return {temperature.value_or(fallback.temperature), top_p.value_or(fallback.top_p),
            frequency_penalty.value_or(fallback.frequency_penalty),
            presence_penalty.value_or(fallback.presence_penalty)};
  }
  friend bool operator==(const SamplingOverrides&, const SamplingOverrides&) = default;
};

}  // namespace libdrov::catalogue
