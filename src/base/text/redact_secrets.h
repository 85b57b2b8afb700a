// Masking of key-like values in texts that leave the process (a summary, a transcript, a log):
// around every occurrence of a known key prefix or key name, 8 bytes before it and 64 bytes after
// it (widened to whole characters) become "REDACTED", and so does the rest of a key that runs on
// past those 64 bytes (letters, digits and "-_+/=.") and, for a PEM armour line, everything up to
// the end of its matching "-----END {label}-----" or, when none follows, the body lines after it.
// Linear in the text per search text; any bytes accepted; pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::base::text {

std::string redact_secrets(std::string text);

// How far past the cut redact_and_truncate reads a longer text, so that a key the cut goes through
// is still found and masked.
inline constexpr std::size_t kRedactedPastTheCut = 64 * 1024;

// A text from outside as a log line shows it: masked as redact_secrets masks, then, when longer
// than `max_bytes`, cut as truncate_to_byte_count cuts. The mask comes first, so a key the cut goes
// through is masked whole; only the head up to kRedactedPastTheCut bytes past the cut is read.
std::string redact_and_truncate(std::string_view text, std::size_t max_bytes = std::string_view::npos);

}  // namespace libdrov::base::text
