/*
 * Reads either prompt section into the one PromptModeConfig type; the record does not say which
 * section it came from.
 */
#include "config/sections/prompt_mode.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

base::Result<PromptModeConfig> prompt_mode_config_from_toml(const base::record::Node& value,
                                                            std::string_view text) {
  return base::record::read_toml_node<PromptModeConfig>(value, text);
}

}  // namespace libdrov::config::sections
