#include "config/runtime_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
using testing::node_pretty;
using testing::read_file;
using testing::temporary_files;
using testing::write_file;

std::string outcome(const base::Result<RuntimeConfig>& r) {
  if (!r) return "error: " + r.error().message;
  return runtime_config_to_json(*r);
}

TEST(RuntimeConfigRead, Table) {
  struct Case {
    std::string name, text, expected;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", "{}"},
      {"every key",
       R"({"default_rule_id":"r","disabled_skills":["a","b"],"is_welcome_wizard_done":false,"language":"zh",)"
       R"("default_model_id":"m","default_provider_id":"p","mermaid_preview_enabled":true,)"
       R"("code_diff_theme":"d","code_highlight_theme":"h"})",
       "{\n  \"code_highlight_theme\": \"h\",\n  \"code_diff_theme\": \"d\",\n  \"mermaid_preview_enabled\": "
       "true,\n  \"default_provider_id\": \"p\",\n  \"default_model_id\": \"m\",\n  \"language\": \"zh\",\n  "
       "\"is_welcome_wizard_done\": false,\n  \"disabled_skills\": [\n    \"a\",\n    \"b\"\n  ],\n  "
       "\"default_rule_id\": \"r\"\n}"},
      {"array form", R"(["h", null, true])",
       "{\n  \"code_highlight_theme\": \"h\",\n  \"mermaid_preview_enabled\": true\n}"},
      {"null is absent", R"({"language":null})", "{}"},
      {"trusted skill directories", R"({"trusted_skill_dirs":["/w/.drov/skills/a"],"language":"en"})",
       "{\n  \"language\": \"en\",\n  \"trusted_skill_dirs\": [\n    \"/w/.drov/skills/a\"\n  ]\n}"},
      {"texts kept untrimmed", R"({"default_provider_id":"  openai "})",
       "{\n  \"default_provider_id\": \"  openai \"\n}"},
      {"unknown keys skipped", R"({"x":{"a":[1,{"b":null}]},"language":"en"})",
       "{\n  \"language\": \"en\"\n}"},
      {"white space around", " \n {\"language\":\"en\"} \n\t", "{\n  \"language\": \"en\"\n}"},
      {"string for a flag", R"({"mermaid_preview_enabled":"true"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 33"},
      {"duplicate key", R"({"language":"en","language":"fr"})",
       "error: duplicate field `language` at line 1 column 27"},
      {"skills not a list", R"({"disabled_skills":"a"})",
       "error: invalid type: string \"a\", expected a sequence at line 1 column 22"},
      {"top value a string", R"("x")",
       "error: invalid type: string \"x\", expected struct RuntimeConfig at line 1 column 3"},
      {"empty text", "", "error: EOF while parsing a value at line 1 column 0"},
      {"trailing text", "{} x", "error: trailing characters at line 1 column 4"},
      {"array too long", R"([null,null,null,null,null,null,null,null,null,null,null])",
       "error: trailing characters at line 1 column 52"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(runtime_config_from_json(c.text)), c.expected) << c.name;
  }
}

TEST(RuntimeConfigNormalize, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> provider, model;
    std::optional<std::string> want_provider, want_model;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"already trimmed", "openai", "gpt-4o", "openai", "gpt-4o", false},
      {"blanks around provider", " openai\t", "gpt-4o", "openai", "gpt-4o", true},
      {"blank model becomes absent", "openai", " \u3000", "openai", std::nullopt, true},
      {"empty provider becomes absent", "", std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    RuntimeConfig r;
    r.default_provider_id = c.provider;
    r.default_model_id = c.model;
    r.language = " en ";
    RuntimeConfig want = r;
    want.default_provider_id = c.want_provider;
    want.default_model_id = c.want_model;
    EXPECT_EQ(normalize_runtime_selection(r), c.changed) << c.name;
    EXPECT_EQ(r, want) << c.name;
  }
}

// Each written form is what JSON.stringify(value, null, 2) makes of the same value.
TEST(RuntimeConfigWrite, MatchesNodeStringify) {
  std::vector<RuntimeConfig> values(5);
  values[1].disabled_skills = std::vector<std::string>{};
  values[2].disabled_skills = std::vector<std::string>{"a\"b", "\u00e9\u4e2d\U0001F600", "tab\there"};
  values[2].language = "\x01\x1f/\\";
  values[3].mermaid_preview_enabled = false;
  values[3].is_welcome_wizard_done = true;
  values[3].default_rule_id = "user:rule";
  values[4].code_highlight_theme = "";
  values[4].default_provider_id = "p";
  values[4].default_model_id = "m";
  for (const auto& v : values) {
    const std::string text = runtime_config_to_json(v);
    EXPECT_EQ(text, node_pretty(text));
    EXPECT_EQ(runtime_config_from_json(text), v) << text;
  }
  EXPECT_EQ(runtime_config_to_json(values[0]), "{}");
  EXPECT_EQ(runtime_config_to_json(values[1]), "{\n  \"disabled_skills\": []\n}");
}

class RuntimeConfigSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::setenv("DROVANE_RUNTIME_CONFIG_FILE", (dir_ / "sub" / "drovane-runtime.json").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DROVANE_RUNTIME_CONFIG_FILE"); }
  fs::path file() const { return dir_ / "sub" / "drovane-runtime.json"; }
  fs::path dir_;
};

TEST_F(RuntimeConfigSave, CreatesPrivateDirectoryAndFile) {
  RuntimeConfig r;
  r.language = "en";
  ASSERT_TRUE(save_runtime_config(r));
  EXPECT_EQ(read_file(file()), "{\n  \"language\": \"en\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(temporary_files(file().parent_path()), std::vector<std::string>{});
}

TEST_F(RuntimeConfigSave, ReplacesWholeAndKeepsATighterMode) {
  write_file(file(), "{\"language\":\"old\",\"unknown\":1}");
  ASSERT_EQ(::chmod(file().c_str(), 0400), 0);
  RuntimeConfig r;
  r.default_rule_id = "x";
  ASSERT_TRUE(save_runtime_config(r));
  EXPECT_EQ(read_file(file()), "{\n  \"default_rule_id\": \"x\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(RuntimeConfigSave, FailureLeavesOldFileAndNoTemporary) {
  // A regular file where the directory should be makes every step fail, even for root.
  write_file(dir_ / "sub", "not a directory");
  const auto r = save_runtime_config(RuntimeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory");
  EXPECT_EQ(read_file(dir_ / "sub"), "not a directory");
  EXPECT_EQ(temporary_files(dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace libdrov::config
