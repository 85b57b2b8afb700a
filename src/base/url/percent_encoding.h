// Percent-encoding of URL parts, and the file URIs of local paths (RFC 8089: "file://" and the
// absolute path, percent-encoded outside the unreserved characters, "~" and "/"). Pure; any
// thread; never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace libdrov::base::url {

// ASCII letters, digits, "-", "_" and ".".
bool is_unreserved(unsigned char c);

// Bytes `keep` accepts as they are, a blank as `blank` when given, every other byte as %XX.
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char), std::optional<char> blank);

// Every %XX with two hex digits as its byte, "+" as a blank when `plus_as_blank` (form encoding);
// anything else, a stray "%" included, as it is.
std::string percent_decode(std::string_view text, bool plus_as_blank = false);

std::string file_uri(std::string_view absolute_path);

// The decoded absolute path of a "file:" URI with an empty or "localhost" authority
// ("file:///a%20b", "file://localhost/a"), or "file:/a"; none for any other URI and for a path
// that decodes to a NUL byte. A query or fragment makes no path.
std::optional<std::string> file_uri_path(std::string_view uri);

}  // namespace libdrov::base::url
