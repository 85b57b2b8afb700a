/*
 * Builds small directory trees and checks how rules are found and rendered. Loading collects
 * entries, each with an id, a file name, a path and a source, into a map; rendering looks an id up
 * there and reads the file at that moment. The tests therefore change files between the two steps,
 * and check separately which files are listed and which give text. A rule that cannot be found or
 * read renders as an empty string, not as an error.
 */
#include "skills/rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "skills/instruction_file.h"
#include "support/skills_tree.h"

namespace libdrov::skills {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;
using testing::write_tree;

TEST(RulesTest, LoadsEverySource) {
  const fs::path root = fresh_dir("rules-load");
  const fs::path home = root / "home/.drov";
  const fs::path ws = root / "ws";
  // Each skipped file breaks one condition: the extension must be exactly ".md" in lower case,
  // with a stem before it, on a file directly in the rules directory. AGENTS.md is skipped there,
  // while agents.md becomes "project:agents", which does not clash with the workspace's own
  // "agents" entry. The two names differ by case alone, so the tree needs a file system that tells
  // them apart.
  write_tree(root, {
                       {"home/.drov/rules/style.md", "user style"},
                       {"home/.drov/rules/a.b.md", "dotted"},
                       {"home/.drov/rules/Guide.MD", "wrong case"},
                       {"home/.drov/rules/.md", "no stem"},
                       {"home/.drov/rules/readme.txt", "not markdown"},
                       {"home/.drov/rules/notes.md.txt", "not markdown"},
                       {"home/.drov/rules/sub/inner.md", "too deep"},
                       {"home/.drov/rules/folder.md/x", "a directory named .md"},
                       {"ws/.drov/rules/style.md", "project style"},
                       {"ws/.drov/rules/AGENTS.md", "ignored"},
                       {"ws/.drov/rules/agents.md", "lower case is a rule"},
                       {"elsewhere/linked.md", "through a link"},
                   });
  // A link to a file counts as a rule and takes its id and path from the link, not from the
  // target: "project:link", not "linked". The link to a missing file is left out.
  fs::create_symlink(root / "elsewhere/linked.md", root / "ws/.drov/rules/link.md");
  fs::create_symlink(root / "elsewhere/gone.md", root / "ws/.drov/rules/dangling.md");

  // An id is the source's prefix and the file name without its last extension, so "a.b.md" gives
  // "user:a.b". Thanks to the prefix, the two style.md files are both kept and neither hides the
  // other.
  const RuleMap want = {
      {"agents", {"agents", "AGENTS.md", ws / "AGENTS.md", RuleSource::ProjectAgents}},
      {"project:agents",
       {"project:agents", "agents.md", ws / ".drov/rules/agents.md", RuleSource::ProjectRules}},
      {"project:link", {"project:link", "link.md", ws / ".drov/rules/link.md", RuleSource::ProjectRules}},
      {"project:style", {"project:style", "style.md", ws / ".drov/rules/style.md", RuleSource::ProjectRules}},
      {"user:a.b", {"user:a.b", "a.b.md", home / "rules/a.b.md", RuleSource::User}},
      {"user:style", {"user:style", "style.md", home / "rules/style.md", RuleSource::User}},
  };
  EXPECT_EQ(load_rules_from(home, ws), want);
  // Without any rules directory only the workspace AGENTS.md entry is there, file or not.
  EXPECT_EQ(
      load_rules_from(root / "none", root / "none"),
      (RuleMap{{"agents", {"agents", "AGENTS.md", root / "none/AGENTS.md", RuleSource::ProjectAgents}}}));
}

TEST(RulesTest, LoadsFromHomeAndCurrentDirectory) {
  const RuleMap map = load_rules();
  const RuleEntry* agents = find_rule(map, "agents");
  ASSERT_NE(agents, nullptr);
  EXPECT_EQ(agents->path, fs::current_path() / "AGENTS.md");
  // HOME must be set, since a path cannot be built from a null pointer.
  const fs::path home = std::getenv("HOME");
  write_tree(home, {{".drov/rules/from-home.md", "h"}});
  // The file was written after the first load and is found by a new one, so each call reads the
  // directories again. The loaded map is a temporary that ends with its statement, so the lookup
  // is repeated below instead of keeping a pointer into it.
  ASSERT_NE(find_rule(load_rules(), "user:from-home"), nullptr);
  EXPECT_EQ(find_rule(load_rules(), "user:from-home")->path, home / ".drov/rules/from-home.md");
}

TEST(RulesTest, RendersTheSelectedRule) {
  const fs::path root = fresh_dir("rules-render");
  write_tree(root, {
                       {"ws/AGENTS.md", "  Be brief.\n\n"},
                       {"ws/.drov/rules/empty.md", " \n\t\n"},
                       {"ws/.drov/rules/marks.md", "\xE2\x80\x83<b>\"q\"</b>\xC2\xA0"},
                       {"ws/.drov/rules/bad.md", "\xff"},
                       {"ws/.drov/rules/later.md", "old"},
                       {"ws/.drov/rules/deleted.md", "soon gone"},
                       {"home/.drov/rules/style.md", "Tabs."},
                   });
  // The map is loaded before the next two statements change the files, so "later" and "deleted"
  // are listed here and what they render shows when the text is read.
  const RuleMap map = load_rules_from(root / "home/.drov", root / "ws");
  std::ofstream(root / "ws/.drov/rules/later.md", std::ios::trunc) << "new text";
  fs::remove(root / "ws/.drov/rules/deleted.md");

  struct Row {
    const char* name;
    std::optional<std::string> id;
    std::string text;
  };
  // An empty body and no rule are different results: a file of white space still gives the element
  // around an empty line, while a deleted file, invalid UTF-8 or an unknown id gives no text at
  // all.
  const std::vector<Row> rows = {
      {"no id renders agents", std::nullopt,
       "\n\n<rule_instruction id=\"agents\" name=\"AGENTS.md\">\nBe brief.\n</rule_instruction>"},
      {"agents by id", "agents",
       "\n\n<rule_instruction id=\"agents\" name=\"AGENTS.md\">\nBe brief.\n</rule_instruction>"},
      {"a user rule", "user:style",
       "\n\n<rule_instruction id=\"user:style\" name=\"style.md\">\nTabs.\n</rule_instruction>"},
      {"white space only gives an empty body", "project:empty",
       "\n\n<rule_instruction id=\"project:empty\" name=\"empty.md\">\n\n</rule_instruction>"},
      {"Unicode white space is trimmed, nothing is escaped", "project:marks",
       "\n\n<rule_instruction id=\"project:marks\" name=\"marks.md\">\n<b>\"q\"</b>\n</rule_instruction>"},
      {"read at render time", "project:later",
       "\n\n<rule_instruction id=\"project:later\" name=\"later.md\">\nnew text\n</rule_instruction>"},
      {"a file deleted since", "project:deleted", ""},
      {"invalid UTF-8", "project:bad", ""},
      {"a bare stem is no id", "style", ""},
      {"ids match by case", "User:style", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(render_rule_instruction(map, row.id ? std::optional<std::string_view>(*row.id) : std::nullopt),
              row.text)
        << row.name;
  }

  // A workspace without AGENTS.md still lists the entry but renders nothing.
  const RuleMap bare = load_rules_from(root / "none", root / "none");
  // The entry exists without its file, so finding a rule in the map does not mean that it renders.
  EXPECT_NE(find_rule(bare, "agents"), nullptr);
  EXPECT_EQ(render_rule_instruction(bare, std::nullopt), "");
}

// A rule's text is read whole at every prompt build: an AGENTS.md that links to a device, is a
// pipe or is larger than any prompt renders nothing instead of reading without end or blocking.
TEST(RulesTest, RendersNothingForWhatIsNoRuleFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    bool renders;
  };
  // Reading /dev/null ends at once with no bytes, so taken for a file it would give an element
  // with an empty body, not the empty string expected here. Opening a pipe for reading waits for a
  // writer, and there is none, so a missing check would hang this test.
  const std::vector<Case> cases = {
      {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/null", file); }, false},
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a file past the limit",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << "Be brief.";
         // Growing the file fills it with zero bytes, so it still begins with readable text and
         // its size, one byte over, is the reason it renders nothing.
         fs::resize_file(file, kMaxInstructionFileBytes + 1);
       },
       false},
      {"a file at the limit",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << "Be brief.";
         // The limit itself is allowed: a file of exactly this size still renders.
         fs::resize_file(file, kMaxInstructionFileBytes);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered directory per case keeps one case's AGENTS.md out of the way of the next.
    const fs::path ws = fresh_dir("no-rule-file-" + std::to_string(n++));
    c.make(ws / "AGENTS.md");
    const std::string text = render_rule_instruction(load_rules_from(ws / "home", ws), std::nullopt);
    if (c.renders) {
      // The zero bytes that fill the file follow the text, so the start of the result is compared
      // and not its end.
      EXPECT_TRUE(text.starts_with("\n\n<rule_instruction id=\"agents\" name=\"AGENTS.md\">\nBe brief."))
          << c.name;
    } else {
      EXPECT_EQ(text, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::skills
