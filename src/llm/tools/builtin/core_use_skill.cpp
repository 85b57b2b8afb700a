/*
 * Looks up a named skill in a shared registry and returns its instructions wrapped in a tag, with
 * the caller's request appended. A call passes three gates in order, the disabled list, the
 * registry lookup and the skill's own manifest flag, and each refusal has its own message. The
 * registry is held as shared and const, so the tool never changes it; a new registry or disabled
 * list arrives by replacing the tool through refresh_use_skill_tools.
 */
#include "llm/tools/builtin/core_use_skill.h"

#include <algorithm>
#include <utility>

#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/tool_failure.h"
#include "logging/logging.h"
#include "skills/instruction_file.h"

namespace libdrov::llm::tools::builtin {

namespace {

constexpr std::string_view kTarget = "libdrov::llm::tools::builtin::core_use_skill";

nlohmann::json use_skill_schema() {
  nlohmann::json props = nlohmann::json::object();
  props["skill_name"] = {
      {"type", "string"},
      {"description", "Name of the skill to load (must match exactly a skill listed in <available_skills>)"}};
  props["request"] = {{"type", "string"},
                      {"description", "Optional request or context describing what you need the skill for"}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"skill_name"}}};
}

}  // namespace

// Counts a last line that lacks its line feed: "a\nb" and "a\nb\n" both give 2, "\n" gives 1 and
// an empty text 0.
std::size_t skill_line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

CoreUseSkillTool::CoreUseSkillTool(std::vector<std::string> disabled_skills,
                                   std::shared_ptr<const skills::SkillsRegistry> registry)
    : disabled_skills_(std::move(disabled_skills)), registry_(std::move(registry)) {}

void refresh_use_skill_tools(std::vector<std::unique_ptr<Tool>>& tools,
                             const std::vector<std::string>& disabled_skills,
                             const std::shared_ptr<const skills::SkillsRegistry>& registry) {
  for (auto& tool : tools) {
    if (dynamic_cast<CoreUseSkillTool*>(tool.get()) == nullptr) continue;
    // The new tool takes the old one's slot, so the order of the list is kept. The old object is
    // destroyed here, and pointers to it taken earlier become invalid.
    tool = std::make_unique<CoreUseSkillTool>(disabled_skills, registry);
  }
}

nlohmann::json CoreUseSkillTool::definition() const {
  return tool_definition(kUseSkillName, kUseSkillDescription, use_skill_schema());
}

std::string CoreUseSkillTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_use_skill_args(raw_args);
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(kUseSkillName, raw_args, &def, unrestricted);
  }
  return base::text::truncate_display_text(args->request.skill_name);
}

ToolResult CoreUseSkillTool::run(const ToolCall& call) {
  const std::string key = key_path(call.raw_args, call.unrestricted);
  auto args = parse_use_skill_args(call.raw_args);
  if (!args) {
    return timed_failure(kUseSkillName, kind(), operation(), args.error().message,
                         args_failure_data(call.raw_args), key, call.elapsed());
  }
  const std::string& name = args->request.skill_name;
  // Fills in the summaries and the key that the error helper is not given, so a refusal carries
  // the call's key as other results do.
  auto refuse = [&](const std::string& message) {
    ToolResult r = use_skill_result_error(kUseSkillName, message, {{"skill_name", name}});
    r.input_summary = default_input_summary(key);
    r.output_summary = default_output_summary(r.stdout_text);
    r.key_path = key;
    return r;
  };
  // Checked before the lookup, so a disabled name is reported as disabled whether or not the
  // registry holds it.
  if (std::find(disabled_skills_.begin(), disabled_skills_.end(), name) != disabled_skills_.end()) {
    return refuse("Skill '" + name + "' is disabled and cannot be used.");
  }
  // A null registry acts like an empty one: the name is reported as not found.
  const skills::Skill* skill = registry_ ? skills::find_skill(*registry_, name) : nullptr;
  if (skill == nullptr) {
    return refuse("Skill '" + name + "' not found. Check the <available_skills> list for valid names.");
  }
  if (skill->manifest.disable_model_invocation.value_or(false)) {
    return refuse("Skill '" + name + "' has disabled model invocation and cannot be called by the agent.");
  }

  std::string instruction =
      "<skill_instruction name=\"" + name + "\">\n" + skill->instructions + "\n</skill_instruction>";
  if (args->request.request) instruction += "\n\nUser request: " + *args->request.request;
  const std::string context = skill->manifest.context.value_or("transient");
  const std::string description = skill->manifest.description.value_or("No description provided");
  // The file is read just for the line count, with the registry's text as the fallback. The
  // instructions returned come from the registry, so an edit on disk can change the count without
  // changing them.
  const base::Result<std::string> file = skills::read_instruction_file(skill->skill_file);
  const std::string summary = std::to_string(skill_line_count(file ? *file : skill->instructions)) + " lines";
  logging::log_info(kTarget, "core_use_skill: loaded '{}' (context={})", name, context);

  nlohmann::json data = nlohmann::json::object();
  data["context"] = context;
  data["description"] = description;
  // Copied here because the return statement moves the string into the output.
  data["instruction"] = instruction;
  // The size in bytes of the skill's own text, without the surrounding tag or the appended
  // request.
  data["instruction_length"] = skill->instructions.size();
  data["response_summary"] = summary;
  data["skill_name"] = name;
  // The output is what the model reads of the call. A persistent skill joins the session's prompt
  // only when that is next rebuilt, so its instructions too must reach the model here.
  return success_result(kUseSkillName, kind(), operation(), key, std::move(instruction), summary,
                        std::move(data));
}

}  // namespace libdrov::llm::tools::builtin
