// Masking of key-like values in texts that leave the session for a summary or a transcript:
// around every occurrence of a known key prefix or key name, 8 bytes before it and 64 bytes after
// it (widened to whole characters) become "REDACTED", and so does the rest of a key that runs on
// past those 64 bytes (letters, digits and "-_+/=.") and, for a PEM armour line, everything up to
// the end of its matching "-----END {label}-----" or, when none follows, the body lines after it.
// Linear in the text per search text; any bytes accepted; pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::session::compaction {

std::string redact_secrets(std::string text);

// The text when it fits `budget` bytes, else its longest prefix within the budget that ends at a
// character boundary (empty for budget 0). Appends nothing: callers add their own mark.
std::string_view cut_with_ellipsis(std::string_view text, std::size_t budget);

}  // namespace libdrov::session::compaction
