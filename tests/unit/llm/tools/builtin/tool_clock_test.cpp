// The tools take their time from the clock a call is given: a failed call reports the time
// between the call's start and its end as that clock measured it, and core_write stamps its
// write record with the clock's calendar time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "llm/tools/builtin/core_bash.h"
#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_glob.h"
#include "llm/tools/builtin/core_grep.h"
#include "llm/tools/builtin/core_ls.h"
#include "llm/tools/builtin/core_todo_write.h"
#include "llm/tools/builtin/core_use_skill.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/core_write.h"
#include "support/stepping_clock.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(ToolClock, AFailedCallReportsTheTimeItsClockMeasured) {
  // Each with arguments it refuses: "[]" for a tool that requires something, a missing directory
  // for core_ls.
  std::vector<std::pair<std::unique_ptr<Tool>, std::string>> calls;
  calls.emplace_back(std::make_unique<CoreViewTool>("core_view", "view"), "[]");
  calls.emplace_back(std::make_unique<CoreEditTool>("core_edit", "edit"), "[]");
  calls.emplace_back(std::make_unique<CoreWriteTool>("core_write", "write", [] { return std::uint64_t{10}; }),
                     "[]");
  // An empty array would not do for core_ls, whose arguments are all optional; it would simply be
  // a call without a path. The refusal has to come from the directory.
  calls.emplace_back(std::make_unique<CoreLsTool>("core_ls", "ls", std::vector<std::string>{}, 100),
                     R"({"path":"no/such/dir"})");
  calls.emplace_back(std::make_unique<CoreGlobTool>("core_glob", "glob", 100), "[]");
  calls.emplace_back(std::make_unique<CoreGrepTool>("core_grep", "grep", 100), "[]");
  calls.emplace_back(std::make_unique<CoreTodoWriteTool>("core_todo_write", "todo"), "[]");
  calls.emplace_back(std::make_unique<CoreUseSkillTool>(std::vector<std::string>{}, nullptr), "[]");
  calls.emplace_back(std::make_unique<CoreBashTool>(config::sections::ToolBashConfig{}), "[]");
  for (const auto& [tool, raw] : calls) {
    // Each tool gets a new clock, so its figure does not depend on how often an earlier tool read
    // the time. The expected "1.25 s" is the clock's 1250 ms; a tool that read the real clock
    // would show some other time.
    const libdrov::testing::SteppingClock clock(1250ms);
    const ToolResult result = tool->execute(raw, clock);
    EXPECT_FALSE(result.success) << tool->name();
    EXPECT_EQ(result.response_summary, "1.25 s") << tool->name() << ": " << result.stderr_text;
  }
}

TEST(ToolClock, AWriteIsRecordedAtTheClocksCalendarTime) {
  CoreWriteTool tool("core_write", "write", [] { return std::uint64_t{100}; });
  base::runtime::VirtualClock clock;
  // The record is expected to show these 1234.5 s as tv_sec 1234 and tv_nsec 500000000.
  clock.advance(1234s + 500ms);
  // The same tool object must make both writes, because the second is checked against what the
  // first one recorded.
  ASSERT_TRUE(tool.execute(args({{"file_path", "stamped/w.txt"}, {"content", "ours\n"}}), clock).success);
  put_file("stamped/w.txt", "theirs\n");
  // Pushing the time an hour ahead makes the outside change visible even where the file system's
  // time stamps are too coarse to tell two quick writes apart.
  fs::last_write_time("stamped/w.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  const ToolResult refused =
      tool.execute(args({{"file_path", "stamped/w.txt"}, {"content", "again\n"}}), clock);
  // rfind with position 0 finds the text only at the very start, which makes this a prefix check.
  // The message goes on with the file's real modification time, which differs from run to run and
  // is left out.
  EXPECT_EQ(refused.stderr_text.rfind("File 'stamped/w.txt' has been modified externally since last write. "
                                      "Last write: SystemTime { tv_sec: 1234, tv_nsec: 500000000 }, Current "
                                      "modification: SystemTime { tv_sec: ",
                                      0),
            0u)
      << refused.stderr_text;
  fs::remove_all("stamped");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
