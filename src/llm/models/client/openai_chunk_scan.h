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

// The chunks of one stream differ, as a rule, only in their text: the bytes before and after the
// content string of the one choice are those of the chunk before. A skeleton keeps those bytes
// and the quick reading of a chunk that had them. A chunk that has the same bytes around a string
// of plain text (printable ASCII without '"' or '\\') reads as that reading with the new text:
// the text between the same bytes is the same token, and the bytes around it read as before.
// So two comparisons and the kept reading's members take the place of a scan.
class ChunkSkeleton {
 public:
  // Reads `text` into `chunk` when it is the kept chunk's bytes around plain text; false, leaving
  // `chunk` as it was, otherwise (and while nothing is kept).
  bool read(std::string_view text, ChatChunk& chunk) const;
  // Keeps `text` and `chunk`, its quick reading, when the chunk has one choice whose content
  // string is written plainly and follows its key without whitespace; else keeps nothing.
  void keep(std::string_view text, const ChatChunk& chunk);
  bool empty() const { return !kept_; }

 private:
  std::string head_;  // the bytes up to the content's opening quote, which they include
  std::string tail_;  // the bytes from its closing quote on
  ChatChunk chunk_;
  bool kept_ = false;
};

}  // namespace libdrov::llm::models::client
