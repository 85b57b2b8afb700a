// A quick reading of the common stream event: the same item that stream_item(parse_chunk(t))
// gives, read in one pass without the record. It gives none for anything it does not
// handle (tool calls, usage, unknown members, non-ASCII text, \u escapes, malformed text), and
// the full reader then reads the event and produces any failure text. Pure; never throws.
#pragma once

#include <optional>
#include <string_view>

#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

std::optional<ChatChunk> scan_plain_chunk(std::string_view text);
// The same reading into `chunk`, for a caller that keeps it where it is wanted: every member is
// set, so a chunk read before may be given, its strings and choices keeping their room. On false,
// `chunk` holds a part of the reading and is of no use.
bool scan_plain_chunk(std::string_view text, ChatChunk& chunk);

}  // namespace libdrov::llm::models::client
