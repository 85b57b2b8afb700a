/*
 * Masks secrets in addresses and failure texts, and turns the endpoint a server announces into the
 * address to post to. resolve_sse_endpoint lets curl join the endpoint to the stream address, then
 * asks same_origin whether the stream's Authorization value may go along. The masking functions
 * scan the text by hand instead of parsing it as a URL, so they also work on a sentence or log
 * line with an address inside.
 */
#include "llm/tools/mcp/mcp_url.h"

#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "base/http/redirect.h"
#include "base/unicode.h"
#include "base/url/percent_encoding.h"
#include "base/url/url.h"

namespace libdrov::llm::tools::mcp {
namespace {

constexpr std::string_view kAuthorization = "Authorization";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

std::string form_decode(std::string_view text) { return base::url::percent_decode(text, true); }

std::string form_encode(std::string_view text) {
  return base::url::percent_encode(
      text, [](unsigned char c) { return base::url::is_unreserved(c) || c == '*'; }, '+');
}

// Empty parts are skipped, so "a=1&&b=2&" gives "a=1" and "b=2". The views point into `query`,
// which must outlive the result.
std::vector<std::string_view> split_query(std::string_view query) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = query.find('&', start);
    const auto part =
        query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Without a "=" the whole part is the name. Names are decoded before they are compared, so a
// percent-encoded spelling matches too.
std::string part_key(std::string_view part) { return form_decode(part.substr(0, part.find('='))); }

// The decoded value of the first Authorization parameter of `query`, or none.
std::optional<std::string> authorization_value(std::string_view query) {
  for (const auto part : split_query(query)) {
    if (part_key(part) != kAuthorization) continue;
    const auto eq = part.find('=');
    // A bare "Authorization" counts as present with an empty value, unlike a missing parameter,
    // which gives none.
    return eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string mask_mcp_url(std::string_view raw) {
  // Works on an address and on a failure text that holds one: a value ends where a query part,
  // the address or the sentence around it ends.
  constexpr std::string_view kEnds = "&# \t\r\n)\"'";
  const std::string userinfo_masked = base::url::mask_userinfo(raw);
  const std::string_view text = userinfo_masked;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto found = text.find("Authorization=", at);
    if (found == std::string_view::npos) break;
    const auto value = found + kAuthorization.size() + 1;
    // Only a whole parameter name counts: in "X-Authorization=abc" the byte before the match is
    // "-", so the search goes on behind the "=".
    const bool in_query = found > 0 && (text[found - 1] == '?' || text[found - 1] == '&');
    if (!in_query) {
      out += text.substr(at, value - at);
      at = value;
      continue;
    }
    auto end = text.find_first_of(kEnds, value);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(at, value - at);
    out += "***";
    // The delimiter is left for the next round, where it may be the "&" that marks another
    // Authorization as a parameter.
    at = end;
  }
  out += text.substr(at);
  return out;
}

base::Result<std::string> resolve_sse_endpoint(std::string_view stream_url, std::string_view endpoint) {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return std::string(endpoint);
  UrlHandle url(curl_url());
  if (!url) return base::fail("Failed to parse base SSE URL: out of memory");
  const std::string base_text(stream_url);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0); rc != CURLUE_OK) {
    return base::fail(std::string("Failed to parse base SSE URL: ") + curl_url_strerror(rc));
  }
  CurlText base_query;
  std::optional<std::string> authorization;
  // Read before the join below, which replaces the stream address's query in the handle.
  if (curl_url_get(url.get(), CURLUPART_QUERY, &base_query.text, 0) == CURLUE_OK &&
      base_query.text != nullptr) {
    authorization = authorization_value(base_query.text);
  }
  const std::string relative(endpoint);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0); rc != CURLUE_OK) {
    return base::fail(std::string("Failed to join endpoint URL: ") + curl_url_strerror(rc));
  }
  // The value is a secret of the stream's server: an endpoint that leads elsewhere ("//host/..."
  // or an absolute address in capitals) does not get it.
  if (authorization) {
    CurlText joined;
    if (curl_url_get(url.get(), CURLUPART_URL, &joined.text, 0) != CURLUE_OK || joined.text == nullptr ||
        !same_origin(base_text, joined.text)) {
      authorization.reset();
    }
  }
  if (authorization) {
    CurlText query;
    const bool has_query =
        curl_url_get(url.get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK && query.text != nullptr;
    if (!has_query || !authorization_value(query.text)) {
      const std::string added = std::string(kAuthorization) + "=" + form_encode(*authorization);
      // With the query "s=7" and the value "k" this gives "s=7&Authorization=k"; a missing or
      // empty query gets no leading "&".
      const std::string joined =
          has_query && *query.text != '\0' ? std::string(query.text) + "&" + added : added;
      // Without flags curl replaces the whole query and does not encode it, so the old query is
      // put in front and the value is encoded beforehand.
      curl_url_set(url.get(), CURLUPART_QUERY, joined.c_str(), 0);
    }
  }
  CurlText out;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out.text, 0); rc != CURLUE_OK) {
    return base::fail(std::string("Failed to join endpoint URL: ") + curl_url_strerror(rc));
  }
  return std::string(out.text);
}

// An address whose origin cannot be told matches nothing, not even itself, so callers withhold
// credentials from it.
bool same_origin(std::string_view a, std::string_view b) {
  const auto first = base::http::url_origin(a);
  const auto second = base::http::url_origin(b);
  return first && second && *first == *second;
}

// The cut is at four bytes, moved back if it would split a UTF-8 character: "abcdef" gives
// "abcd***", but "abcé" gives "abc***" because "é" fills the fourth and fifth bytes.
std::string mask_session_id(std::string_view id) {
  const auto head = base::unicode::floor_char_boundary(id, std::min<std::size_t>(4, id.size()));
  return std::string(id.substr(0, head)) + "***";
}

std::string mask_session_query(std::string_view text) {
  const auto ends_value = [](char c) {
    return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\r' || c == '\n';
  };
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    out += c;
    ++at;
    if (c != '?' && c != '&') continue;
    // The name runs to the next delimiter at most, so no byte is looked at more than twice.
    std::size_t eq = at;
    while (eq < text.size() && text[eq] != '=' && text[eq] != '?' && !ends_value(text[eq])) ++eq;
    if (eq == text.size() || text[eq] != '=') continue;
    const std::string_view name = text.substr(at, eq - at);
    if (base::unicode::to_lower(name).find("session") == std::string::npos) continue;
    std::size_t end = eq + 1;
    while (end < text.size() && !ends_value(text[end])) ++end;
    out += text.substr(at, eq + 1 - at);
    if (end > eq + 1) out += mask_session_id(text.substr(eq + 1, end - eq - 1));
    // The delimiter is not consumed, so the outer loop meets an "&" next and looks at the
    // following name: "?sessionId=abcdef&x=1" becomes "?sessionId=abcd***&x=1".
    at = end;
  }
  return out;
}

}  // namespace libdrov::llm::tools::mcp
