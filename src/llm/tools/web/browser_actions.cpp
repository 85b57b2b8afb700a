/*
 * Brings configured action names to one form, trimmed and ASCII-lower-cased, before they are
 * compared. normalize_browser_actions splits a list into known and unknown names,
 * supported_browser_actions logs the unknown ones and returns the rest, and browser_action_set
 * keeps both kinds.
 */
#include "llm/tools/web/browser_actions.h"

#include <algorithm>

#include "base/unicode.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::web {
namespace {

std::string action_name(std::string_view entry) {
  return base::unicode::to_ascii_lower(base::unicode::trim(entry));
}

}  // namespace

// Compares exactly, so `name` must already be normalised: "Click" is not found.
bool is_supported_browser_action(std::string_view name) {
  return std::find(kSupportedBrowserActions.begin(), kSupportedBrowserActions.end(), name) !=
         kSupportedBrowserActions.end();
}

NormalizedActions normalize_browser_actions(const std::vector<std::string>& list) {
  NormalizedActions out;
  for (const std::string& entry : list) {
    std::string name = action_name(entry);
    if (name.empty()) continue;
    if (is_supported_browser_action(name)) {
      out.kept.push_back(std::move(name));
    } else {
      out.dropped.push_back(std::move(name));
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first. {" Click",
  // "type", "click", "fly"} ends with kept {"click", "type"} and dropped {"fly"}; a repeated
  // unknown name stays repeated.
  std::sort(out.kept.begin(), out.kept.end());
  out.kept.erase(std::unique(out.kept.begin(), out.kept.end()), out.kept.end());
  return out;
}

std::vector<std::string> supported_browser_actions(const std::vector<std::string>& list,
                                                   std::string_view key_name) {
  NormalizedActions actions = normalize_browser_actions(list);
  for (const std::string& name : actions.dropped) {
    logging::log_warn(kBrowserLogTarget, "Ignoring unsupported action '{}' in core_browser.{}", name,
                      key_name);
  }
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(actions.kept);
}

std::set<std::string, std::less<>> browser_action_set(const std::vector<std::string>& list) {
  std::set<std::string, std::less<>> out;
  for (const std::string& entry : list) {
    std::string name = action_name(entry);
    if (!name.empty()) out.insert(std::move(name));
  }
  return out;
}

}  // namespace libdrov::llm::tools::web
