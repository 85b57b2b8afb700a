#include "skills/skills_registry.h"

namespace libdrov::skills {

const Skill* find_skill(const SkillsRegistry& registry, std::string_view name) {
  for (const Skill& skill : registry.skills()) {
    if (skill.name == name) return &skill;
  }
  return nullptr;
}

}  // namespace libdrov::skills
