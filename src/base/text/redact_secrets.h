// Masking of key-like values in texts that leave the process (a summary, a transcript, a log):
// around every occurrence of a known key prefix or key name, 8 bytes before it and 64 bytes after
// it (widened to whole characters) become "REDACTED", and so does the rest of a key that runs on
// past those 64 bytes (letters, digits and "-_+/=.") and, for a PEM armour line, everything up to
// the end of its matching "-----END {label}-----" or, when none follows, the body lines after it.
// Linear in the text per search text; any bytes accepted; pure.
#pragma once

#include <string>
#include <string_view>

namespace libdrov::base::text {

std::string redact_secrets(std::string text);

}  // namespace libdrov::base::text
