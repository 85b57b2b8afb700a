/*
 * Checks how a path is classified before a file tool touches it, and how the view, write and edit
 * tools word the refusal that follows. The fixture lays out one target of each sort, and the tests
 * run inspect_file_target and refuse_target on them directly, then the three tools on the same
 * names. Both tests are tables, so a new kind of target needs an entry in SetUp as well as a row.
 */
#include "llm/tools/builtin/file_tool_call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/core_write.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;
using Type = FileTarget::Type;

class FileTargets : public ::testing::Test {
 protected:
  // Link targets are resolved from the directory of the link, so "file.txt" means
  // targets/file.txt. Nothing creates gone.txt, which leaves the second link dangling.
  void SetUp() override {
    put_file("targets/file.txt", "12345");
    fs::create_directories("targets/dir");
    ASSERT_EQ(::mkfifo("targets/fifo", 0600), 0);
    fs::create_symlink("file.txt", "targets/link");
    fs::create_symlink("gone.txt", "targets/dangling");
  }
  // Runs after each test; without it the next SetUp would fail, as mkfifo and create_symlink
  // refuse a name that exists.
  void TearDown() override { fs::remove_all("targets"); }
};

TEST_F(FileTargets, OneStatFollowingLinks) {
  const struct {
    const char* path;
    Type type;
    std::uint64_t size;
    std::optional<TargetRefusal> refusal;  // with a limit of 4 bytes
  } cases[] = {
      {"targets/file.txt", Type::Regular, 5, TargetRefusal::TooLarge},
      {"targets/link", Type::Regular, 5, TargetRefusal::TooLarge},
      {"targets/dir", Type::Directory, 0, TargetRefusal::NotRegular},
      {"targets/fifo", Type::Other, 0, TargetRefusal::NotRegular},
      {"targets/dangling", Type::Missing, 0, TargetRefusal::NotRegular},
      {"targets/none/deeper", Type::Missing, 0, TargetRefusal::NotRegular},
  };
  for (const auto& c : cases) {
    auto target = inspect_file_target(c.path, false);
    ASSERT_TRUE(target) << c.path;
    // The path stays that of the link itself, while type and size come from the file it points to.
    EXPECT_EQ(target->path, fs::current_path() / c.path) << c.path;
    EXPECT_EQ(target->text, (fs::current_path() / c.path).string()) << c.path;
    EXPECT_EQ(target->type, c.type) << c.path;
    // The size of a directory depends on the file system, so the 0 in its row is not compared.
    if (c.type != Type::Directory) {
      EXPECT_EQ(target->size, c.size) << c.path;
    }
    // A missing target is refused as NotRegular too, so a caller that may create files has to look
    // at the type first.
    EXPECT_EQ(refuse_target(*target, 4), c.refusal) << c.path;
  }
  auto small = inspect_file_target("targets/file.txt", false);
  // The limit is inclusive: 5 bytes pass a limit of 5 and fail one of 4.
  EXPECT_EQ(refuse_target(*small, 5), std::nullopt);
  auto outside = inspect_file_target("/etc/hostname", false);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message,
            "Path '/etc/hostname' is outside the workspace '" + fs::current_path().string() + "'");
}

TEST_F(FileTargets, EachToolWordsASpecialFileItsOwnWay) {
  CoreViewTool view("core_view", "view");
  CoreWriteTool write("core_write", "write", [] { return std::uint64_t{100}; });
  CoreEditTool edit("core_edit", "edit");
  // The fifo has no writer, so a tool that opened it for plain reading would block; the refusal
  // has to come from the type alone. An empty old_string asks core_edit to create the file, which
  // is why the last row reports that the file already exists.
  const struct {
    const char* name;
    Tool& tool;
    nlohmann::json args;
    std::string message;
  } cases[] = {
      {"view",
       view,
       {{"file_path", "targets/fifo"}},
       "'targets/fifo' is not a regular file (type: FileType { is_file: false, is_dir: false, is_symlink: "
       "false, .. }). Cannot view special files."},
      {"write",
       write,
       {{"file_path", "targets/fifo"}, {"content", "x"}},
       "'targets/fifo' is not a regular file. Cannot write to special files."},
      {"edit",
       edit,
       {{"file_path", "targets/fifo"}, {"old_string", "a"}, {"new_string", "b"}},
       "'targets/fifo' is not a regular file. Cannot edit special files."},
      {"edit a directory",
       edit,
       {{"file_path", "targets/dir"}, {"old_string", ""}, {"new_string", "b"}},
       "Path 'targets/dir' is a directory, not a file. Cannot edit directories."},
      {"create where a link to a file stands",
       edit,
       {{"file_path", "targets/link"}, {"old_string", ""}, {"new_string", "b"}},
       "File already exists: targets/link"},
  };
  for (const auto& c : cases) {
    const nlohmann::json result = run_tool(c.tool, c.args.dump());
    EXPECT_EQ(result["success"], false) << c.name;
    EXPECT_EQ(result["stderr"], c.message) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
