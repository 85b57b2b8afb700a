/*
 * Turns the TOML value of the section into a DrovaneApiConfig through the generic reader; kRecord
 * describes its key and fallback.
 */
#include "config/sections/drovane_api.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

base::Result<DrovaneApiConfig> drovane_api_config_from_toml(const base::record::Node& value,
                                                            std::string_view text) {
  return base::record::read_toml_node<DrovaneApiConfig>(value, text);
}

}  // namespace libdrov::config::sections
