// The browser actions the browser tool knows, and the normalisation of the configured action
// lists (confirmation, banned, read-only) into sorted sets of known names. Pure apart from the
// warning for a dropped entry; any thread.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::web {

inline constexpr std::string_view kBrowserLogTarget = "libdrov::llm::tools::builtin::core_browser";

// In the order the tool definition lists them.
inline constexpr std::array<std::string_view, 9> kSupportedBrowserActions = {
    "navigate", "click", "type", "extract", "screenshot", "evaluate", "trace_start", "trace_stop", "close"};

bool is_supported_browser_action(std::string_view name);

struct NormalizedActions {
  std::vector<std::string> kept;     // known names, ascending byte order, no duplicates
  std::vector<std::string> dropped;  // unknown entries, trimmed and lower-cased, in list order
};

// Each entry trimmed and ASCII-lower-cased; blank entries are skipped without a word.
NormalizedActions normalize_browser_actions(const std::vector<std::string>& list);

// The kept names of normalize_browser_actions; each dropped entry is logged as the warning
// "Ignoring unsupported action '{}' in core_browser.{}" with `key_name`.
std::vector<std::string> supported_browser_actions(const std::vector<std::string>& list,
                                                   std::string_view key_name);

// The list's names trimmed and ASCII-lower-cased, blank ones left out; known or not.
std::set<std::string, std::less<>> browser_action_set(const std::vector<std::string>& list);

}  // namespace libdrov::llm::tools::web
