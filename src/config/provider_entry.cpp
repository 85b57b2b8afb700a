/*
 * Completes provider entries read from the user's file, looks them up, and saves that file. An
 * entry is first read as `ProviderEntryAsRead`, whose optional members record what the file left
 * out; `complete_provider_entry` then trims the identifiers and fills the gaps from the catalogue.
 * Single entries and the provider list of a whole file both take this path. Sampling numbers
 * written as strings pass a strict grammar check before conversion.
 */
#include "config/provider_entry.h"

#include <cctype>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/app_dirs.h"
#include "base/fs/replace_file.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/text/decimal_range.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"

namespace libdrov::config {
namespace {

namespace record = base::record;

// The casts matter: `std::tolower` is undefined for a negative `char` other than EOF, and bytes
// above 127 may be negative.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// True for empty text: `is_float_literal` relies on this for "5." and ".5", and checks emptiness
// itself where a digit is required.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decimal float grammar a number text must follow: sign, digits with an optional fraction
// (at least one digit in all) and an optional exponent; or the words for infinity and NaN.
bool is_float_literal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity") || ascii_iequal(s, "nan")) return true;
  // For "-1.5e+3" the mantissa is "1.5" and the exponent "3" once its sign is dropped; with no
  // "e", `npos` makes the whole text the mantissa.
  const std::size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    if (exponent.empty() || !all_digits(exponent)) return false;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  return !(whole.empty() && fraction.empty()) && all_digits(whole) && all_digits(fraction);
}

std::optional<double> parse_float(std::string_view s) {
  if (!is_float_literal(s)) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    // The sign is taken off by hand because `std::from_chars` refuses a leading "+"; a minus is
    // put back at the end.
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (ascii_iequal(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out of range still has a value: overflow is an infinity, underflow a zero.
  if (ec == std::errc::result_out_of_range) {
    // `std::from_chars` leaves `v` untouched here, so the text itself must tell the two cases
    // apart: "1e400" becomes infinity, "1e-400" zero.
    v = base::text::above_double_range(s) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::string trimmed(std::string_view s) { return std::string(base::unicode::trim(s)); }

std::string modality(const std::optional<std::string>& given) {
  if (!given) return "Text";
  std::string t = trimmed(*given);
  return t.empty() ? std::string("Text") : t;
}

}  // namespace

RuntimeProviderConfigPartial complete_provider_entry(ProviderEntryAsRead entry) {
  RuntimeProviderConfigPartial out;
  out.provider_id = trimmed(entry.provider_id);
  out.model_id = trimmed(entry.model_id);
  out.model_name = trimmed(entry.model_name);
  catalogue::LlmModelConfig info;
  // A given id decides alone: one the catalogue does not find takes the default info for that id,
  // and the model name is not tried.
  if (!out.model_id.empty()) {
    auto found = catalogue::find_model_by_id(out.model_id);
    info = found ? std::move(*found) : catalogue::default_model_info(out.model_id);
  } else {
    info = catalogue::resolve_model_info(out.model_name);
    // With no id the name is the fallback; when it resolves to no model, the id stays empty and
    // the entry is still returned.
    out.model_id = catalogue::resolve_provider_model(out.model_name).value_or(std::string());
  }
  out.modalities_input = modality(entry.modalities_input);
  out.modalities_output = modality(entry.modalities_output);
  out.provider_brand = trimmed(entry.provider_brand);
  out.provider_protocol = trimmed(entry.provider_protocol);
  // Taken as written: unlike the identifiers, these three texts are not trimmed.
  out.base_url = std::move(entry.base_url);
  out.api_key = std::move(entry.api_key);
  out.provider_desc = std::move(entry.provider_desc);
  // A value the file gives wins, zero included.
  out.context_window = entry.context_window.value_or(info.context_window);
  out.input_max_tokens = entry.input_max_tokens.value_or(info.input_max_tokens);
  out.output_max_tokens = entry.output_max_tokens.value_or(info.output_max_tokens);
  out.sampling = entry.sampling.over(info.sampling);
  out.is_stream_enable = entry.is_stream_enable.value_or(info.is_stream_enable);
  return out;
}

// Gives a double for a number or a numeric string. Integers beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
record::Read<double> ProviderNumberField::convert(const record::Found& found) {
  switch (found.kind) {
    case record::Found::Kind::Unsigned: return static_cast<double>(found.u);
    case record::Found::Kind::Signed: return static_cast<double>(found.i);
    case record::Found::Kind::Float: return found.f;
    case record::Found::Kind::String: {
      // An empty string gets its own message. Blanks are not trimmed, so " 0.7" is an invalid
      // literal.
      if (found.s.empty()) return record::failure("cannot parse float from empty string");
      if (auto v = parse_float(found.s)) return *v;
      return record::failure("invalid float literal");
    }
    case record::Found::Kind::Null:
    case record::Found::Kind::Bool:
    case record::Found::Kind::Sequence:
    case record::Found::Kind::Map:
    case record::Found::Kind::Text: break;
  }
  return record::failure(record::invalid_type(found, "a float or integer"));
}

base::Result<UserOverrideConfig> user_override_config_from_json(std::string_view text) {
  return record::read_json<UserOverrideConfig>(text);
}

base::Result<RuntimeProviderConfigPartial> runtime_provider_entry_from_json(std::string_view text) {
  auto entry = record::read_json<ProviderEntryAsRead>(text);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return complete_provider_entry(std::move(*entry));
}

std::optional<RuntimeProviderConfigPartial> find_provider_entry(
    std::span<const RuntimeProviderConfigPartial> entries, std::string_view provider_id,
    std::string_view model_id) {
  for (const auto& entry : entries) {
    if (entry.provider_id == provider_id && entry.model_id == model_id) return entry;
  }
  return std::nullopt;
}

// Matches the model's name, not its id, so an entry whose id stayed empty can still be found.
std::optional<RuntimeProviderConfigPartial> find_provider_entry_ignore_case(
    std::span<const RuntimeProviderConfigPartial> entries, std::string_view provider_id,
    std::string_view model_name) {
  for (const auto& entry : entries) {
    if (ascii_iequal(entry.provider_id, provider_id) && ascii_iequal(entry.model_name, model_name))
      return entry;
  }
  return std::nullopt;
}

// Ids "acme" and "m1" give "acme:m1"; an empty model id leaves "acme:".
std::string provider_entry_key(const RuntimeProviderConfigPartial& entry) {
  return fmt::format("{}:{}", entry.provider_id, entry.model_id);
}

// A standard exception thrown while finding the path, forming the text or replacing the file
// becomes a failed result, so callers have one error path. Path and text are both ready before
// `replace_file` starts, so a throw while making either leaves the file untouched.
base::Result<void> save_user_config_json(const nlohmann::json& document) {
  try {
    return base::fs::replace_file(base::user_config_path(), base::json::write_pretty(document));
  } catch (const std::exception& e) {
    return base::fail(e.what());
  }
}

}  // namespace libdrov::config
