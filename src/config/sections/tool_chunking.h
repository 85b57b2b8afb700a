// The `tool_chunking` section. The tools take their chunk limits from the model catalogue instead;
// the record is read and carried only. A default-constructed record is what both an empty and an
// absent section read as. Pure.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

struct ToolChunkingConfig {
  std::size_t default_chunk_limit_chars = 0;

  static constexpr auto kRecord = base::record::describe<ToolChunkingConfig>(
      "struct ToolChunkingConfig",
      base::record::field("default_chunk_limit_chars", &ToolChunkingConfig::default_chunk_limit_chars)
          .usize()
          .or_default());
  friend bool operator==(const ToolChunkingConfig&, const ToolChunkingConfig&) = default;
};

// Reads the section from its TOML value; `text` is the document, shown in failure texts.
base::Result<ToolChunkingConfig> tool_chunking_config_from_toml(const base::record::Node& value,
                                                                std::string_view text);

}  // namespace libdrov::config::sections
