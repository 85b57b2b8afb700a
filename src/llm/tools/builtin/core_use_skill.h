// core_use_skill: loads a skill's instructions by name, wrapped in a skill_instruction element.
// The result carries the wrapped instruction as its output, where the request renderers read
// tool results, so it reaches the model, a persistent skill's too: the session keeps that one
// active, but its prompt takes it in only at the next rebuild. Refuses disabled, unknown and
// closed skills as results. The registry is shared and only read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tools/tool.h"
#include "skills/skills_registry.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::string_view kUseSkillName = "core_use_skill";
inline constexpr std::string_view kUseSkillDescription =
    "Load a skill by name to get its full instruction and workflow. Use this when the current task matches a "
    "skill's description listed in <available_skills>. The skill instruction will guide your approach for "
    "the "
    "task.";

class CoreUseSkillTool final : public Tool {
 public:
  CoreUseSkillTool(std::vector<std::string> disabled_skills,
                   std::shared_ptr<const skills::SkillsRegistry> registry);

  std::string name() const override { return std::string(kUseSkillName); }
  std::string description() const override { return std::string(kUseSkillDescription); }
  ToolKind kind() const override { return ToolKind::Skill; }
  ToolOperation operation() const override { return ToolOperation::Skill; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreUseSkillTool>(*this); }

  const std::vector<std::string>& disabled_skills() const { return disabled_skills_; }
  const std::shared_ptr<const skills::SkillsRegistry>& registry() const { return registry_; }

 private:
  ToolResult run(const ToolCall& call) override;

  std::vector<std::string> disabled_skills_;
  std::shared_ptr<const skills::SkillsRegistry> registry_;
};

// Gives every core_use_skill among `tools` the lists given here, so that it loads what a prompt
// built from them offers.
void refresh_use_skill_tools(std::vector<std::unique_ptr<Tool>>& tools,
                             const std::vector<std::string>& disabled_skills,
                             const std::shared_ptr<const skills::SkillsRegistry>& registry);

// Lines as the summary counts them: pieces ending in "\n", and a last non-empty piece without one.
std::size_t skill_line_count(std::string_view text);

}  // namespace libdrov::llm::tools::builtin
