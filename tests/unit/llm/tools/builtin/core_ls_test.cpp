/*
 * Builds small directory trees below the current directory, runs CoreLsTool on them and compares
 * the drawn listing, the item count and the cut-off flag with exact expected values. make_tree
 * wipes and rebuilds its root, so tests can share the name t without seeing each other's files.
 * Where the raw argument text matters, a test calls execute itself and parses the serialized
 * result; the others go through run_tool with JSON arguments. Relative paths are taken from the
 * process's current directory, so a test that changes it has to put it back.
 */
#include "llm/tools/builtin/core_ls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/sections/file_tools.h"
#include "llm/tools/path_policy.h"
#include "support/search_tree.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;

// An entry ending in a slash becomes an empty directory, any other a one-byte file. Entries such
// as src/main.rs come without a src/ entry of their own, so write_file is relied on to make the
// parents.
void make_tree(const fs::path& root, const std::vector<std::string>& files) {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing; a root that does not exist yet
  // is no error.
  fs::remove_all(root, ec);
  fs::create_directories(root);
  for (const std::string& f : files) {
    if (f.ends_with("/")) {
      fs::create_directories(root / f);
    } else {
      testing::write_file(root / f, "x", 1000);
    }
  }
}

struct LsCase {
  const char* name;
  std::vector<std::string> files;
  nlohmann::json args;
  std::uint64_t limit;
  std::string listing;
  // The root line is an item too: an empty directory counts 1, and limit 3 on a, b and c shows the
  // root, a and b before the cut notice.
  std::uint64_t count;
  // Left false in the row with limit 0, where the loop derives the expected flag from the limit
  // itself.
  bool truncated;
};

TEST(CoreLsTest, ListsTreesAsTheRulesSay) {
  const std::vector<LsCase> cases = {
      {"empty directory", {}, {{"path", "t"}}, 1000, ".\n", 1, false},
      {"directories first, bytewise",
       {"README.md", "src/main.rs", "docs/", "Zeta/", "alpha/"},
       {{"path", "t"}},
       1000,
       ".\n├── Zeta/\n├── alpha/\n├── docs/\n├── src/\n│   └── main.rs\n└── README.md\n",
       7,
       false},
      {"hidden names never shown", {".env", ".github/x", "a"}, {{"path", "t"}}, 1000, ".\n└── a\n", 2, false},
      {"X/** hides X, not X.rs or Xer",
       {"build/o", "build.rs", "builder/b"},
       {{"path", "t"}},
       1000,
       ".\n├── builder/\n│   └── b\n└── build.rs\n",
       4,
       false},
      {"extra patterns at every depth",
       {"a.log", "d/b.log", "d/c.txt", "tmp/x", "tmpfiles"},
       {{"path", "t"}, {"ignore", {"*.log", "tmp/**"}}},
       1000,
       ".\n├── d/\n│   └── c.txt\n└── tmpfiles\n",
       4,
       false},
      {"** leaves the root", {"a", "b/c"}, {{"path", "t"}, {"ignore", {"**"}}}, 1000, ".\n", 1, false},
      {"limit 0", {"a"}, {{"path", "t"}}, 0, "\n... (truncated at 0 items)\n", 0, false},
      {"cut at the limit",
       {"a", "b", "c"},
       {{"path", "t"}},
       3,
       ".\n├── a\n├── b\n\n... (truncated at 3 items)\n",
       3,
       true},
      {"a last allowed directory with children is a cut",
       {"d/x"},
       {{"path", "t"}},
       2,
       ".\n└── d/\n\n... (truncated at 2 items)\n",
       2,
       true},
      {"a last allowed empty directory is no cut", {"d/"}, {{"path", "t"}}, 2, ".\n└── d/\n", 2, false},
  };
  for (const LsCase& c : cases) {
    make_tree(fs::current_path() / "t", c.files);
    // The row about build/ passes no ignore argument, so it is these default patterns that hide it
    // while build.rs and builder/ stay.
    CoreLsTool tool("core_ls", "d", config::sections::default_ignore_patterns(), c.limit);
    const nlohmann::json r = run_tool(tool, c.args);
    // With limit 0 not even the root is drawn: the listing is just the notice, the count is 0 and
    // the result is flagged as cut.
    const bool truncated = c.truncated || c.limit == 0;
    ASSERT_EQ(r["success"], true) << c.name << r.dump();
    EXPECT_EQ(r["stdout"], c.listing) << c.name;
    EXPECT_EQ(r["data"], (nlohmann::json{{"content", c.listing},
                                         {"metadata", {{"count", c.count}, {"truncated", truncated}}},
                                         {"response_summary", std::to_string(c.count) + " files"}}))
        << c.name;
  }
}

TEST(CoreLsTest, LinkCyclesAreShownOnceAndNotEntered) {
  make_tree(fs::current_path() / "t", {"a/f"});
  // A link's target is read from the directory that holds the link: ".." in t/a names t, and "a"
  // in t names t/a.
  fs::create_directory_symlink("..", fs::current_path() / "t/a/up");
  fs::create_directory_symlink("a", fs::current_path() / "t/same");
  // Its target does not exist, so it cannot be taken for a directory: it is listed without a
  // slash, after the directories.
  fs::create_symlink("missing", fs::current_path() / "t/dangling");
  CoreLsTool tool("core_ls", "d", {}, 1000);
  const nlohmann::json r = run_tool(tool, {{"path", "t"}});
  // "up" leads back to the root, which is on the path both times; "same" is entered, since the
  // directory it names is not on its own path.
  EXPECT_EQ(r["stdout"].get<std::string>(),
            ".\n├── a/\n│   ├── up/\n│   └── f\n├── same/\n│   ├── up/\n│   └── f\n└── dangling\n");
}

// A link that leads out of the workspace is listed by its name, as any directory, but what lies
// behind it is not shown while the session is held to the workspace; unrestricted, it is.
TEST(CoreLsTest, LinksOutOfTheWorkspaceAreNotEntered) {
  // Lies beside the current directory and not below it, which puts it outside the workspace.
  const fs::path outside = fs::current_path().parent_path() / "ls-outside";
  make_tree(outside, {"secret.txt", "keys/id"});
  make_tree(fs::current_path() / "t", {"inner/f"});
  fs::create_directory_symlink(outside, fs::current_path() / "t/away");
  // The target climbs out of t with ".." but lands on t/inner, inside the workspace, so near is
  // entered: where a link leads counts, not how it is written.
  fs::create_directory_symlink("../t/inner", fs::current_path() / "t/near");
  CoreLsTool tool("core_ls", "d", {}, 1000);
  EXPECT_EQ(run_tool(tool, {{"path", "t"}})["stdout"].get<std::string>(),
            ".\n├── away/\n├── inner/\n│   └── f\n└── near/\n    └── f\n");
  {
    // The tool was built before this scope object, so a run has to take the policy as it stands at
    // that moment, not as it stood at construction.
    WorkspaceUnrestrictedScope unrestricted(true);
    EXPECT_EQ(run_tool(tool, {{"path", (fs::current_path() / "t").string()}})["stdout"].get<std::string>(),
              ".\n├── away/\n│   ├── keys/\n│   │   └── id\n│   └── secret.txt\n├── inner/\n│   └── f\n└── "
              "near/\n    └── f\n");
  }
  fs::remove_all(outside);
}

TEST(CoreLsTest, NamesThatAreNotUtf8AreReplaced) {
  // The byte 0xFF cannot occur in UTF-8; the listing shows U+FFFD (EF BF BD) in its place.
  make_tree(fs::current_path() / "t", {"caf\xff"});
  CoreLsTool tool("core_ls", "d", {}, 1000);
  EXPECT_EQ(run_tool(tool, {{"path", "t"}})["stdout"], ".\n└── caf\xEF\xBF\xBD\n");
}

TEST(CoreLsTest, FailuresAreResults) {
  make_tree(fs::current_path() / "t", {"file"});
  const std::string cwd = fs::current_path().string();
  struct Row {
    const char* name;
    std::string args;
    std::string message;
    nlohmann::json data;
  };
  // Arguments that cannot be read come back in data as raw text; the path failures carry an empty
  // object.
  const std::vector<Row> rows = {
      {"unreadable",
       "{\"path\": 5}",
       "Failed to deserialize tool arguments",
       {{"arguments", "{\"path\": 5}"}}},
      {"outside", R"({"path":"/etc"})", "Path is outside workspace: /etc", nlohmann::json::object()},
      {"missing", R"({"path":"nope"})", "Path does not exist: " + cwd + "/nope", nlohmann::json::object()},
      {"a file", R"({"path":"t/file"})", "Path is not a directory: " + cwd + "/t/file",
       nlohmann::json::object()},
  };
  CoreLsTool tool("core_ls", "d", {}, 1000);
  for (const Row& row : rows) {
    const nlohmann::json r = nlohmann::json::parse(*tool.execute(row.args).serialize());
    EXPECT_EQ(r["success"], false) << row.name;
    EXPECT_EQ(r["stderr"], row.message) << row.name;
    EXPECT_EQ(r["data"], row.data) << row.name;
    EXPECT_EQ(r["output_summary"], "no output") << row.name;
  }
}

TEST(CoreLsTest, AbsentOrEmptyPathListsTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  make_tree(before / "cwd", {"t/"});
  // The current directory belongs to the whole process. A fresh one holding just t/ keeps
  // leftovers of other tests out of the listing.
  fs::current_path(before / "cwd");
  CoreLsTool tool("core_ls", "d", {}, 1000);
  for (const char* args : {"{}", R"({"path":""})"}) {
    const nlohmann::json r = nlohmann::json::parse(*tool.execute(args).serialize());
    EXPECT_EQ(r["stdout"], ".\n└── t/\n") << args;
  }
  // EXPECT lets a mismatch run on to this line; an ASSERT would return early and strand later
  // tests in cwd.
  fs::current_path(before);
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
