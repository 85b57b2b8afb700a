// One file's life through the three tools as the session runtime drives them: raw argument text
// in, serialised results out, with the key paths the front end shows.
#include <gtest/gtest.h>

#include <string>

#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/core_write.h"
#include "llm/tools/path_policy.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;

TEST(FileToolsFlow, ViewEditWriteAppend) {
  CoreViewTool view("core_view", "view");
  CoreEditTool edit("core_edit", "edit");
  CoreWriteTool write("core_write", "write", [] { return std::uint64_t{1000}; });
  const std::string key = (fs::current_path() / "flow/app.py").string();

  // Written by a model that put a raw line break into the string and left a trailing comma.
  const std::string create =
      "{\"file_path\": \"flow/app.py\", \"content\": \"def main():\n    return 1\n\",}";
  nlohmann::json result = run_tool(write, create);
  EXPECT_EQ(result["success"], true) << result["stderr"];
  EXPECT_EQ(result["stdout"], "Successfully created file: flow/app.py");
  EXPECT_EQ(result["key_path"], key);
  EXPECT_EQ(write.key_path(create, false), key);
  EXPECT_EQ(file_text("flow/app.py"), "def main():\n    return 1\n");

  result = run_tool(write, R"j({"file_path": "flow/app.py", "content": "\nmain([])\n", "append": true})j");
  EXPECT_EQ(result["stdout"], "Successfully appended to file: flow/app.py");
  EXPECT_EQ(result["response_summary"], "2 lines");
  EXPECT_EQ(result["data"]["metadata"]["diff"], "  def main():\n      return 1\n+ \n+ main([])\n");
  EXPECT_EQ(file_text("flow/app.py"), "def main():\n    return 1\n\nmain([])\n");

  // core_write does not count as a view.
  const std::string change =
      R"j({"file_path": "flow/app.py", "old_string": "return 1", "new_string": "return 2"})j";
  result = run_tool(edit, change);
  EXPECT_EQ(result["stderr"],
            "File 'flow/app.py' has not been read. Use the 'view' tool to read the file before editing it.");
  EXPECT_EQ(result["key_path"], key);

  result = run_tool(view, "```json\n{\"file_path\": \"flow/app.py\", \"limit\": 2}\n```");
  EXPECT_EQ(result["stdout"],
            "1  def main():\n2      return 1\n\n(File has more lines. Use 'offset' parameter to read beyond "
            "line 2)");
  EXPECT_EQ(result["response_summary"], "1:2");
  EXPECT_EQ(result["key_path"], key);

  result = run_tool(edit, change);
  EXPECT_EQ(result["success"], true) << result["stderr"];
  EXPECT_EQ(result["stdout"],
            "diff --git a/flow/app.py b/flow/app.py\n--- a/flow/app.py\n+++ b/flow/app.py\n"
            "@@ -1,4 +1,4 @@\n def main():\n-    return 1\n+    return 2\n \n main([])\n");
  EXPECT_EQ(result["key_path"], key);

  // An indentation-tolerant edit right after, without a new view.
  result = run_tool(edit, R"j({"file_path": "flow/app.py", "old_string": "def main():\nreturn 2",
                              "new_string": "def main(argv):\n    return len(argv)"})j");
  EXPECT_EQ(result["success"], true) << result["stderr"];
  EXPECT_EQ(file_text("flow/app.py"), "def main(argv):\n    return len(argv)\n\nmain([])\n");

  // core_write keeps its own record of the files it wrote, so a later modification time (the
  // edits', set here past the clock's granularity) counts as a change made elsewhere.
  fs::last_write_time("flow/app.py", fs::file_time_type::clock::now() + std::chrono::hours(1));
  result = run_tool(write, R"j({"file_path": "flow/app.py", "content": "more\n", "append": true})j");
  EXPECT_EQ(result["stderr"].get<std::string>().rfind(
                "File 'flow/app.py' has been modified externally since last write.", 0),
            0u);

  // The same later time makes core_edit want a new view.
  result = run_tool(edit,
                    R"j({"file_path": "flow/app.py", "old_string": "main([])", "new_string": "main([1])"})j");
  EXPECT_EQ(
      result["stderr"],
      "File 'flow/app.py' has been modified since it was last read. Please re-read the file before editing.");

  // Unreadable arguments: the key path falls back to the raw text.
  const std::string broken = R"j({"file_path": "flow/app.py", "content": 5})j";
  result = run_tool(write, broken);
  EXPECT_EQ(result["stderr"], "Failed to deserialize tool arguments");
  EXPECT_EQ(result["key_path"], key);
}

TEST(FileToolsFlow, UnrestrictedCallsReachOutsideTheWorkspace) {
  const fs::path outside = fs::temp_directory_path() / "flow-outside.txt";
  put_file(outside, "x\n");
  CoreViewTool view("core_view", "view");
  const std::string raw = args({{"file_path", outside.string()}});
  EXPECT_EQ(run_tool(view, raw)["success"], false);
  {
    WorkspaceUnrestrictedScope scope(true);
    const nlohmann::json result = run_tool(view, raw);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["key_path"], outside.string());
  }
  fs::remove(outside);
}

TEST(FileToolsFlow, DefinitionsAndCopies) {
  const CoreViewTool view(config::sections::ToolViewConfig{});
  const CoreEditTool edit(config::sections::ToolEditConfig{});
  const CoreWriteTool write(config::sections::ToolWriteConfig{}, nullptr);
  const struct {
    const Tool* tool;
    std::string name;
    nlohmann::json required;
    ToolKind kind;
    ToolOperation operation;
  } cases[] = {
      {&view, "core_view", {"file_path"}, ToolKind::Read, ToolOperation::Explored},
      {&edit, "core_edit", {"file_path"}, ToolKind::Edit, ToolOperation::Edited},
      {&write, "core_write", {"file_path", "content"}, ToolKind::Edit, ToolOperation::Edited},
  };
  for (const auto& c : cases) {
    const nlohmann::json definition = c.tool->definition();
    EXPECT_EQ(definition["type"], "function");
    EXPECT_EQ(definition["function"]["name"], c.name);
    EXPECT_EQ(definition["function"]["description"], c.tool->description());
    EXPECT_EQ(definition["function"]["parameters"]["type"], "object");
    EXPECT_EQ(definition["function"]["parameters"]["required"], c.required);
    EXPECT_EQ(c.tool->kind(), c.kind);
    EXPECT_EQ(c.tool->operation(), c.operation);
    EXPECT_EQ(c.tool->tool_operation(), c.operation);
    const auto copy = c.tool->clone_box();
    EXPECT_EQ(copy->definition(), definition);
  }
  EXPECT_EQ(
      view.description(),
      "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers.");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
