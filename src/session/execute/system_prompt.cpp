#include "session/execute/system_prompt.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/version.h"

namespace libdrov::session::execute {
namespace {

constexpr std::string_view kNoSkillsBlock = "<available_skills>\nNo skills available.\n</available_skills>";
constexpr std::string_view kSkillsHint =
    "When a task matches a skill below, call `core_use_skill` tool with the skill name to load its full "
    "instruction.";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::string working_directory_text() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return "(unknown)";
  const std::string& raw = cwd.native();
  return base::unicode::is_valid_utf8(raw) ? raw : base::unicode::from_utf8_lossy(raw);
}

}  // namespace

std::string build_skills_prompt(const skills::SkillsRegistry& registry,
                                std::span<const std::string> active_skills,
                                std::span<const std::string> disabled_skills,
                                const std::optional<std::string>& selected_rule_id,
                                const skills::RuleMap& rules) {
  std::string lines;
  for (const auto& [name, skill] : registry.skills()) {
    if (contains(disabled_skills, name) || skill.manifest.disable_model_invocation.value_or(false)) continue;
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- **{}**: {}", name, skill.manifest.description.value_or("No description"));
  }
  const std::string skills_block =
      lines.empty() ? std::string(kNoSkillsBlock)
                    : fmt::format("<available_skills>\n{}\n\n{}\n</available_skills>", kSkillsHint, lines);

  std::string loaded;
  for (const std::string& name : active_skills) {
    const skills::Skill* skill = skills::find_skill(registry, name);
    if (skill == nullptr) continue;
    loaded += fmt::format("\n\n<skill_instruction name=\"{}\">\n{}\n</skill_instruction>",
                          skill->manifest.name, skill->instructions);
  }

  const std::string rule = skills::render_rule_instruction(
      rules, selected_rule_id ? std::optional<std::string_view>(*selected_rule_id) : std::nullopt);
  return fmt::format("{}\n{}\n{}", skills_block, loaded, rule);
}

std::string build_system_prompt(const config::AppConfig& config, AgentMode mode, std::string_view extra) {
  const auto& section = mode == AgentMode::Build ? config.prompt_build : config.prompt_plan;
  std::string text;
  if (section && section->enabled) {
    text = section->prompt_template;
  } else {
    text = mode == AgentMode::Build ? "You are a helpful coding assistant." : "You are a planning assistant.";
  }
  if (!extra.empty()) {
    text += "\n\n";
    text += extra;
  }
  // Each replacement runs over the result of the one before, in this order.
  replace_all(text, "{{CWD}}", working_directory_text());
  replace_all(text, "{{OS}}", base::os_name());
  replace_all(text, "{{ARCH}}", base::arch_name());
  replace_all(text, "{{AGENT_MODE}}", mode == AgentMode::Build ? "BUILD" : "PLAN");
  return text;
}

}  // namespace libdrov::session::execute
