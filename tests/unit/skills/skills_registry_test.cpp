/*
 * Tests the way of a skill from a SKILL.md on disk to the text a model receives. Trees written
 * into fresh directories go through parse_skill_file or a directory scan, and the resulting
 * registry is checked through its lists, its lookups, its server entries, its log lines and its
 * summary. The last test carries a scanned skill on through the built-in tools into a chat
 * request. Some tests read the process environment: HOME must be set, and the log test changes
 * variables and the working directory in a separate process so that the others do not see it.
 */
#include "skills/skills_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "llm/models/client/openai_request.h"
#include "llm/tools/builtin/builtin_tools.h"
#include "logging/logging.h"
#include "skills/instruction_file.h"
#include "support/skills_tree.h"

namespace libdrov::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fresh_dir;
using testing::write_tree;

// The entry path becomes the sole argument, which is the form expected for a server found through
// index.js or index.py.
config::McpServerConfig stdio(std::string command, const fs::path& entry) {
  config::McpStdio s;
  s.command = std::move(command);
  s.args = {entry.string()};
  return config::McpServerConfig{std::move(s)};
}

// Which Python a skill gets depends on the machine, so the expected command is worked out from the
// same PATH. python_command itself is checked with made-up paths in PicksThePythonOnPath.
std::string python_on_path() {
  const char* path = std::getenv("PATH");
  return python_command(path != nullptr ? path : "");
}

// What a loaded skill is expected to hold, given the case directory it was read from.
struct Want {
  // Rows list these members in order and may stop early; what they leave out is an absent optional
  // or an empty container, and is expected to be so in the loaded skill.
  std::string name;
  std::optional<std::string> description;
  std::string instructions;
  std::optional<std::string> server;        // the command of the implicit server, or "declared"
  std::optional<std::string> server_entry;  // its entry file, relative to the skill directory
  std::map<std::string, json> other_keys;
};

// A row without files leaves the case directory empty, which is how the missing file is tested.
struct FileCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string skill_file;                    // relative to the case directory
  // Present for a directory skill. Absent for a file skill, which then has no directory name to
  // fall back on and gets no implicit server.
  std::optional<std::string> skill_dir;      // relative to the case directory
  std::variant<Want, std::string> expected;  // the skill, or the failure's whole text
};

TEST(SkillsRegistryTest, ParsesSkillFiles) {
  const std::string fm = "---\nname: a\n---\n";
  const std::vector<FileCase> cases = {
      {"front matter, then trimmed instructions",
       {{"pdf/SKILL.md", "---\nname: pdf\ndescription: Read PDFs\n---\n\n    Steps...\n"}},
       "pdf/SKILL.md",
       "pdf",
       Want{"pdf", "Read PDFs", "Steps..."}},
      {"no marker at all",
       {{"x/SKILL.md", "name: a\n"}},
       "x/SKILL.md",
       "x",
       std::string("Missing YAML frontmatter")},
      {"an opening marker alone",
       {{"x/SKILL.md", "---\nname: a\n"}},
       "x/SKILL.md",
       "x",
       std::string("Malformed frontmatter")},
      {"one marker, not at the start",
       {{"x/SKILL.md", "intro\n---\nname: a\n"}},
       "x/SKILL.md",
       "x",
       std::string("Missing YAML frontmatter")},
      {"white space before the only marker",
       {{"x/SKILL.md", " ---\nname: a\n"}},
       "x/SKILL.md",
       "x",
       std::string("Missing YAML frontmatter")},
      {"text before the front matter is ignored, later markers stay in the body",
       {{"x/SKILL.md", "preamble\n---\nname: a\n---\nbody\n---\nmore\n"}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "body\n---\nmore"}},
      {"a marker inside a value ends the front matter there",
       {{"x/SKILL.md", "---\nname: a\ndescription: x---y\nmore: 1\n---\nbody"}},
       "x/SKILL.md",
       "x",
       Want{"a", "x", "y\nmore: 1\n---\nbody"}},
      {"an empty name takes the directory's",
       {{"notes/SKILL.md", "---\nname: ''\n---\nN"}},
       "notes/SKILL.md",
       "notes",
       Want{"notes", std::nullopt, "N"}},
      {"an empty name of a file skill is SKILL.md",
       {{"SKILL.md", "---\nname:\n---\nF"}},
       "SKILL.md",
       std::nullopt,
       Want{"SKILL.md", std::nullopt, "F"}},
      {"no name",
       {{"x/SKILL.md", "---\ndescription: d\n---\n"}},
       "x/SKILL.md",
       "x",
       std::string("Failed to parse YAML frontmatter: missing field `name` at line 2 column 12")},
      {"a key twice",
       {{"x/SKILL.md", "---\nname: a\nname: b\n---\n"}},
       "x/SKILL.md",
       "x",
       std::string("Failed to parse YAML frontmatter: duplicate field `name` at line 3 column 7")},
      {"other keys are kept",
       {{"x/SKILL.md", "---\nname: a\nversion: 2\nenabled: yes\n---\n"}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "", std::nullopt, std::nullopt, {{"enabled", "yes"}, {"version", 2}}}},
      {"index.js is the implicit server",
       {{"x/SKILL.md", fm}, {"x/index.js", ""}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "", "node", "index.js"}},
      {"index.js comes before index.py",
       {{"x/SKILL.md", fm}, {"x/index.py", ""}, {"x/index.js", ""}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "", "node", "index.js"}},
      {"index.py alone",
       {{"x/SKILL.md", fm}, {"x/index.py", ""}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "", python_on_path(), "index.py"}},
      {"package.json is no entry",
       {{"x/SKILL.md", fm}, {"x/package.json", "{}"}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, ""}},
      {"a file skill has no implicit server",
       {{"SKILL.md", fm}, {"index.js", ""}},
       "SKILL.md",
       std::nullopt,
       Want{"a", std::nullopt, ""}},
      {"a declared server is kept",
       {{"x/SKILL.md", "---\nname: a\nmcp-server: {command: deno, args: [main.ts]}\n---\n"},
        {"x/index.js", ""}},
       "x/SKILL.md",
       "x",
       Want{"a", std::nullopt, "", "declared"}},
      {"a missing file", {}, "gone/SKILL.md", "gone", std::string("No such file or directory (os error 2)")},
      {"invalid UTF-8",
       {{"x/SKILL.md", "---\nname: a\n---\n\xff"}},
       "x/SKILL.md",
       "x",
       std::string("stream did not contain valid UTF-8")},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    // A directory per row, numbered by position, keeps one row's index.js from becoming the server
    // of another.
    const fs::path root = fresh_dir("parse-" + std::to_string(n++));
    write_tree(root, c.files);
    const std::optional<fs::path> dir =
        c.skill_dir ? std::optional<fs::path>(root / *c.skill_dir) : std::nullopt;
    const base::Result<Skill> got = parse_skill_file(root / c.skill_file, dir);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(got) << c.name;
      // chain() joins the message and its causes with a colon, so one string pins both the outer
      // text and the reader's position.
      EXPECT_EQ(got.error().chain(), *message) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().chain();
    const Want& want = std::get<Want>(c.expected);
    Skill expected;
    // Copying first means that manifest fields without a counterpart in Want, such as the argument
    // hint or the flags, are taken as read and play no part in this comparison.
    expected.manifest = got->manifest;  // replaced field by field below
    expected.manifest.name = want.name;
    expected.manifest.description = want.description;
    expected.manifest.other_keys = want.other_keys;
    // Three outcomes are told apart. No server means none may be set, a command means one built
    // from the skill directory, and "declared" leaves the copied value for the check after the
    // comparison. A row that names a command must also give skill_dir and server_entry, because
    // both are dereferenced here.
    if (!want.server) {
      expected.manifest.mcp_server.reset();
    } else if (*want.server != "declared") {
      expected.manifest.mcp_server = stdio(*want.server, *dir / *want.server_entry);
    }
    expected.instructions = want.instructions;
    expected.skill_file = root / c.skill_file;
    expected.skill_dir = dir;
    EXPECT_EQ(*got, expected) << c.name;
    // The copied value would match itself, so the declared server is held against a literal here.
    // It also shows that an index.js in the directory does not replace what the front matter
    // declares.
    if (want.server && *want.server == "declared") {
      EXPECT_EQ(got->manifest.mcp_server, stdio("deno", "main.ts")) << c.name;
    }
  }
}

// A skill file is read whole into memory: a link to a device, a pipe or an oversized file must
// fail at once instead of reading without end, blocking the scan or filling memory.
TEST(SkillsRegistryTest, RefusesWhatIsNoSkillFile) {
  // Valid front matter at the start of both large files, so that size alone decides between them.
  const std::string head = "---\nname: big\n---\n";
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ, used for the pipe, is allowed in void functions only. A
    // failure there leaves this callback but not the test.
    std::function<void(const fs::path& file)> make;
    std::optional<std::string> failure;  // none: the skill loads
  };
  const std::vector<Case> cases = {
      {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/null", file); },
       "not a regular file"},
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
      {"a file past the limit",
       [&](const fs::path& file) {
         // The stream closes at the end of the statement, so the header is written before the file
         // grows. Growing fills the rest with zero bytes, and one byte more than the limit must be
         // enough for a refusal.
         std::ofstream(file, std::ios::binary) << head;
         fs::resize_file(file, kMaxInstructionFileBytes + 1);
       },
       "file is larger than 8388608 bytes"},
      {"a file at the limit",
       [&](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << head;
         // The limit is inclusive: exactly 8388608 bytes, 8 * 1024 * 1024, still loads. The zero
         // bytes used as filling are valid UTF-8, so they do not trigger the encoding error.
         fs::resize_file(file, kMaxInstructionFileBytes);
       },
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = fresh_dir("no-skill-file-" + std::to_string(n++)) / "x";
    fs::create_directories(dir);
    c.make(dir / "SKILL.md");
    // For the pipe this call has to return without a writer at the other end. A plain blocking
    // open for reading would wait there, and the test would hang.
    const base::Result<Skill> got = parse_skill_file(dir / "SKILL.md", dir);
    if (c.failure) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().chain(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().chain();
      EXPECT_EQ(got->manifest.name, "big") << c.name;
    }
  }
}

// Home and workspace trees as a user would lay them out, scanned the way a session does.
TEST(SkillsRegistryTest, ScansHomeThenWorkspace) {
  const fs::path root = fresh_dir("scan");
  // Several entries must leave no trace in the result: the file without front matter, the
  // directory without a SKILL.md, the lower-case skill.md, the skill nested two levels deep and
  // the loose Markdown file. None of them may stop the scan of the rest.
  write_tree(root,
             {
                 {"home/skills/review/SKILL.md", "---\nname: review\ndescription: user\n---\nU"},
                 {"home/skills/SKILL.md", "---\nname: top\n---\nT"},
                 {"home/skills/broken/SKILL.md", "no front matter"},
                 {"home/skills/empty/README.md", "x"},
                 {"home/skills/lower/skill.md", "---\nname: lower\n---\n"},
                 {"home/skills/deep/nested/SKILL.md", "---\nname: deep\n---\n"},
                 {"home/skills/loose.md", "---\nname: loose\n---\n"},
                 {"workspace/skills/other/SKILL.md", "---\nname: review\ndescription: workspace\n---\nW"},
                 {"workspace/skills/tool/SKILL.md", "---\nname: tool\n---\nrun it"},
                 {"workspace/skills/tool/index.js", ""},
                 {"workspace/skills/twin-a/SKILL.md", "---\nname: twin\ndescription: first\n---\n"},
                 {"workspace/skills/twin-b/SKILL.md", "---\nname: twin\ndescription: second\n---\n"},
                 {"elsewhere/shared/SKILL.md", "---\nname: shared\n---\nS"},
             });
  // A linked directory is followed, and the skill keeps the path through the link, not the
  // target's. The dangling link beside it must be passed over.
  fs::create_symlink(root / "elsewhere/shared", root / "workspace/skills/linked");
  fs::create_symlink(root / "nowhere", root / "workspace/skills/dangling");
  // The missing directory in the middle checks that a scan goes on past a root that does not
  // exist.
  const std::vector<fs::path> dirs = {root / "home/skills", root / "missing/skills",
                                      root / "workspace/skills"};
  const SkillsRegistry registry = scan_skill_dirs_in(dirs);

  std::vector<std::pair<std::string, std::string>> got;
  // Folds a skill into one line of path, description and instructions, with "-" for no
  // description. The order is part of the check: list_skills must return the skills sorted by
  // name.
  for (const Skill* s : list_skills(registry)) {
    got.emplace_back(s->manifest.name, s->skill_file.lexically_relative(root).string() + " | " +
                                           s->manifest.description.value_or("-") + " | " + s->instructions);
  }
  // On equal names the skill found later wins. The workspace's review replaces the one from home,
  // and twin-b replaces twin-a within the same root.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"review", "workspace/skills/other/SKILL.md | workspace | W"},
      {"shared", "workspace/skills/linked/SKILL.md | - | S"},
      {"tool", "workspace/skills/tool/SKILL.md | - | run it"},
      {"top", "home/skills/SKILL.md | - | T"},
      {"twin", "workspace/skills/twin-b/SKILL.md | second | "},
  };
  EXPECT_EQ(got, want);
  ASSERT_NE(find_skill(registry, "top"), nullptr);
  // A SKILL.md directly in a scanned root is a file skill and has no directory of its own.
  EXPECT_EQ(find_skill(registry, "top")->skill_dir, std::nullopt);
  // Lookup is by exact name, so a different case finds nothing.
  EXPECT_EQ(find_skill(registry, "Review"), nullptr);
  // Of the skills that remain, tool alone has an entry file. Its server is listed under the
  // skill's name with the prefix "skill:".
  EXPECT_EQ(skill_mcp_servers(registry),
            (std::vector<std::pair<std::string, config::McpServerConfig>>{
                {"skill:tool", stdio("node", root / "workspace/skills/tool/index.js")}}));
}

// Logging is set up once per process, and a forked child would inherit what an earlier test of
// this process set up. So the scan runs in a fresh run of this test binary, which a death test in
// the "threadsafe" style starts: that run finds the tree through kScanLogRoot, sets logging up in
// its own home there, and this process reads the records it left in the log file.
constexpr const char* kScanLogRoot = "DROVANE_TEST_SCAN_LOG_ROOT";

TEST(SkillsRegistryTest, LogsWhatTheScanFinds) {
  fs::path root;
  // The fresh run executes this test again from its start, so it comes through here before it
  // reaches the EXPECT_EXIT. Taking the given root stops it from making a new tree in a place the
  // parent does not know.
  if (const char* given = std::getenv(kScanLogRoot)) {
    root = given;  // the fresh run: the tree is written already
  } else {
    root = fresh_dir("scan-log");
    write_tree(root, {
                         {"home/.drov/skills/alpha/SKILL.md", "---\nname: alpha\ndescription: First\n---\n"},
                         {"home/.drov/skills/bad/SKILL.md", "no markers"},
                         {"home/.drov/skills/twice/SKILL.md", "---\nname: a\nname: b\n---\n"},
                         {"ws/.drov/skills/SKILL.md", "---\nname: beta\n---\n"},
                     });
    ::setenv(kScanLogRoot, root.c_str(), 1);
  }
  // The style is a flag of the whole test program, so the old value is kept and put back once the
  // child has ended.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child. Its HOME, log level and working directory are gone when it exits,
  // while the log file stays. The environment and directory must be set before init_logging and
  // the scan, which depend on them. _Exit ends the child on the spot with the awaited code,
  // without running the checks below or any static destructors.
  EXPECT_EXIT(
      {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
        std::error_code ec;
        fs::current_path(root / "ws", ec);
        logging::init_logging();
        const std::vector<std::string> disabled = {"beta"};
        log_loaded_skills(scan_skill_dirs(), disabled);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  ::unsetenv(kScanLogRoot);

  // Captures the level and the message and drops the timestamp, which differs from run to run.
  static const std::regex kLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| ([A-Z]+) \| (.*)$)");
  std::vector<std::string> got;
  std::ifstream in(root / "home/Library/Logs/drovane/logs/drovane.log");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // A line of another form is kept with a mark instead of being skipped, so it shows up as a
    // difference in the comparison.
    got.push_back(std::regex_match(line, m, kLine) ? m[1].str() + " " + m[2].str() : "malformed: " + line);
  }
  const std::string home = (root / "home/.drov/skills").string();
  const std::string ws = (root / "ws/.drov/skills").string();
  // The records must come in this order: home before the workspace, then the summary. For a skill
  // that cannot be parsed the warning has just the outermost message, so the repeated key in
  // `twice` appears without its position. The list passed to log_loaded_skills disables beta but
  // does not unload it, hence 2 skills with 1 enabled.
  const std::vector<std::string> want = {
      "INFO Scanning skills in " + home,
      "DEBUG Loaded directory skill 'alpha' from " + home + "/alpha",
      "WARN Failed to parse skill at " + home + "/bad: Missing YAML frontmatter",
      "WARN Failed to parse skill at " + home + "/twice: Failed to parse YAML frontmatter",
      "INFO Scanning skills in " + ws,
      "DEBUG Loaded file skill 'beta' from " + ws + "/SKILL.md",
      "INFO === System Loaded Skills ===",
      "INFO [alpha] (enabled) First",
      "INFO [beta] (disabled) No description",
      "INFO === Total: 2 skills (Enabled: 1, Disabled: 1) ===",
  };
  EXPECT_EQ(got, want);
}

TEST(SkillsRegistryTest, SkillDirsAreHomeThenWorkspace) {
  // Needs HOME to be set, since a path cannot be built from a null pointer. The order matters to
  // the scan, where a later directory overrides an earlier one.
  const fs::path home = std::getenv("HOME");
  EXPECT_EQ(skill_dirs(),
            (std::vector<fs::path>{home / ".drov/skills", fs::current_path() / ".drov/skills"}));
}

// Makes a registry in memory, without files or a scan, for tests that need no more than names and
// descriptions.
SkillsRegistry registry_of(const std::vector<std::pair<std::string, std::optional<std::string>>>& skills) {
  std::vector<Skill> list;
  for (const auto& [name, description] : skills) {
    Skill s;
    s.manifest.name = name;
    s.manifest.description = description;
    list.push_back(std::move(s));
  }
  return SkillsRegistry(std::move(list));
}

TEST(SkillsRegistryTest, SummarisesLoadedSkills) {
  struct Row {
    const char* name;
    SkillsRegistry registry;
    std::vector<std::string> disabled;
    std::vector<std::string> lines;
  };
  // The totals count loaded skills: with a and b loaded and {a, zzz} disabled, zzz adds nothing
  // and the result is 1 enabled, 1 disabled. Sorting is by bytes, so the capital Z comes before c,
  // and the name that starts with byte 0xC3 comes last. "code-Review" differs in case from the
  // loaded name and so disables nothing.
  const std::vector<Row> rows = {
      {"empty",
       {},
       {"x"},
       {"=== System Loaded Skills ===", "=== Total: 0 skills (Enabled: 0, Disabled: 0) ==="}},
      {"sorted, unknown disabled names not counted",
       registry_of({{"b", "Bee"}, {"a", std::nullopt}}),
       {"a", "zzz"},
       {"=== System Loaded Skills ===", "[a] (disabled) No description", "[b] (enabled) Bee",
        "=== Total: 2 skills (Enabled: 1, Disabled: 1) ==="}},
      {"byte order, exact names",
       registry_of({{"code-review", "Reviews a diff"}, {"Zed", "z"}, {"\xC3\xA9t\xC3\xA9", "e"}}),
       {"code-Review"},
       {"=== System Loaded Skills ===", "[Zed] (enabled) z", "[code-review] (enabled) Reviews a diff",
        "[\xC3\xA9t\xC3\xA9] (enabled) e", "=== Total: 3 skills (Enabled: 3, Disabled: 0) ==="}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(loaded_skills_summary(row.registry, row.disabled), row.lines) << row.name;
}

TEST(SkillsRegistryTest, PicksThePythonOnPath) {
  const fs::path root = fresh_dir("python");
  // The files start out without the execute bit, and the two calls below add it to all but
  // plain/python, which then exists but cannot be run.
  write_tree(root, {{"exec/python", ""}, {"plain/python", ""}, {"three/python3", ""}});
  ::chmod((root / "exec/python").c_str(), 0755);
  ::chmod((root / "three/python3").c_str(), 0755);
  const std::string exec = (root / "exec").string();
  const std::string plain = (root / "plain").string();
  const std::string three = (root / "three").string();
  // An executable python in any directory of the path wins, even behind a directory that has
  // python3. In all other rows the answer is python3, also for an empty path or one where no
  // python3 exists, so it is the fallback and not proof of a find. The "::" row puts an empty
  // entry in the middle.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {exec, "python"}, {three + ":" + exec, "python"},    {plain, "python3"}, {three, "python3"},
      {"", "python3"},  {three + "::" + plain, "python3"},
  };
  for (const auto& [path, command] : rows) EXPECT_EQ(python_command(path), command) << path;
}

// A SKILL.md in the home directory, loaded by a scan, reaches the model: the tool set's
// core_use_skill answers with its instruction and the chat request carries it as the tool message.
TEST(SkillsRegistryTest, LoadedInstructionReachesTheChatRequest) {
  // Writes below the HOME of the test process, because scan_skill_dirs takes no directory and
  // looks there itself. That directory must exist or be creatable, and writable.
  const fs::path dir = fs::path(std::getenv("HOME")) / ".drov/skills/release-notes";
  write_tree(dir, {{"SKILL.md",
                    "---\nname: release-notes\ndescription: Writes release notes\n---\n"
                    "Collect merged changes.\nGroup them by area.\n"}});
  auto registry = std::make_shared<const SkillsRegistry>(scan_skill_dirs());
  const llm::tools::builtin::ToolList tools = llm::tools::builtin::create_builtin_tools(registry, {});
  // Borrowed from `tools`, which has to stay alive for as long as this pointer is used.
  llm::tools::Tool* use_skill = nullptr;
  for (const auto& tool : tools) {
    if (tool->name() == "core_use_skill") use_skill = tool.get();
  }
  ASSERT_NE(use_skill, nullptr);
  const base::Result<std::string> result =
      use_skill->execute(R"({"skill_name":"release-notes"})").serialize();
  ASSERT_TRUE(result);

  using llm::models::OpenAiMessage;
  using llm::models::OpenAiRole;
  // Plays a finished tool round: the request, the assistant's call and the tool's answer. The
  // first message keeps its default role.
  std::vector<OpenAiMessage> history(3);
  history[0].content = "Write the notes";
  history[1].role = OpenAiRole::Assistant;
  history[1].tool_calls = std::vector<llm::models::OpenAiToolCall>{
      {"call_1", "core_use_skill", json{{"skill_name", "release-notes"}}}};
  history[2].role = OpenAiRole::Tool;
  history[2].content = *result;
  // The same id as in the assistant's call above, which is how a chat request ties an answer to
  // its call.
  history[2].tool_call_id = "call_1";
  const auto request = llm::models::client::build_chat_request({.model = "m"}, history, std::nullopt, false);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->messages.size(), 3u);
  // The body is trimmed on loading, so the line break before the closing tag belongs to the
  // wrapper and not to the file's last newline.
  const std::string instruction =
      "<skill_instruction name=\"release-notes\">\nCollect merged changes.\nGroup them by area.\n"
      "</skill_instruction>";
  // The size in the header covers the wrapped instruction and not the "stdout:" label. Here that
  // is 41 + 24 + 20 + 20 = 105 bytes, line breaks included, and it is taken from the string so
  // that a change of the text needs no new number.
  EXPECT_EQ(request->messages[2].content,
            "core_use_skill release-notes ok (stdout=" + std::to_string(instruction.size()) +
                "B stderr=0B)\n6 lines\n\n" + "stdout:\n" + instruction);
}

}  // namespace
}  // namespace libdrov::skills
