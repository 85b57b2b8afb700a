// Citation data of content blocks: the citations a text block holds, each pointing into a search
// result, and the switch that turns citations on or off for a document or search result. Passed
// through unchanged; plain values read and written by the record layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/record/field.h"

namespace libdrov::messages_client {

struct Citation {
  std::string type;  // any text; kept as read
  std::string source;
  std::optional<std::string> title;
  std::string cited_text;
  std::uint64_t search_result_index = 0;
  std::uint64_t start_block_index = 0;
  std::uint64_t end_block_index = 0;

  static constexpr auto kRecord = base::record::describe<Citation>(
      "struct Citation", base::record::field("type", &Citation::type),
      base::record::field("source", &Citation::source), base::record::field("title", &Citation::title),
      base::record::field("cited_text", &Citation::cited_text),
      base::record::field("search_result_index", &Citation::search_result_index),
      base::record::field("start_block_index", &Citation::start_block_index),
      base::record::field("end_block_index", &Citation::end_block_index));
  friend bool operator==(const Citation&, const Citation&) = default;
};

struct CitationConfig {
  bool enabled = false;
  static constexpr auto kRecord = base::record::describe<CitationConfig>(
      "struct CitationConfig", base::record::field("enabled", &CitationConfig::enabled));
  friend bool operator==(const CitationConfig&, const CitationConfig&) = default;
};

}  // namespace libdrov::messages_client
