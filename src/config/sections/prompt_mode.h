// The `prompt_build` and `prompt_plan` sections: the system prompt of each agent mode. A
// default-constructed record is an empty section: disabled, named "plan" (in both sections), with
// an empty template. Pure.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

struct PromptModeConfig {
  bool enabled = false;
  std::string prompt_name = "plan";
  std::string prompt_template;  // holds {{CWD}}, {{OS}}, {{ARCH}} and {{AGENT_MODE}} unfilled

  static constexpr auto kRecord = base::record::describe<PromptModeConfig>(
      "struct PromptModeConfig", base::record::field("enabled", &PromptModeConfig::enabled).or_value(false),
      base::record::field("prompt_name", &PromptModeConfig::prompt_name).or_value("plan"),
      base::record::field("prompt_template", &PromptModeConfig::prompt_template).or_default());
  friend bool operator==(const PromptModeConfig&, const PromptModeConfig&) = default;
};

// Reads a section from its TOML value; `text` is the document, shown in failure texts.
base::Result<PromptModeConfig> prompt_mode_config_from_toml(const base::record::Node& value,
                                                            std::string_view text);

}  // namespace libdrov::config::sections
