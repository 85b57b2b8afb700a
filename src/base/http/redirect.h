// The redirect rule of every client: which answers are followed, where to, and with which
// headers. Pure functions over values (curl's URL parser, no I/O); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/message.h"

namespace libdrov::base::http {

inline constexpr int kMaxRedirects = 10;

struct Origin {
  std::string scheme;
  std::string host;  // lower case
  int port = 0;      // the scheme's default port when the URL names none
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute http or https URL, or "builder error: {curl's text}".
Result<Origin> url_origin(std::string_view url);

// The URL without its query, user info and fragment, for failure texts (a query may hold a key).
std::string display_url(std::string_view url);

// Whether `status` is an answer that is followed when it carries a Location header.
bool is_redirect_status(int status);

// The request to send after `current` got `status` with `location`: the location resolved
// against the current URL; 301/302 turn POST into GET and 303 turns anything but HEAD into GET,
// both dropping the body and its content headers; 307/308 keep method and body. Authorization,
// x-api-key, x-goog-api-key and Cookie headers are kept only when the new URL has the same origin
// (scheme, host, port). Fails, with "error following redirect for url ({url}): ...", on a location that does
// not parse, on a scheme other than http and https, and on a step from https to http.
Result<Request> follow_redirect(const Request& current, int status, std::string_view location);

}  // namespace libdrov::base::http
