// Shortening texts by bytes, characters or lines without splitting a character. Every function
// accepts any bytes (a maximal invalid UTF-8 subpart counts as one character), never fails and
// keeps no state; views returned point into the argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::base::text {

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary (the whole
// text when it fits; empty when even the first character does not).
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// The suffix that begins at the first character boundary at or after byte `text.size() - max_bytes`.
std::string_view suffix_within_bytes(std::string_view text, std::size_t max_bytes);

// The text when it has at most `max_bytes` bytes; otherwise its longest prefix of at most
// `max_bytes` bytes that ends on a character boundary (or, when that is empty, its first
// character whole) followed by "...".
std::string truncate_to_byte_count(std::string_view text, std::size_t max_bytes);

// The text when it has at most `max_chars` characters; otherwise its first `max_chars - 3`
// characters followed by "...", `max_chars` characters in all ("{}..."). `max_chars` below 3
// keeps no character before the marker.
std::string truncate_to_char_count(std::string_view text, std::size_t max_chars);

// Tool-result texts: unchanged up to 32,000 bytes; longer ones keep their longest prefix of at
// most 32,000 bytes that ends on a character boundary, followed by "…(truncated)".
std::string truncate_with_marker(std::string_view text);

// Command output: unchanged up to 30,000 bytes; otherwise a head and a tail of at most 15,000
// bytes each (whole characters) around the count of lines left out between them,
// "{}\n\n... [{} lines truncated] ...\n\n{}".
std::string truncate_lines_middle(std::string_view text);

}  // namespace libdrov::base::text
