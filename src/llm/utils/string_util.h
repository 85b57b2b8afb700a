// Text helpers shared by the provider layer and the tools. They accept any bytes, never fail and
// never split a character (a maximal invalid UTF-8 subpart counts as one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::llm::utils {

// The text when it has at most `max_bytes` bytes; otherwise its longest prefix of at most
// `max_bytes` bytes that ends on a character boundary (or, when that is empty, its first
// character whole) followed by "...".
std::string truncate_chars(std::string_view text, std::size_t max_bytes);

}  // namespace libdrov::llm::utils
