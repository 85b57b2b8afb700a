// The text of a response body: decoded with the character set its Content-Type names (UTF-8 when
// it names none, or one that is not known), after a byte-order mark, which wins over the header;
// a bare "utf-16" and the other labels browsers read as UTF-16 ("ucs-2", "unicode", ...) are
// little-endian, "unicodefffe" is big-endian. Malformed sequences become U+FFFD. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http/message.h"

namespace libdrov::base::http {

// The value of the `charset` parameter of a media type, unquoted, or none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body as UTF-8 text.
std::string decode_body_text(std::string_view body, std::string_view content_type);
// The same with the Content-Type among `headers` (none: UTF-8).
std::string decode_body_text(std::string_view body, const Headers& headers);

}  // namespace libdrov::base::http
