#include "llm/tools/mcp/mcp_url.h"

#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include "base/unicode.h"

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

// Percent-decoding of a query part, with "+" as a blank (form encoding).
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// Bytes that `keep` accepts as they are, a blank as `blank` when given, the rest as %XX.
template <typename Keep>
std::string percent_encode(std::string_view text, Keep keep, std::optional<char> blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank) {
      out += *blank;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  return percent_encode(
      text, [](unsigned char c) { return unreserved(c) || c == '*'; }, '+');
}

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

std::string part_key(std::string_view part) { return form_decode(part.substr(0, part.find('='))); }

// The decoded value of the first Authorization parameter of `query`, or none.
std::optional<std::string> authorization_value(std::string_view query) {
  for (const auto part : split_query(query)) {
    if (part_key(part) != kAuthorization) continue;
    const auto eq = part.find('=');
    return eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string mask_mcp_url(std::string_view text) {
  // Works on an address and on a failure text that holds one: a value ends where a query part,
  // the address or the sentence around it ends.
  constexpr std::string_view kEnds = "&# \t\r\n)\"'";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto found = text.find("Authorization=", at);
    if (found == std::string_view::npos) break;
    const auto value = found + kAuthorization.size() + 1;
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
  if (curl_url_get(url.get(), CURLUPART_QUERY, &base_query.text, 0) == CURLUE_OK &&
      base_query.text != nullptr) {
    authorization = authorization_value(base_query.text);
  }
  const std::string relative(endpoint);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0); rc != CURLUE_OK) {
    return base::fail(std::string("Failed to join endpoint URL: ") + curl_url_strerror(rc));
  }
  if (authorization) {
    CurlText query;
    const bool has_query =
        curl_url_get(url.get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK && query.text != nullptr;
    if (!has_query || !authorization_value(query.text)) {
      const std::string added = std::string(kAuthorization) + "=" + form_encode(*authorization);
      const std::string joined =
          has_query && *query.text != '\0' ? std::string(query.text) + "&" + added : added;
      curl_url_set(url.get(), CURLUPART_QUERY, joined.c_str(), 0);
    }
  }
  CurlText out;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out.text, 0); rc != CURLUE_OK) {
    return base::fail(std::string("Failed to join endpoint URL: ") + curl_url_strerror(rc));
  }
  return std::string(out.text);
}

std::string file_uri(std::string_view absolute_path) {
  return "file://" + percent_encode(
                         absolute_path, [](unsigned char c) { return unreserved(c) || c == '~' || c == '/'; },
                         std::nullopt);
}

std::string mask_session_id(std::string_view id) {
  const auto head = base::unicode::floor_char_boundary(id, std::min<std::size_t>(4, id.size()));
  return std::string(id.substr(0, head)) + "***";
}

}  // namespace libdrov::llm::tools::mcp
