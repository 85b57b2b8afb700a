/*
 * Splits URLs with libcurl's URL parser and builds the next request of a redirect chain. Each
 * public function that takes a URL parses it into a handle of its own, freed on return, and reads
 * the parts out as copied strings. follow_redirect uses one handle for both URLs: it takes the old
 * origin, sets the location over it, then takes the new origin. Comparing the two decides whether
 * the step is refused and which headers go along. One call makes one step and counts nothing.
 */
#include "base/http/redirect.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/http/curl_global.h"

namespace libdrov::base::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part the URL lacks and a failed read both give none.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

Result<UrlHandle> parse(std::string_view url) {
  ensure_curl_initialised();
  UrlHandle handle(curl_url());
  if (!handle) return fail("builder error: out of memory");
  // curl wants a terminating NUL, which a string_view does not promise.
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(fmt::format("builder error: {}", curl_url_strerror(rc)));
  }
  return handle;
}

Result<Origin> origin_of(CURLU* url) {
  auto scheme = get_part(url, CURLUPART_SCHEME);
  if (!scheme) return fail("builder error: URL without scheme");
  if (*scheme != "http" && *scheme != "https") {
    return fail(fmt::format("builder error: unsupported URL scheme `{}`", *scheme));
  }
  auto host = get_part(url, CURLUPART_HOST);
  // The flag fills in the scheme's port, so an https URL without a port gives 443 and equals one
  // that spells out 443.
  auto port = get_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return fail("builder error: URL without host");
  Origin origin{*scheme, lower_ascii(*host), 0};
  // "443" builds up as 4, 44, 443; curl has already rejected ports above 65535, so this cannot
  // overflow.
  for (char c : *port) origin.port = origin.port * 10 + (c - '0');
  return origin;
}

// Headers outside this list travel to any origin, so a header that carries a new kind of key
// belongs here.
bool is_credential_header(std::string_view name) {
  return equals_ignore_case(name, "authorization") || equals_ignore_case(name, "x-api-key") ||
         equals_ignore_case(name, "x-goog-api-key") || equals_ignore_case(name, "cookie");
}

bool is_content_header(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"content-type", "content-length",
                                                             "content-encoding", "transfer-encoding"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view n) { return equals_ignore_case(name, n); });
}

}  // namespace

Result<Origin> url_origin(std::string_view url) {
  auto handle = parse(url);
  if (!handle) return std::unexpected(handle.error());
  return origin_of(handle->get());
}

std::string display_url(std::string_view url) {
  auto handle = parse(url);
  if (!handle) return "<invalid URL>";
  auto scheme = get_part(handle->get(), CURLUPART_SCHEME);
  auto host = get_part(handle->get(), CURLUPART_HOST);
  // Without the default-port flag, a port shows only when the URL spells it out.
  auto port = get_part(handle->get(), CURLUPART_PORT);
  auto path = get_part(handle->get(), CURLUPART_PATH);
  std::string out = fmt::format("{}://{}", scheme.value_or(""), host.value_or(""));
  if (port) out += ":" + *port;
  out += path.value_or("/");
  return out;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<Request> follow_redirect(const Request& current, int status, std::string_view location) {
  const std::string from = display_url(current.url);
  auto failure = [&](std::string_view why) {
    return fail(fmt::format("error following redirect for url ({}): {}", from, why));
  };
  auto handle = parse(current.url);
  if (!handle) return failure(handle.error().message);
  // Must come before the location is set, which replaces the URL in this handle.
  auto old_origin = origin_of(handle->get());
  if (!old_origin) return failure(old_origin.error().message);
  // Setting a second URL on a handle resolves it against the first, as a browser does.
  const std::string target(location);
  if (CURLUcode rc = curl_url_set(handle->get(), CURLUPART_URL, target.c_str(), 0); rc != CURLUE_OK) {
    return failure(fmt::format("invalid redirect location: {}", curl_url_strerror(rc)));
  }
  auto new_origin = origin_of(handle->get());
  if (!new_origin) return failure(new_origin.error().message);
  // The opposite step, http to https, is allowed but changes the origin, so credential headers are
  // dropped.
  if (old_origin->scheme == "https" && new_origin->scheme == "http") {
    return failure("redirect from https to http refused");
  }
  auto url = get_part(handle->get(), CURLUPART_URL);
  if (!url) return failure("invalid redirect location");

  Request next;
  next.url = *url;
  next.method = current.method;
  next.body = current.body;
  // A PUT answered with 302 stays a PUT with its body, while 303 makes it a GET. Methods compare
  // case-sensitively, so `post` with 302 is left as it is.
  const bool to_get = ((status == 301 || status == 302) && current.method == "POST") ||
                      (status == 303 && current.method != "HEAD");
  if (to_get) {
    next.method = "GET";
    next.body.clear();
  }
  const bool same_origin = *old_origin == *new_origin;
  for (const Header& header : current.headers) {
    // Dropped headers are absent from the result, so a chain that feeds it back as `current` does
    // not regain them on returning to the first origin.
    if (!same_origin && is_credential_header(header.name)) continue;
    if (to_get && is_content_header(header.name)) continue;
    next.headers.push_back(header);
  }
  return next;
}

}  // namespace libdrov::base::http
