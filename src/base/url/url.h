// The part of WHATWG URL parsing that host checks need: an absolute URL's scheme, host and port,
// parsed as browsers parse them (tabs and line breaks removed, special schemes' slashes and
// backslashes, percent-decoded and IDNA-encoded domains, IPv4 number forms, IPv6 compression).
// Pure; never throws. Failures read "invalid URL: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::base::url {

struct AbsoluteUrl {
  std::string scheme;  // lower-cased, without ":"
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); empty for "file:///x" and
  // "foo://" ; none for URLs without an authority ("mailto:x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  friend bool operator==(const AbsoluteUrl&, const AbsoluteUrl&) = default;
};

Result<AbsoluteUrl> parse_absolute_url(std::string_view input);

// `text` with the user name and password before the host of every address in it written as
// "***": they are credentials as much as an Authorization parameter is. For failure texts and
// logs, so it works on any text, parsed or not.
std::string mask_userinfo(std::string_view text);

// The Punycode form of one label (without the "xn--" prefix); none on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

}  // namespace libdrov::base::url
