// A quick reading of the common stream event: the same value that chunk_to_json(parse_chunk(t))
// gives, read in one pass without the typed record. It gives none for anything it does not
// handle (tool calls, usage, unknown members, non-ASCII text, \u escapes, malformed text), and
// the full reader then reads the event and produces any failure text. Pure; never throws.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::llm::models::client {

std::optional<nlohmann::json> scan_plain_chunk(std::string_view text);

}  // namespace libdrov::llm::models::client
