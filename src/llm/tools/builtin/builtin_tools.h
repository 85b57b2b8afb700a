// The built-in tool set of a session, built from the effective configuration, loaded afresh for
// each configured tool; a tool whose load fails gets fixed fallback values and a warning, so the
// set is always complete. Order: core_edit, core_glob, core_grep, core_ls, core_todo_write,
// core_use_skill, core_view, core_write; the shell, browser, diagnostics and fetch tools take
// their places (before core_edit, and core_fetch before core_glob) when they exist. Never fails.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/app_config.h"
#include "llm/tools/builtin/core_diagnostics.h"
#include "llm/tools/tool.h"
#include "skills/skills_registry.h"

namespace libdrov::llm::tools::builtin {

using ToolList = std::vector<std::unique_ptr<Tool>>;

// With load_app_config as the loader.
ToolList create_builtin_tools(std::shared_ptr<const skills::SkillsRegistry> registry,
                              std::vector<std::string> disabled_skills);

// The same with the given loader, called once for each configured tool.
ToolList create_builtin_tools_with(const AppConfigLoader& load,
                                   std::shared_ptr<const skills::SkillsRegistry> registry,
                                   std::vector<std::string> disabled_skills);

}  // namespace libdrov::llm::tools::builtin
