/*
 * Derives the short texts that describe a tool call: keys, summaries, labels and durations. For
 * arguments a tool could not parse, key_path_from_raw_args reads them as plain JSON, tries the
 * parameter names of the tool's definition and then guesses from the tool's name. Both routes end
 * in the same helpers, resolve_key_path for paths and shorten_label for URLs, with "*" standing
 * for nothing usable. No state is kept, but path resolution depends on the workspace policy and
 * the current directory at the time of the call.
 */
#include "llm/tools/builtin/core_tool_base.h"

#include <fmt/format.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {

namespace {

using base::json::string_member;

// One limit counts characters and the other display columns, so they are not interchangeable: a
// wide character fills two columns.
constexpr std::size_t kSummaryChars = 300;
constexpr std::size_t kLabelColumns = 64;

std::string join_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : base::unicode::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool has_member(const nlohmann::json& args, std::string_view key) {
  return args.is_object() && args.find(key) != args.end();
}

// The first of `keys` that `args` holds, as text when it is a string; nothing when none is
// present or the first present one is not a string.
std::optional<std::string_view> first_present(const nlohmann::json& args,
                                              std::initializer_list<std::string_view> keys) {
  // The search stops at the first key present, even if its value is unusable: {"file_path": 5,
  // "path": "a"} gives nothing, not "a".
  for (std::string_view key : keys) {
    if (has_member(args, key)) return string_member(args, key);
  }
  return std::nullopt;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// Walks function, parameters and properties, giving null as soon as a level is missing or not an
// object. The result points into the definition, which must stay alive while it is used.
const nlohmann::json* definition_properties(const nlohmann::json* definition) {
  if (definition == nullptr || !definition->is_object()) return nullptr;
  auto function = definition->find("function");
  if (function == definition->end() || !function->is_object()) return nullptr;
  auto parameters = function->find("parameters");
  if (parameters == function->end() || !parameters->is_object()) return nullptr;
  auto properties = parameters->find("properties");
  if (properties == parameters->end() || !properties->is_object()) return nullptr;
  return &*properties;
}

// The definition decides which argument names the call, and the arguments supply the value. The
// first matching property settles it: when its argument is absent, later properties are not tried.
// Nothing is returned only when no known property is declared, which sends the caller on to the
// tool's name.
std::optional<std::string> key_path_by_properties(const nlohmann::json& props, const nlohmann::json& args,
                                                  bool unrestricted) {
  auto has = [&](std::string_view key) { return props.find(key) != props.end(); };
  if (has("file_path")) {
    auto path = string_member(args, "file_path");
    return path ? resolve_key_path(path, unrestricted) : std::string("*");
  }
  if (has("command")) return base::text::truncate_display_text(string_member(args, "command"));
  for (std::string_view key : {"query", "prompt", "input", "text"}) {
    if (has(key)) return base::text::truncate_display_text(string_member(args, key));
  }
  if (has("url")) return shorten_label(string_member(args, "url"));
  // Has to come before the test for "path" alone, or the pattern would never reach the key.
  if (has("path") && has("pattern")) {
    return key_path_with_pattern(string_member(args, "path"), string_member(args, "pattern"), unrestricted);
  }
  if (has("path")) return resolve_key_path(string_member(args, "path"), unrestricted);
  return std::nullopt;
}

// Expects a lower-case name and matches by substring, so the order of the groups matters:
// "read_http" is treated as a path tool through "read" before "http" is tried.
std::string key_path_by_name(std::string_view lower_name, const nlohmann::json& args, bool unrestricted) {
  if (contains_any(lower_name, {"bash", "execute"})) {
    if (!args.is_object()) return "*";
    if (has_member(args, "command")) return base::text::truncate_display_text(string_member(args, "command"));
    return base::text::truncate_display_text(string_member(args, "cmd"));
  }
  if (contains_any(lower_name, {"write", "edit", "view", "diagnostics", "read"})) {
    return resolve_key_path(first_present(args, {"file_path", "filepath", "path"}), unrestricted);
  }
  if (contains_any(lower_name, {"ls", "grep", "glob", "tree"})) {
    return resolve_key_path(first_present(args, {"path", "directory", "pattern"}), unrestricted);
  }
  if (contains_any(lower_name, {"fetch", "curl", "http"})) return shorten_label(string_member(args, "url"));
  auto any = first_present(args, {"file_path", "path", "command", "url"});
  return any ? base::text::truncate_display_text(any) : std::string("*");
}

}  // namespace

std::string default_input_summary(std::string_view text) {
  const std::string joined = join_white_space(text);
  if (joined.empty()) return "*";
  return base::text::truncate_to_char_count(joined, kSummaryChars);
}

std::string default_output_summary(std::string_view text) {
  const std::string joined = join_white_space(text);
  if (joined.empty()) return "no output";
  const std::size_t chars = base::unicode::char_count(joined);
  if (chars <= kSummaryChars) return joined;
  std::size_t start = 0;
  // Each round moves start to the next character boundary, so no multi-byte character is split.
  // For 305 characters it runs 5 times and leaves the last 300.
  for (std::size_t skip = chars - kSummaryChars; skip > 0; --skip) {
    start = base::unicode::ceil_char_boundary(joined, start + 1);
  }
  return joined.substr(start);
}

std::string shorten_label(std::optional<std::string_view> text) {
  if (!text) return "*";
  const std::string_view trimmed = base::unicode::trim(*text);
  if (trimmed.empty()) return "*";
  return base::text::truncate_graphemes(trimmed, kLabelColumns);
}

std::string line_span_text(std::uint64_t first, std::uint64_t last) {
  return fmt::format("{}:{}", first, last);
}

std::string resolve_key_path(std::optional<std::string_view> path, bool unrestricted) {
  if (!path) return "*";
  const std::string_view trimmed = base::unicode::trim(*path);
  if (trimmed.empty() || trimmed == "*") return "*";
  auto policy = workspace_root(unrestricted);
  // Without a policy the path is still made absolute where possible, against the current
  // directory, and failing that is shown as given.
  if (!policy) {
    if (trimmed.front() == '/') return path_text(std::filesystem::path(std::string(trimmed)));
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::string(trimmed);
    return path_text(cwd / std::string(trimmed));
  }
  auto resolved = resolve_workspace_path(*policy, trimmed);
  // A refused path still yields text, so a key is for display and does not show that the path was
  // accepted.
  if (!resolved) return std::string(trimmed);
  return path_text(*resolved);
}

std::string key_path_with_pattern(std::optional<std::string_view> path,
                                  std::optional<std::string_view> pattern, bool unrestricted) {
  // A missing path becomes "." while a blank one becomes "*", so a blank path with the pattern
  // "foo" gives "* :: foo".
  const std::string left = resolve_key_path(path ? *path : std::string_view("."), unrestricted);
  std::string_view right = pattern ? base::unicode::trim(*pattern) : std::string_view{};
  if (right.empty()) right = "*";
  return fmt::format("{} :: {}", left, right);
}

std::string key_path_from_raw_args(std::string_view tool_name, std::string_view raw_args,
                                   const nlohmann::json* definition, bool unrestricted) {
  auto args = base::json::parse(raw_args);
  // Strict JSON rejects raw control characters inside strings, such as an unescaped line feed, so
  // a failed parse is repeated with them escaped.
  if (!args) args = base::json::parse(escape_control_chars(raw_args));
  if (!args) return "*";
  const std::string lower_name = base::unicode::to_lower(tool_name);
  if (const nlohmann::json* props = definition_properties(definition)) {
    if (auto key = key_path_by_properties(*props, *args, unrestricted)) return std::move(*key);
  }
  return key_path_by_name(lower_name, *args, unrestricted);
}

std::string elapsed_summary(base::runtime::Duration elapsed) {
  // Cutting to whole milliseconds comes first: 1,234,567 microseconds become 1234 ms and then
  // "1.23 s".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return fmt::format("{:.2f} s", ms < 0 ? 0.0 : static_cast<double>(ms) / 1000.0);
}

}  // namespace libdrov::llm::tools::builtin
