// The session's skills as the tools read them: each skill's front-matter values, its
// instructions and the path of its SKILL.md. The registry is shared by reference between a
// session and its tools and only read by them; filling it is the session's work.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::skills {

struct Skill {
  std::string name;
  std::optional<std::string> description;  // front matter `description`
  std::optional<std::string> context;      // front matter `context`: "persistent" keeps it active
  bool disable_model_invocation = false;   // front matter `disable-model-invocation`
  std::string instructions;                // SKILL.md after the front matter
  std::filesystem::path path;              // the SKILL.md file
  friend bool operator==(const Skill&, const Skill&) = default;
};

class SkillsRegistry {
 public:
  SkillsRegistry() = default;
  explicit SkillsRegistry(std::vector<Skill> skills) : skills_(std::move(skills)) {}

  const std::vector<Skill>& skills() const { return skills_; }

 private:
  std::vector<Skill> skills_;
};

// The skill whose name equals `name` byte for byte, or null. Only reads; the pointer lives as
// long as the registry is unchanged.
const Skill* find_skill(const SkillsRegistry& registry, std::string_view name);

}  // namespace libdrov::skills
