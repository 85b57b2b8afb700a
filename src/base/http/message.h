// Requests and responses as plain values, and the checks a request passes before it is sent.
// Validation returns a failure naming the bad header (never its value, which may be a secret).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::base::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

using Headers = std::vector<Header>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order
  std::string body;
};

struct Response {
  int status = 0;
  Headers headers;  // as received, in order
  std::string body;
  bool body_truncated = false;  // the body was longer than the caller's cap; the rest was dropped
};

// The value of the first header called `name` (ASCII case-insensitive), or none.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

bool equals_ignore_case(std::string_view a, std::string_view b);

// "invalid HTTP header name `{name}`" (control bytes shown as \xNN) for a name that is not an
// HTTP token; "invalid HTTP header value for `{name}`: holds a control character other than tab"
// for a value holding CR, LF, NUL or any other control character but tab.
Result<void> validate_header(std::string_view name, std::string_view value);

// "invalid HTTP method `{method}`" unless the method is an HTTP token; then each header.
Result<void> validate_request(const Request& request);

}  // namespace libdrov::base::http
