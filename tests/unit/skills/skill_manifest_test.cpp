/*
 * Checks that YAML front matter turns into the expected SkillManifest or the expected parse error.
 * One table, manifest_cases, serves two tests: one compares read_skill_manifest with results
 * written out by hand, the other sends the same texts to a Node script built on js-yaml and
 * compares the two readers. A separate test covers input that is costly or unreadable, where the
 * fact of a failure counts more than its wording. The comparison with js-yaml needs node on the
 * PATH and the source tree in place; without them it fails and is not skipped.
 */
#include "skills/skill_manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/skills_tree.h"

namespace libdrov::skills {
namespace {

using nlohmann::json;

config::McpServerConfig stdio(std::string command, std::vector<std::string> args) {
  config::McpStdio s;
  s.command = std::move(command);
  s.args = std::move(args);
  return config::McpServerConfig{std::move(s)};
}

// Starts an expected manifest that has a name and nothing else, so a case states just the fields
// its YAML sets and the comparison also proves that the others stayed unset.
SkillManifest named(std::string name) {
  SkillManifest m;
  m.name = std::move(name);
  return m;
}

// The alternative held by `expected` decides the check: a SkillManifest means the text must be
// read, a string means it must be refused with that cause.
struct ManifestCase {
  const char* name;
  std::string yaml;
  // The manifest read, or the reader's text behind "Failed to parse YAML frontmatter".
  std::variant<SkillManifest, std::string> expected;
};

std::vector<ManifestCase> manifest_cases() {
  SkillManifest full = named("review");
  full.description = "Reviews a diff";
  full.argument_hint = "<pr number>";
  full.allowed_tools = std::vector<std::string>{"core_view", "core_grep"};
  full.context = "persistent";
  full.mcp_server = stdio("node", {"server.js"});
  full.disable_model_invocation = true;
  full.user_invocable = false;
  // Keys outside the manifest's own fields land here as typed JSON, so 1.2 is a number, while the
  // same kind of scalar in a text field would stay text.
  full.other_keys = {{"version", json(1.2)}, {"tags", json::array({"a", "b"})}};

  // Text fields keep the spelling of the source. 1.50 must come back as "1.50" and True as "True";
  // going through a number or a boolean would give "1.5" and "true". Items of allowed-tools follow
  // the same rule.
  SkillManifest as_written = named("42");
  as_written.description = "1.50";
  as_written.context = "True";
  as_written.allowed_tools = std::vector<std::string>{"core_view", "7", "false"};

  // Plain scalars under other keys are resolved by the YAML core schema: 0x1F is 1*16+15 = 31,
  // 0o17 is 1*8+7 = 15, and 2.5e3 is 2500. Quotes switch this off, so '0x1F' remains a string.
  SkillManifest typed_others = named("t");
  typed_others.other_keys = {{"hex", json(31)},
                             {"octal", json(15)},
                             {"big", json(2500.0)},
                             {"upper", json(true)},
                             {"nothing", json()},
                             {"quoted", json("0x1F")},
                             {"nested", json{{"a", json::array({1, "x"})}}}};

  SkillManifest closed = named("c");
  closed.disable_model_invocation = true;
  closed.user_invocable = false;

  SkillManifest remote = named("r");
  config::McpExplicitStreamableHttp http;
  http.mcp_url = "https://mcp.example/api";
  remote.mcp_server = config::McpServerConfig{config::McpServerConfigExplicit{std::move(http)}};

  // The core schema knows true and false as booleans but not yes, which therefore arrives as text.
  // A later case shows the same word refused where a flag is required.
  SkillManifest yes_text = named("y");
  yes_text.other_keys = {{"enabled", json("yes")}};

  // The alias is expected as a full copy of the anchored mapping, so `copy` holds its own {"x": 1}
  // and no trace of the reference is left.
  SkillManifest aliased = named("a");
  aliased.other_keys = {{"base", json{{"x", 1}}}, {"copy", json{{"x", 1}}}};

  // Positions in the error texts count lines and columns from 1. A bad or repeated entry is placed
  // at its value: in `name: b` on the third line that is column 7. A fault of a whole block
  // mapping is placed at the colon of its first key, so a missing name after `description: x`
  // gives column 12. Faults below the top level start with the path, as in `allowed-tools[1]`.
  return {
      {"every key", R"(
name: review
description: Reviews a diff
argument-hint: <pr number>
allowed-tools: [core_view, core_grep]
context: persistent
mcp-server:
  command: node
  args: [server.js]
disable-model-invocation: true
user-invocable: false
version: 1.2
tags: [a, b]
)",
       full},
      {"scalars are texts as written",
       "name: 42\ndescription: 1.50\ncontext: True\n"
       "allowed-tools: [core_view, 7, false]\n",
       as_written},
      {"a name without a value is empty, null optionals are absent",
       "name:\ndescription: ~\nallowed-tools:\nmcp-server: null\n", named("")},
      {"core-schema values of other keys",
       "name: t\nhex: 0x1F\noctal: 0o17\nbig: 2.5e3\nupper: TRUE\n"
       "nothing: ~\nquoted: '0x1F'\nnested: {a: [1, x]}\n",
       typed_others},
      {"capitalised booleans are flags", "name: c\ndisable-model-invocation: True\nuser-invocable: FALSE\n",
       closed},
      {"a tagged remote server",
       "name: r\nmcp-server: {type: streamableHttp, mcp_url: 'https://mcp.example/api'}\n", remote},
      {"enabled: yes is a text among other keys", "name: y\nenabled: yes\n", yes_text},
      {"aliases copy their anchor", "name: a\nbase: &b {x: 1}\ncopy: *b\n", aliased},
      {"enabled: yes is no flag of a server", "name: s\nmcp-server: {command: node, enabled: yes}\n",
       // An entry that matches no form is placed at the mapping around it, without a path.
       std::string("data did not match any variant of untagged enum McpServerConfig at line 1 column 5")},
      {"yes is no flag", "name: s\ndisable-model-invocation: yes\n",
       std::string("disable-model-invocation: invalid type: string \"yes\", expected a boolean at line 2 "
                   "column 27")},
      {"a known key twice", "name: a\ndescription: x\nname: b\n",
       std::string("duplicate field `name` at line 3 column 7")},
      {"another key twice, deeper", "name: a\nextra:\n  k: 1\n  k: 2\n",
       std::string("extra: duplicate field `k` at line 4 column 6")},
      {"no name", "description: x\n", std::string("missing field `name` at line 1 column 12")},
      {"allowed-tools must be a sequence", "name: a\nallowed-tools: core_view\n",
       std::string(
           "allowed-tools: invalid type: string \"core_view\", expected a sequence at line 2 column 16")},
      {"a null tool name", "name: a\nallowed-tools: [x, ~]\n",
       std::string("allowed-tools[1]: invalid type: null, expected a string at line 2 column 20")},
      {"a name that is a sequence", "name: [a]\n",
       std::string("name: invalid type: sequence, expected a string at line 1 column 7")},
      {"a sequence is no manifest", "- name\n- a\n",
       std::string("invalid type: sequence, expected struct SkillManifest at line 1 column 1")},
      {"a text is no manifest", "just words\n",
       std::string("invalid type: string \"just words\", expected struct SkillManifest at line 1 column 1")},
      {"no document", "\n# only a comment\n", std::string("no YAML document")},
      {"a document after an end marker", "name: a\n...\nname: b\n",
       std::string("did not find expected <document start> at line 3 column 1")},
      {"two documents", "name: a\n--- \nname: b\n", std::string("more than one YAML document")},
      {"a syntax fault", "name: [a\n", std::string("did not find expected ',' or ']' at line 2 column 1")},
  };
}

// The ASSERT checks come before the result is dereferenced or its error is compared, so a case
// with the wrong outcome ends the test there. A mere difference in content is reported and the
// loop goes on.
TEST(SkillManifestTest, ReadsFrontMatter) {
  for (const ManifestCase& c : manifest_cases()) {
    const base::Result<SkillManifest> got = read_skill_manifest(c.yaml);
    if (const auto* want = std::get_if<SkillManifest>(&c.expected)) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().chain();
      EXPECT_EQ(*got, *want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), base::Error("Failed to parse YAML frontmatter",
                                         base::Error(std::get<std::string>(c.expected))))
          << c.name << ": " << got.error().chain();
    }
  }
}

// Front matter written to exhaust the reader ends in a failure value.
TEST(SkillManifestTest, HostileFrontMatterFails) {
  // Builds a chain of anchors in which each level repeats the one below. l0 has 10 items and the
  // loop adds levels l1 to l11 with 5 aliases apiece, so full expansion would give 10 * 5^11 =
  // 488281250 items from a text of a few hundred bytes.
  std::string laughs = "name: a\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    const std::string n = std::to_string(i);
    const std::string p = std::to_string(i - 1);
    laughs += "l" + n + ": &l" + n + " [*l" + p + ", *l" + p + ", *l" + p + ", *l" + p + ", *l" + p + "]\n";
  }
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"deep nesting", "name: a\nx: " + std::string(5000, '[') + std::string(5000, ']') + "\n"},
      {"aliases that multiply", laughs},
      {"a control character", std::string("name: a\x01\n")},
      {"an unknown alias", "name: *nowhere\n"},
  };
  // Pins the outer message and the presence of a non-empty cause, but leaves the cause's wording
  // open. The null check must stay an ASSERT, since the next line follows the pointer.
  for (const auto& [name, yaml] : rows) {
    const base::Result<SkillManifest> got = read_skill_manifest(yaml);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message, "Failed to parse YAML frontmatter") << name;
    ASSERT_NE(got.error().cause, nullptr) << name;
    EXPECT_FALSE(got.error().cause->message.empty()) << name;
  }
}

// A manifest in the shape the js-yaml oracle prints, `mcp-server` left out (compared as an entry).
json oracle_shape(const SkillManifest& m) {
  // Name and other_keys are present in the shape even when empty; an optional field appears just
  // when it is set. An absent key thus stays distinct from an empty value in the comparison.
  json out = {{"name", m.name}, {"other_keys", json::object()}};
  if (m.description) out["description"] = *m.description;
  if (m.argument_hint) out["argument-hint"] = *m.argument_hint;
  if (m.context) out["context"] = *m.context;
  if (m.allowed_tools) out["allowed-tools"] = *m.allowed_tools;
  if (m.disable_model_invocation) out["disable-model-invocation"] = *m.disable_model_invocation;
  if (m.user_invocable) out["user-invocable"] = *m.user_invocable;
  for (const auto& [key, value] : m.other_keys) out["other_keys"][key] = value;
  return out;
}

// Hands the cases over in a file and returns what the script prints on standard output. If the
// pipe cannot be opened the result is empty, which the caller notices because it does not parse as
// JSON.
std::string run_oracle(const json& cases) {
  const std::filesystem::path dir = testing::fresh_dir("yaml-oracle");
  const std::filesystem::path input = dir / "cases.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script starts.
  std::ofstream(input) << cases.dump();
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string command = "node '" + std::string(DROVANE_SOURCE_DIR) +
                              "/tests/support/skills_yaml_oracle.mjs' '" + input.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The same front matters read by js-yaml in the core schema, with the manifest rules applied by
// the oracle script on their own, must give the same manifests and refuse the same texts.
TEST(SkillManifestTest, AgreesWithJsYamlCoreSchema) {
  std::vector<ManifestCase> cases = manifest_cases();
  // These texts serve as their own case names. Their `expected` member is a filler that this test
  // does not read, as the script supplies the answer.
  for (const char* extra : {"name: \"quoted \\u00e9\"\ndescription: 'it''s'\n",
                            "name: multi\ndescription: >\n  folded\n  lines\ncontext: |\n  kept\n  lines\n",
                            "name: n\nlist: [1, 2.5, -3, true, null, '']\n", "name: n\nmcp-server: {}\n",
                            "name: n\nmcp-server: {command: 7}\n", "name: n\nmcp-server: [node]\n",
                            "name: n\nmcp-server: {mcp_url: 'http://127.0.0.1:1/x', headers: {a: b}}\n",
                            "name: n\n'user-invocable': 1\n", "{name: flow, description: in braces}\n"}) {
    cases.push_back({extra, extra, std::string()});
  }
  json input = json::array();
  for (const ManifestCase& c : cases) input.push_back({{"name", c.name}, {"yaml", c.yaml}});
  const std::string printed = run_oracle(input);
  // With exceptions turned off, bad output yields a discarded value that is no array, so the
  // assertion below can show the raw text. The size check lets rows and cases be paired by index.
  const json expected = json::parse(printed, nullptr, false);
  ASSERT_TRUE(expected.is_array() && expected.size() == cases.size()) << printed;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& row = expected[i];
    const base::Result<SkillManifest> got = read_skill_manifest(cases[i].yaml);
    std::optional<config::McpServerConfig> server;
    // Rows are const JSON, where operator[] needs an existing key: the script has to print `ok` in
    // each row and `manifest` wherever `ok` is true.
    bool ok = row["ok"].get<bool>();
    if (ok && row["manifest"].contains("mcp-server")) {
      // The script's verdict does not settle the server entry. The project's own conversion judges
      // it, and a refusal there turns the expected outcome into a failure, even if the rest of the
      // manifest was accepted.
      auto entry = config::mcp_server_config_from_json_value(row["manifest"]["mcp-server"]);
      ok = entry.has_value();
      if (entry) server = *entry;
    }
    ASSERT_EQ(got.has_value(), ok) << cases[i].name << ": " << row.dump()
                                   << (got ? "" : " / " + got.error().chain());
    // Both sides refused the text. Error wording is not compared, since the two readers phrase it
    // differently.
    if (!ok) continue;
    json shape = row["manifest"];
    // The server was compared as a converted entry, and oracle_shape leaves it out; erasing a key
    // that is absent does nothing.
    shape.erase("mcp-server");
    EXPECT_EQ(oracle_shape(*got), shape) << cases[i].name;
    EXPECT_EQ(got->mcp_server, server) << cases[i].name;
  }
}

}  // namespace
}  // namespace libdrov::skills
