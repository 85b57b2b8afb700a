// The URL policy of the browser tool: a blocked-scheme list and an allowed-domain list ("*.d"
// admits d and its subdomains, a blank entry admits URLs without host). Hosts are read by the
// WHATWG rules (base/url). Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::llm::tools::web {

// Nothing when the URL passes. Failures: "Invalid URL format" (the parser's text as cause),
// "URL scheme '{}' is blocked by core_browser policy", "URL host '{}' is not in allowed_domains"
// (scheme and host lower-cased; the host empty for a URL without one).
base::Result<void> check_browser_url(const std::vector<std::string>& blocked_schemes,
                                     const std::vector<std::string>& allowed_domains, std::string_view url);

// Whether a lower-cased host matches one allowed-domain entry as configured.
bool host_matches_domain(std::string_view host, std::string_view entry);

}  // namespace libdrov::llm::tools::web
