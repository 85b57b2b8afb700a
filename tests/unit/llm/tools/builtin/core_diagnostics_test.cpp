// core_diagnostics with real language servers (clangd for C, pyright for Python) handed to the
// tool through a configuration of the test's own, and its report text.
#include "llm/tools/builtin/core_diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/load.h"
#include "file_tool_support.h"
#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_view.h"
#include "support/mcp_servers.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;
using testing::args;
using testing::is_elapsed_summary;
using testing::put_file;
using testing::run_tool;

// Wraps the normal configuration load so that the language servers come from the test alone. The
// closure keeps its own copy of `lsp`, and each call loads the configuration again and replaces
// just that section. A load that fails is returned as it is, with nothing written into it.
AppConfigLoader loader_with(config::sections::LspConfig lsp) {
  return [lsp]() -> base::Result<config::AppConfig> {
    auto loaded = config::load_app_config();
    if (loaded) loaded->lsp = lsp;
    return loaded;
  };
}

// `enabled` defaults to true, since just the "lsp off" row needs a configuration that lists a
// server and still has the feature turned off.
config::sections::LspConfig servers(std::vector<config::sections::ServerConfig> list, bool enabled = true) {
  return config::sections::LspConfig{enabled, 60000, std::move(list)};
}

// The extension is given without a dot, so this server takes "broken.c" but no Python file.
config::sections::ServerConfig clangd() { return {"clangd", "clangd", {}, {"c"}, {}}; }

// The server is run from the test's node_modules rather than from an installed copy. It needs
// "--stdio" because pyright-langserver has no default transport and stops without one.
config::sections::ServerConfig pyright() {
  return {"pyright", test::mcp_node_modules() + "/.bin/pyright-langserver", {"--stdio"}, {"py"}, {}};
}

// Column is fixed at 1, and source and code are left empty. Such an item renders with two spaces
// after its position, as in "Hint: /p/b.c:1:1  h", because the bracketed part between them is
// missing.
lsp::FormattedDiagnostic item(std::string severity, std::string file, std::uint32_t line,
                              std::string message) {
  return {std::move(severity), std::move(file), line, 1, std::move(message), std::nullopt, std::nullopt};
}

TEST(RenderDiagnosticsReport, ShowsTenItemsThenTheCount) {
  lsp::DiagnosticsReport report;
  report.items.push_back({"Error", "/p/a.c", 3, 7, "both", "clang", "E1"});
  report.items.push_back({"Warning", "/p/a.c", 4, 1, "neither", std::nullopt, std::nullopt});
  // Each hint gets its own line number, 1 to 10, so the expected text shows exactly where the list
  // was cut.
  for (std::uint32_t i = 0; i < 10; ++i) report.items.push_back(item("Hint", "/p/b.c", i + 1, "h"));
  report.errors = 1;
  report.warnings = 1;
  report.hints = 10;
  report.information = 4;  // counted, not shown
  std::string expected =
      "\n<file_diagnostics>\nError: /p/a.c:3:7 [clang][E1] both\nWarning: /p/a.c:4:1  neither\n";
  for (int i = 1; i <= 8; ++i) expected += "Hint: /p/b.c:" + std::to_string(i) + ":1  h\n";
  expected +=
      "... and 2 more diagnostics\n</file_diagnostics>\n\n<diagnostic_summary>\nTotal: 1 errors, 1 warnings, "
      "10 "
      "hints\n</diagnostic_summary>\n";
  EXPECT_EQ(render_diagnostics_report(report), expected);
  // An empty report drops the whole file_diagnostics block but still prints the summary with
  // zeros.
  EXPECT_EQ(render_diagnostics_report({}),
            "\n<diagnostic_summary>\nTotal: 0 errors, 0 warnings, 0 hints\n</diagnostic_summary>\n");
}

// The rows cover failures found before a file is looked at: the feature turned off, a
// configuration that does not load, and arguments of the wrong type. The second half uses a server
// whose executable does not exist.
TEST(CoreDiagnosticsTool, RefusesWithoutStartingAnything) {
  struct Row {
    const char* name;
    AppConfigLoader load;
    std::string arguments;
    std::string message;
  };
  // The "lsp off" row lists clangd on purpose, so the refusal comes from the flag and not from an
  // empty list. A message of "*" means that the wording is not checked, as for the parse error of
  // a numeric file_path.
  const Row rows[] = {
      {"lsp off", loader_with(servers({clangd()}, false)), R"({"file_path":"a.c"})",
       "LSP not enabled in config"},
      {"configuration fails", [] { return base::Result<config::AppConfig>(base::fail("disk on fire")); },
       "{}", "disk on fire"},
      {"unreadable arguments", loader_with(servers({})), R"({"file_path":7})", "*"},
  };
  for (const Row& row : rows) {
    // Each row gets a tool of its own, because the loader is handed over at construction.
    CoreDiagnosticsTool tool("core_diagnostics", "d", row.load);
    const nlohmann::json result = run_tool(tool, row.arguments);
    EXPECT_EQ(result["success"], false) << row.name;
    if (row.message != "*") {
      EXPECT_EQ(result["stderr"], row.message) << row.name;
    }
    EXPECT_TRUE(is_elapsed_summary(result["response_summary"])) << row.name;
    EXPECT_EQ(result["kind"], "Read") << row.name;
  }
  // With no server that can start, a file is no failure, and a missing one is named as given.
  CoreDiagnosticsTool tool("core_diagnostics", "d",
                           loader_with(servers({{"none", "/nonexistent/ls", {}, {"c"}, {}}})));
  // The file has the extension that the broken server claims, so the result is not explained by an
  // unmatched file type.
  put_file("present.c", "int x;\n");
  EXPECT_EQ(run_tool(tool, R"({"file_path":"present.c"})")["stdout"],
            "No diagnostics available for present.c");
  EXPECT_EQ(run_tool(tool, R"({"file_path":"absent.c"})")["stderr"], "File not found: absent.c");
  EXPECT_NE(run_tool(tool, R"({"file_path":"/etc/hostname"})")["stderr"].get<std::string>().find(
                "outside the workspace"),
            std::string::npos);
  // Without file_path the call asks about the whole project. It then answers with a summary of
  // zeros, where the call for one file said "No diagnostics available". The record still has a
  // file_path, but empty, and its key_path is "*".
  const nlohmann::json all = run_tool(tool, "{}");
  EXPECT_EQ(all["stdout"],
            "\n<diagnostic_summary>\nTotal: 0 errors, 0 warnings, 0 hints\n</diagnostic_summary>\n");
  EXPECT_EQ(all["response_summary"], "diagnostics");
  EXPECT_EQ(all["data"], (nlohmann::json{{"file_path", ""}}));
  EXPECT_EQ(all["key_path"], "*");
}

// Broken C files (one named relatively, one under a path with a blank and a "+") give clangd's
// errors in report order; the project-wide call lists both files; once core_edit has fixed a
// file, its errors are gone. Overlapping first calls start one clangd.
TEST(CoreDiagnosticsClangd, ReportsFixesAndListsTheProject) {
  // The working directory serves as the workspace, so relative arguments and the absolute paths in
  // the report both start from here.
  const fs::path root = fs::current_path();
  // clangd looks for this file in the directories above a source, so one copy at the root sets the
  // flags for both subdirectories. It holds one flag per line.
  put_file(root / "compile_flags.txt", "-xc\n-std=c11\n");
  // The report counts lines and columns from 1. In "  int a = missing_name;" the name starts at
  // column 11, hence 2:11, and in "  return a +;" the semicolon where an operand should stand is
  // at column 13, hence 3:13.
  const std::string broken = "int main(void) {\n  int a = missing_name;\n  return a +;\n}\n";
  put_file(root / "rel dir" / "broken.c", broken);
  put_file(root / "odd +dir" / "x+y.c", broken);
  CoreDiagnosticsTool tool("core_diagnostics", "d", loader_with(servers({clangd()})));
  // The clone is a separate tool object for the second thread. The count of one clangd below holds
  // only if the clone and the original use the same running server.
  auto clone = tool.clone_box();

  nlohmann::json first;
  nlohmann::json second;
  // Each thread writes its own result variable, so the two calls may overlap without a lock.
  std::jthread other([&] {
    second = run_tool(*clone, args({{"file_path", (root / "odd +dir/x+y.c").string()}}));
  });
  first = run_tool(tool, args({{"file_path", "rel dir/broken.c"}}));
  // The join has to come before `second` is read, as the other thread writes it.
  other.join();

  const std::string rel = (root / "rel dir/broken.c").string();
  const std::string odd = (root / "odd +dir/x+y.c").string();
  for (const auto& [result, file] : {std::pair{first, rel}, std::pair{second, odd}}) {
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["stdout"],
              "\n<file_diagnostics>\nError: " + file +
                  ":2:11 [clang][undeclared_var_use] Use of undeclared identifier 'missing_name'\n"
                  "Error: " +
                  file +
                  ":3:13 [clang][expected_expression] Expected expression\n</file_diagnostics>\n\n"
                  "<diagnostic_summary>\nTotal: 2 errors, 0 warnings, 0 hints\n</diagnostic_summary>\n");
    EXPECT_EQ(result["response_summary"], "diagnostics");
  }
  // The argument was relative, but the key is the absolute path.
  EXPECT_EQ(first["key_path"], rel);
  // Counts the children of this process whose command line mentions clangd. Each comparison adds 0
  // or 1.
  int clangds = 0;
  for (const auto& child : test::child_processes()) clangds += child.args.find("clangd") != std::string::npos;
  EXPECT_EQ(clangds, 1);

  // The call without a path gathers the results of both files, two errors each, so the total is 4.
  const std::string all = run_tool(tool, "{}")["stdout"];
  EXPECT_NE(all.find(odd + ":2:11"), std::string::npos) << all;
  EXPECT_LT(all.find(odd + ":2:11"), all.find(rel + ":2:11")) << all;  // by file, byte order
  EXPECT_NE(all.find("Total: 4 errors"), std::string::npos) << all;

  CoreViewTool view("core_view", "v");
  CoreEditTool edit("core_edit", "e");
  // core_edit refuses a file that was not viewed first, so this call must come before the edit.
  // Viewing and editing go through different tool objects.
  ASSERT_EQ(run_tool(view, args({{"file_path", rel}}))["success"], true);
  // One edit replaces both faulty lines, so that no error is left in the file.
  const nlohmann::json edited =
      run_tool(edit, args({{"file_path", rel},
                           {"old_string", "  int a = missing_name;\n  return a +;\n"},
                           {"new_string", "  int a = 1;\n  return a + 1;\n"}}));
  ASSERT_EQ(edited["success"], true) << edited.dump();
  // A file without errors is answered with a sentence that names it as the argument did, not by
  // its absolute path.
  const nlohmann::json fixed = run_tool(tool, args({{"file_path", "rel dir/broken.c"}}));
  ASSERT_EQ(fixed["success"], true);
  EXPECT_EQ(fixed["stdout"], "No diagnostics available for rel dir/broken.c");
  // The fixed file must also leave the project report. The other file is still broken, so the
  // check is for this path and not for an empty report.
  EXPECT_EQ(run_tool(tool, "{}")["stdout"].get<std::string>().find(rel), std::string::npos);
}

// The second server checks that source, code and message are passed through as the server spells
// them, here "Pyright" with a capital and the name in quotes. After "    return " the unknown name
// starts at column 12, hence 2:12. The path goes in relative and comes out absolute.
TEST(CoreDiagnosticsPyright, ReportsABrokenPythonFile) {
  put_file("py/broken.py", "def f() -> int:\n    return undefined_thing\n");
  CoreDiagnosticsTool tool("core_diagnostics", "d", loader_with(servers({pyright()})));
  const nlohmann::json result = run_tool(tool, args({{"file_path", "py/broken.py"}}));
  ASSERT_EQ(result["success"], true) << result.dump();
  const std::string file = (fs::current_path() / "py/broken.py").string();
  EXPECT_EQ(result["stdout"],
            "\n<file_diagnostics>\nError: " + file +
                ":2:12 [Pyright][reportUndefinedVariable] \"undefined_thing\" is not defined\n"
                "</file_diagnostics>\n\n<diagnostic_summary>\nTotal: 1 errors, 0 warnings, 0 "
                "hints\n</diagnostic_summary>\n");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
