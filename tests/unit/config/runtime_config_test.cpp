/*
 * Checks the runtime settings: reading them from JSON, trimming the selected provider and model,
 * writing them out, and saving them to disk. The first three parts work on strings and values in
 * tables. The save tests share a fixture that points an environment variable at a file in a
 * directory named after the running test. They cover file modes, links, leftover temporary files,
 * and the rule that a save reads the old file first, keeps its unknown members, and refuses to
 * replace a file it cannot read.
 */
#include "config/runtime_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
using testing::node_pretty;
using testing::read_file;
using testing::temporary_files;
using testing::write_file;

// Turns success and failure into one string, so a table needs a single expected column. The
// `error: ` prefix cannot be mistaken for written settings, which start with a brace.
std::string outcome(const base::Result<RuntimeConfig>& r) {
  if (!r) return "error: " + r.error().message;
  return runtime_config_to_json(*r);
}

// The output shows which keys were read: absent and null settings are left out, and the rest
// appear in a fixed order whatever the order of the input. An array fills the settings in that
// same order, so the third value is `mermaid_preview_enabled`. It takes ten values: the bracket
// and ten times `null,` fill 51 columns, and the eleventh is refused at column 52. A duplicate is
// reported where the second key ends, column 27 for `language`.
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
    // This setting has blanks as well but is not part of the selection, so it must come through as
    // it is.
    r.language = " en ";
    // The copy is taken before the call below changes `r` in place. It carries the untouched
    // language into the comparison.
    RuntimeConfig want = r;
    want.default_provider_id = c.want_provider;
    want.default_model_id = c.want_model;
    EXPECT_EQ(normalize_runtime_selection(r), c.changed) << c.name;
    EXPECT_EQ(r, want) << c.name;
  }
}

// Each written form is what JSON.stringify(value, null, 2) makes of the same value.
TEST(RuntimeConfigWrite, MatchesNodeStringify) {
  // Element 0 stays as constructed, with no setting present, and must be written as `{}`.
  std::vector<RuntimeConfig> values(5);
  // An empty list is not the same as an absent one: it is written as `[]` and must survive the way
  // back.
  values[1].disabled_skills = std::vector<std::string>{};
  // Mixes a quote and a tab, which JSON must escape, with characters of two, three and four UTF-8
  // bytes, which are written as they are.
  values[2].disabled_skills = std::vector<std::string>{"a\"b", "\u00e9\u4e2d\U0001F600", "tab\there"};
  // Control characters and the backslash need escapes, while the slash must stay bare. The slash
  // also ends the hex escape `\x1f`, which would swallow a following hex digit.
  values[2].language = "\x01\x1f/\\";
  values[3].mermaid_preview_enabled = false;
  values[3].is_welcome_wizard_done = true;
  values[3].default_rule_id = "user:rule";
  values[4].code_highlight_theme = "";
  values[4].default_provider_id = "p";
  values[4].default_model_id = "m";
  for (const auto& v : values) {
    const std::string text = runtime_config_to_json(v);
    // This compares layout and escapes. The next check reads the text back, so a value lost in
    // writing would show there.
    EXPECT_EQ(text, node_pretty(text));
    EXPECT_EQ(runtime_config_from_json(text), v) << text;
  }
  EXPECT_EQ(runtime_config_to_json(values[0]), "{}");
  EXPECT_EQ(runtime_config_to_json(values[1]), "{\n  \"disabled_skills\": []\n}");
}

class RuntimeConfigSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, so files of one test cannot influence another. The `sub`
    // level is left for the save to create.
    dir_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::setenv("DROVANE_RUNTIME_CONFIG_FILE", (dir_ / "sub" / "drovane-runtime.json").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable would otherwise stay set for
  // tests that run later.
  void TearDown() override { ::unsetenv("DROVANE_RUNTIME_CONFIG_FILE"); }
  fs::path file() const { return dir_ / "sub" / "drovane-runtime.json"; }
  fs::path dir_;
};

// Starts without the `sub` directory. Both it and the file must end up open to the owner alone,
// 0700 and 0600, and no temporary file may remain beside the result.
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

// The old `language` disappears because the new settings do not have it, whereas `unknown` is no
// setting and is carried over. Mode 0400 is narrower than the usual 0600 and must not be widened
// by the rewrite.
TEST_F(RuntimeConfigSave, ReplacesWholeAndKeepsATighterMode) {
  write_file(file(), "{\"language\":\"old\",\"unknown\":1}");
  ASSERT_EQ(::chmod(file().c_str(), 0400), 0);
  RuntimeConfig r;
  r.default_rule_id = "x";
  ASSERT_TRUE(save_runtime_config(r));
  EXPECT_EQ(read_file(file()), "{\n  \"default_rule_id\": \"x\",\n  \"unknown\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(RuntimeConfigSave, FailureLeavesOldFileAndNoTemporary) {
  // A regular file where the directory should be makes every step fail, even for root.
  write_file(dir_ / "sub", "not a directory");
  // With `sub` a regular file, the path to the settings runs through something that is not a
  // directory, and the system's own wording for that must reach the caller.
  const auto r = save_runtime_config(RuntimeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory");
  EXPECT_EQ(read_file(dir_ / "sub"), "not a directory");
  EXPECT_EQ(temporary_files(dir_), std::vector<std::string>{});
}

// Every save reads the file first: one that does not read is left byte for byte (the failure says
// why), and a rewrite keeps the members that are not settings.
TEST_F(RuntimeConfigSave, WritesBackOnlyWhatReadsAndKeepsOtherMembers) {
  // Far beyond the reader's depth limit, yet the outcome depends on where it stands. At the top,
  // the first bracket opens the array form and the second sits where a string setting belongs, so
  // the type failure comes first. Inside an unknown member there are 21 characters before the
  // brackets, and the 127th bracket, at column 148, passes the limit.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::string outcome;                // "saved" or the end of the failure text
    std::optional<std::string> after;   // none: the bytes of `before`
  };
  // The number 18446744073709551615 is 2^64 - 1, which a double cannot hold exactly, so kept
  // members must not pass through floating point. Settings come first in the rewritten file,
  // followed by the other members with sorted keys, also inside nested objects. The old array form
  // has no named members, so nothing of it is carried over.
  const std::vector<Case> cases = {
      {"no file yet", std::nullopt, "saved", "{\n  \"language\": \"fr\"\n}"},
      {"truncated JSON", R"({"language":"de","is_welcome_wizard_done":tr)",
       "which does not read: EOF while parsing a value at line 1 column 44", std::nullopt},
      {"invalid UTF-8", "{\"language\":\"d\xff\"}", "which does not read: stream did not contain valid UTF-8",
       std::nullopt},
      {"blank", " \n\t", "which does not read: the file is blank", std::nullopt},
      {"a setting of the wrong type", R"({"language":"de","mermaid_preview_enabled":"true"})",
       "which does not read: invalid type: string \"true\", expected a boolean at line 1 column 49",
       std::nullopt},
      {"nesting too deep at the top", deep,
       "which does not read: invalid type: sequence, expected a string at line 1 column 1", std::nullopt},
      {"nesting too deep in another member", R"({"language":"de","x":)" + deep + "}",
       "which does not read: recursion limit exceeded at line 1 column 148", std::nullopt},
      {"other members of every kind",
       R"({"zeta":[1,-2,1.5,1e20,18446744073709551615,"\u00e9\u0000",null,true,{"b":1,"a":2}],"language":"de","alpha":{}})",
       "saved",
       "{\n  \"language\": \"fr\",\n  \"alpha\": {},\n  \"zeta\": [\n    1,\n    -2,\n    1.5,\n    1e20,\n  "
       "  "
       "18446744073709551615,\n    \"\u00e9\\u0000\",\n    null,\n    true,\n    {\n      \"a\": 2,\n      "
       "\"b\": 1\n    "
       "}\n  ]\n}"},
      {"the array form keeps nothing else", R"(["h",null,true])", "saved", "{\n  \"language\": \"fr\"\n}"},
  };
  RuntimeConfig runtime;
  runtime.language = "fr";
  for (const auto& c : cases) {
    // Each case starts from an empty place, so the case without a file finds neither the file nor
    // its directory.
    fs::remove_all(dir_);
    if (c.before) write_file(file(), *c.before);
    const auto r = save_runtime_config(runtime);
    // This local hides the function `outcome` within the loop.
    const std::string outcome = r ? "saved" : r.error().message;
    // The start of a failure text contains the path of the test directory, so the table holds just
    // the end. The start is checked separately below.
    EXPECT_TRUE(outcome.ends_with(c.outcome)) << c.name << ": " << outcome;
    if (!r) {
      EXPECT_TRUE(outcome.starts_with("Refusing to rewrite " + file().string() + ", ")) << outcome;
    }
    // A refused save must leave the bytes as they were, which is what an empty `after` stands for.
    // Both sides are optionals, so a missing file would not pass for an empty one.
    EXPECT_EQ(read_file(file()), c.after ? c.after : c.before) << c.name;
    EXPECT_EQ(temporary_files(file().parent_path()), std::vector<std::string>{}) << c.name;
  }
}

// Replacing the path itself would turn the link into a plain file and leave the real one stale.
// The save has to follow the link, and the kept member shows that it read the target as well.
TEST_F(RuntimeConfigSave, WritesThroughALinkAndRefusesADirectory) {
  write_file(dir_ / "elsewhere" / "real.json", R"({"language":"de","kept":1})");
  fs::create_directories(file().parent_path());
  fs::create_symlink(dir_ / "elsewhere" / "real.json", file());
  RuntimeConfig runtime;
  runtime.default_rule_id = "r";
  ASSERT_TRUE(save_runtime_config(runtime));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(dir_ / "elsewhere" / "real.json"),
            "{\n  \"default_rule_id\": \"r\",\n  \"kept\": 1\n}");

  // Removes the link and not its target, which frees the name for a directory.
  fs::remove(file());
  // The inner directory shows afterwards that the refused save did not clear the place.
  fs::create_directories(file() / "inside");
  const auto r = save_runtime_config(runtime);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.ends_with("which does not read: Is a directory (os error 21)"))
      << r.error().message;
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

// A file its owner may not read stays as it is. Root reads it all the same, so the check runs in
// a child that gives up its power to override file permissions.
TEST_F(RuntimeConfigSave, LeavesAFileItCannotRead) {
  // Capabilities belong to the process, so dropping them in the child leaves the other tests
  // unaffected. The child returns its findings as one string for the parent to check; `capget
  // failed` or `capset failed` would not match the expected end and would be printed.
  const std::string out = testing::in_child([&]() -> std::string {
    // A pid of 0 means the calling thread. Version 3 of the interface splits the capability sets
    // into two 32-bit halves, which is why the array below has two elements.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &header, caps) != 0) return "capget failed";
    // Both capabilities have numbers below 32, so their bits lie in the first half. Starting from
    // the current set and clearing two bits leaves the others as they were.
    caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, caps) != 0) return "capset failed";
    // Written while the mode still allows it; the next line takes the permissions away.
    write_file(file(), R"({"language":"de","is_welcome_wizard_done":true})");
    ::chmod(file().c_str(), 0);
    RuntimeConfig runtime;
    runtime.default_rule_id = "r";
    const auto r = save_runtime_config(runtime);
    ::chmod(file().c_str(), 0600);
    // The mode was restored just before, since this read would otherwise be refused like the save.
    // Message and content are joined by `|`, so one comparison covers both the reason and the
    // untouched bytes.
    return (r ? std::string("saved") : r.error().message) + "|" + read_file(file()).value_or("(none)");
  });
  EXPECT_TRUE(
      out.ends_with(", which does not read: Permission denied (os error "
                    "13)|{\"language\":\"de\",\"is_welcome_wizard_done\":true}"))
      << out;
}

}  // namespace
}  // namespace libdrov::config
