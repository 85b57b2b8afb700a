// Shortening the texts a browser action hands back (extracted text, evaluated values) by
// characters, with a marker the model can see. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libdrov::llm::tools::web {

inline constexpr std::string_view kTruncatedMarker = "\n... [truncated]";

// The first `max_chars` characters (Unicode scalar values; an invalid subpart counts as one) and,
// only when more follow, kTruncatedMarker.
std::string browser_truncate_output(std::string_view text, std::size_t max_chars);

}  // namespace libdrov::llm::tools::web
