/*
 * Decides whether the browser tool may open a URL, stopping at the first rule it breaks: it must
 * parse as absolute, its scheme must not be blocked, and its host must match an entry when domains
 * are listed. Scheme and host are lower-cased first, so comparisons and messages use the same
 * form.
 */
#include "llm/tools/web/url_policy.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url/url.h"

namespace libdrov::llm::tools::web {

bool host_matches_domain(std::string_view host, std::string_view entry) {
  const std::string_view trimmed = base::unicode::trim(entry);
  if (trimmed.empty()) return host.empty();
  const std::string domain = base::unicode::to_ascii_lower(trimmed);
  if (domain.size() >= 2 && domain.starts_with("*.")) {
    const std::string_view suffix = std::string_view(domain).substr(2);
    if (host == suffix) return true;
    // The size test comes first so that the index below cannot wrap. For "*.shop.test",
    // "eu.shop.test" passes, while "myshop.test" fails because the byte before the suffix is 'y',
    // not '.'.
    return host.size() > suffix.size() && host.ends_with(suffix) &&
           host[host.size() - suffix.size() - 1] == '.';
  }
  return host == domain;
}

base::Result<void> check_browser_url(const std::vector<std::string>& blocked_schemes,
                                     const std::vector<std::string>& allowed_domains, std::string_view url) {
  auto parsed = base::url::parse_absolute_url(url);
  if (!parsed) return base::fail("Invalid URL format", std::move(parsed.error()));
  const std::string scheme = base::unicode::to_ascii_lower(parsed->scheme);
  for (const std::string& blocked : blocked_schemes) {
    if (base::unicode::eq_ignore_ascii_case(blocked, scheme)) {
      return base::fail(fmt::format("URL scheme '{}' is blocked by core_browser policy", scheme));
    }
  }
  // An empty list means no domain restriction; blocked schemes have already been refused by then.
  if (allowed_domains.empty()) return {};
  const std::string host = base::unicode::to_ascii_lower(parsed->host.value_or(""));
  for (const std::string& entry : allowed_domains) {
    if (host_matches_domain(host, entry)) return {};
  }
  return base::fail(fmt::format("URL host '{}' is not in allowed_domains", host));
}

}  // namespace libdrov::llm::tools::web
