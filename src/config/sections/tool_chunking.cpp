/*
 * Reads the section through read_toml_node; with the key left out, default_chunk_limit_chars is 0,
 * as in a default-constructed record.
 */
#include "config/sections/tool_chunking.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

base::Result<ToolChunkingConfig> tool_chunking_config_from_toml(const base::record::Node& value,
                                                                std::string_view text) {
  return base::record::read_toml_node<ToolChunkingConfig>(value, text);
}

}  // namespace libdrov::config::sections
