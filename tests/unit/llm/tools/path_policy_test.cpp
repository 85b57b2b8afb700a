#include "llm/tools/path_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace libdrov::llm::tools {
namespace {

namespace fs = std::filesystem;

std::string resolved(const PathPolicy& policy, std::string_view path) {
  auto r = resolve_workspace_path(policy, path);
  return r ? r->string() : "ERR " + r.error().message;
}

TEST(PathPolicy, ResolvesByTextUnderTheRoot) {
  const PathPolicy ws{"/ws", 2, "/ws", false};
  const struct {
    const char* input;
    std::string expected;
  } cases[] = {
      {"a/b", "/ws/a/b"},
      {"a//b/./c/", "/ws/a/b/c"},
      {"./a", "/ws/a"},
      {"../x", "/ws/x"},
      {"a/../../x", "/ws/x"},
      {"", "/ws"},
      {".", "/ws"},
      {"/ws", "/ws"},
      {"/ws/", "/ws"},
      {"/ws/a/../b", "/ws/b"},
      {"/ws/../etc/passwd", "/ws/etc/passwd"},
      {"//ws//a", "/ws/a"},
      {"/wsx/a", "ERR Path '/wsx/a' is outside the workspace '/ws'"},
      {"/etc/passwd", "ERR Path '/etc/passwd' is outside the workspace '/ws'"},
      {"/", "ERR Path '/' is outside the workspace '/ws'"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(ws, c.input), c.expected) << c.input;
}

// Refused at once, before any splitting: a 1 MB text costs no more than a short one.
TEST(PathPolicy, RefusesWhatTheSystemCannotTakeAsGiven) {
  const PathPolicy ws{"/ws", 2, "/ws", false};
  std::string climbing;
  while (climbing.size() < (1u << 20)) climbing += "/ws/a/..";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {std::string("a\0b", 3), "ERR Invalid path: it contains a NUL byte"},
      {std::string("a.txt\0", 6), "ERR Invalid path: it contains a NUL byte"},
      {"/ws/" + std::string(4091, 'a'), "/ws/" + std::string(4091, 'a')},
      {"/ws/" + std::string(4092, 'a'), "ERR Path too long (4096 bytes; the limit is 4095)"},
      // Short enough as given, too long once joined to the root.
      {std::string(4092, 'a'), "ERR Path too long (4096 bytes; the limit is 4095)"},
      {std::string(std::size_t{1} << 20, '/'), "ERR Path too long (1048576 bytes; the limit is 4095)"},
      {climbing, "ERR Path too long (" + std::to_string(climbing.size()) + " bytes; the limit is 4095)"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(ws, c.input), c.expected) << c.input.size();
  EXPECT_EQ(resolve_tool_path(std::string(1u << 20, 'a'), false).error().message,
            "Path too long (1048576 bytes; the limit is 4095)");
}

TEST(PathPolicy, UnrestrictedAcceptsAnyPathAndStartsRelativeOnesAtTheCurrentDirectory) {
  const PathPolicy open{"/", 1, "/home/me/proj", true};
  const struct {
    const char* input;
    std::string expected;
  } cases[] = {
      {"src/main.rs", "/home/me/proj/src/main.rs"},
      {"../../../../x", "/x"},
      {"", "/home/me/proj"},
      {"/etc/hosts", "/etc/hosts"},
      {"/a/../../b", "/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(open, c.input), c.expected) << c.input;
}

TEST(PathPolicy, WorkspaceRootIsTheCanonicalCurrentDirectory) {
  const fs::path cwd = fs::canonical(fs::current_path());
  auto restricted = workspace_root(false);
  ASSERT_TRUE(restricted) << restricted.error().message;
  EXPECT_EQ(restricted->root, cwd);
  EXPECT_EQ(restricted->root_depth, static_cast<std::size_t>(std::distance(cwd.begin(), cwd.end())));
  EXPECT_FALSE(restricted->unrestricted);

  auto open = workspace_root(true);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->root, fs::path("/"));
  EXPECT_EQ(open->root_depth, 1u);
  EXPECT_EQ(resolved(*open, "rel/file"), (cwd / "rel/file").string());
}

// A directory of the test's own inside the process's workspace, removed afterwards.
class PathPolicyOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_ = fs::canonical(fs::temp_directory_path()) /
               ("outside-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret") << "s";
    fs::create_directories("inner/dir");
    std::ofstream("inner/dir/file") << "f";
    fs::create_directory_symlink(outside_, "inner/escape");
    fs::create_symlink(outside_ / "secret", "inner/secret_link");
    fs::create_symlink(outside_ / "new_file", "inner/dangling_out");
    fs::create_symlink("dir/file", "inner/file_link");
  }
  void TearDown() override {
    fs::remove_all("inner");
    fs::remove_all(outside_);
  }
  fs::path outside_;
};

TEST_F(PathPolicyOnDisk, SymbolicLinksMayNotLeadOutOfTheWorkspace) {
  auto policy = workspace_root(false);
  ASSERT_TRUE(policy);
  const std::string root = policy->root.string();
  const struct {
    const char* input;
    bool inside;
  } cases[] = {
      {"inner/dir/file", true},
      {"inner/dir/new/deeper/file", true},
      {"inner/file_link", true},
      {"inner/escape", false},
      {"inner/escape/secret", false},
      {"inner/escape/new/file", false},
      {"inner/secret_link", false},
      {"inner/dangling_out", false},
      {"inner/../inner/escape/../dir", true},  // lexically inner/dir: the link is never walked
  };
  for (const auto& c : cases) {
    const std::string expected =
        c.inside ? (policy->root / c.input).lexically_normal().string()
                 : "ERR Path '" + std::string(c.input) + "' is outside the workspace '" + root + "'";
    EXPECT_EQ(resolved(*policy, c.input), expected) << c.input;
  }

  auto open = workspace_root(true);
  ASSERT_TRUE(open);
  EXPECT_EQ(resolved(*open, "inner/escape/secret"), (policy->root / "inner/escape/secret").string());
}

// Near the system's limit the answers are those of a short path: the walk up to the deepest
// existing ancestor still finds a link that leads out.
TEST_F(PathPolicyOnDisk, DeepPathsNearTheLimitKeepTheirAnswers) {
  auto policy = workspace_root(false);
  ASSERT_TRUE(policy);
  const std::string root = policy->root.string();
  // Long names keep the chain short: removing directories is slow on some file systems.
  const std::string level = "/level" + std::string(34, 'l');
  std::string deep = "inner";
  while (root.size() + deep.size() < 3900) {
    deep += level;
    fs::create_directory(deep);
  }
  fs::create_directory_symlink(outside_, deep + "/escape");
  const std::string fill(4095 - root.size() - 1 - deep.size() - 1, 'f');
  const struct {
    std::string input;
    std::optional<std::string> inside;  // the path below the root, none when outside
  } cases[] = {
      {deep + "/new/file", deep + "/new/file"},
      {deep + "/" + fill, deep + "/" + fill},
      {deep + "/escape", std::nullopt},
      {deep + "/escape/secret", std::nullopt},
      {deep + "/escape/new/deeper/file", std::nullopt},
      {deep + "/../../escape/secret", deep.substr(0, deep.size() - 2 * level.size()) + "/escape/secret"},
      {deep + "/.." + level + "/escape/secret", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string expected = c.inside
                                     ? root + "/" + *c.inside
                                     : "ERR Path '" + c.input + "' is outside the workspace '" + root + "'";
    EXPECT_EQ(resolved(*policy, c.input), expected) << c.input.size();
  }
  EXPECT_EQ(resolved(*policy, deep + "/" + fill + "f"), "ERR Path too long (4096 bytes; the limit is 4095)");
}

TEST_F(PathPolicyOnDisk, RootReachedThroughALinkIsTheLinkTarget) {
  const fs::path before = fs::current_path();
  fs::create_directory_symlink(before / "inner/dir", "inner/via");
  fs::current_path(before / "inner/via");
  auto policy = workspace_root(false);
  fs::current_path(before);
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->root, fs::canonical(before / "inner/dir"));
  const std::string spelled = (before / "inner/via/file").string();
  EXPECT_EQ(resolved(*policy, spelled),
            "ERR Path '" + spelled + "' is outside the workspace '" + policy->root.string() + "'");
  EXPECT_EQ(resolved(*policy, "file"), (policy->root / "file").string());
}

TEST(PathPolicyFlag, PerThreadAndRestored) {
  EXPECT_FALSE(workspace_unrestricted());
  {
    WorkspaceUnrestrictedScope outer(true);
    EXPECT_TRUE(workspace_unrestricted());
    bool seen_by_other_thread = true;
    std::thread([&] { seen_by_other_thread = workspace_unrestricted(); }).join();
    EXPECT_FALSE(seen_by_other_thread);
    {
      WorkspaceUnrestrictedScope inner(false);
      EXPECT_FALSE(workspace_unrestricted());
    }
    EXPECT_TRUE(workspace_unrestricted());
  }
  EXPECT_FALSE(workspace_unrestricted());
}

TEST(FileHelpers, ModifiedTimeAndFailures) {
  std::ofstream("mtime_file") << "x";
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time("mtime_file", when);
  auto t = file_modified_time("mtime_file");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->time_since_epoch(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::file_clock::to_sys(when).time_since_epoch()));

  auto missing = file_modified_time("no/such/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to get file metadata: no/such/file");
  auto lossy = file_modified_time(fs::path(std::string("bad\xff")));
  ASSERT_FALSE(lossy);
  EXPECT_EQ(lossy.error().message, "Failed to get file metadata: bad\xEF\xBF\xBD");
  fs::remove("mtime_file");
}

TEST(FileHelpers, ReadTrackerKeysByCanonicalPath) {
  std::ofstream("tracked") << "x";
  fs::create_symlink("tracked", "tracked_link");
  ReadTracker tracker;

  record_read(tracker, "tracked_link");
  EXPECT_TRUE(was_read(tracker, (fs::current_path() / "tracked").string()));
  EXPECT_TRUE(was_read(tracker, "./tracked"));
  EXPECT_TRUE(read_time(tracker, "tracked").has_value());

  record_read(tracker, "ghost");
  EXPECT_FALSE(was_read(tracker, "ghost"));
  EXPECT_EQ(read_time(tracker, "ghost"), std::nullopt);
  EXPECT_TRUE(tracker.times.contains("ghost"));

  // Replaced in place, the file keeps its entry.
  fs::remove("tracked");
  std::ofstream("tracked") << "y";
  EXPECT_TRUE(was_read(tracker, "tracked"));
  fs::remove("tracked");
  fs::remove("tracked_link");

  {
    auto guard = lock_recovering(read_tracker().mutex);
    EXPECT_FALSE(read_tracker().mutex.poisoned());
  }
}

TEST(RecoveringMutex, AnExceptionInsideMarksItPoisonedAndItStillLocks) {
  RecoveringMutex mutex;
  int guarded = 0;
  try {
    auto guard = lock_recovering(mutex);
    guarded = 1;
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  {
    auto guard = lock_recovering(mutex);
    guarded += 1;
  }
  EXPECT_EQ(guarded, 2);
  EXPECT_TRUE(mutex.poisoned());
}

}  // namespace
}  // namespace libdrov::llm::tools
