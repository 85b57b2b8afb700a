// The front matter of a SKILL.md: one YAML document holding a mapping with kebab-case keys,
// read in the YAML 1.2 core schema. `read_skill_manifest` fails with "Failed to parse YAML
// frontmatter", the reader's own text attached as cause. Pure and thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/reader.h"
#include "config/mcp_config.h"

namespace libdrov::skills {

inline constexpr std::string_view kFrontMatterFailure = "Failed to parse YAML frontmatter";

// A required text whose null (a key written without a value) reads as the empty text, which the
// loader then replaces by the name of the skill's location.
struct TextOrEmpty {
  template <typename Src>
  static base::record::Read<std::string> read(Src& src) {
    return src.option(
        [&]() -> base::record::Read<std::string> { return base::record::read_value<Src, std::string>(src); });
  }
};

struct SkillManifest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> argument_hint;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> context;  // "persistent" keeps the skill active in a session
  std::optional<config::McpServerConfig> mcp_server;
  std::optional<bool> disable_model_invocation;
  std::optional<bool> user_invocable;
  // Every key the fields above do not name, with its value; kept, not interpreted.
  std::map<std::string, nlohmann::json> other_keys;

  // Text fields take any scalar as written ("name: 42" is the name "42"); null is absent.
  static constexpr auto kRecord = base::record::describe<SkillManifest>(
      "struct SkillManifest", base::record::field("name", &SkillManifest::name).read_with<TextOrEmpty>(),
      base::record::field("description", &SkillManifest::description),
      base::record::field("argument-hint", &SkillManifest::argument_hint),
      base::record::field("allowed-tools", &SkillManifest::allowed_tools),
      base::record::field("context", &SkillManifest::context),
      base::record::field("mcp-server", &SkillManifest::mcp_server),
      base::record::field("disable-model-invocation", &SkillManifest::disable_model_invocation),
      base::record::field("user-invocable", &SkillManifest::user_invocable));

  friend bool operator==(const SkillManifest&, const SkillManifest&) = default;
};

// Reads the text between the front-matter markers. Fails on anything but exactly one document
// holding a mapping, on a key given twice at any depth, on a missing `name` and on a value of the
// wrong type. Plain scalars follow the core schema (True, 0x1F, 0o17, .nan included).
base::Result<SkillManifest> read_skill_manifest(std::string_view yaml_text);

}  // namespace libdrov::skills
