#include "base/fs/edit_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "support/flock_holder.h"

namespace libdrov::base::fs {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;
using test::FlockHolder;
using test::has_open;

stdfs::path fresh_dir() {
  const stdfs::path dir =
      stdfs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  return dir;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::ranges::sort(out);
  return out;
}

// The lock lies beside the file a link leads to, is private while held, and is gone once let go.
TEST(EditLock, LiesBesideTheEditedFileWhileHeld) {
  const stdfs::path dir = fresh_dir();
  stdfs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "settings.json") << "{}";
  stdfs::create_symlink("real/settings.json", dir / "settings.json");
  struct Case {
    std::string name;
    stdfs::path file;
    stdfs::path lock;
  };
  const std::vector<Case> cases = {
      {"a file", dir / "real" / "settings.json", dir / "real" / "settings.json.lock"},
      {"a link to it", dir / "settings.json", dir / "real" / "settings.json.lock"},
      {"a file yet to be made in a new directory", dir / "new" / "x.json", dir / "new" / "x.json.lock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_lock_path(c.file), c.lock) << c.name;
    {
      auto lock = lock_for_edit(c.file);
      ASSERT_TRUE(lock) << c.name << ": " << lock.error().chain();
      struct stat st {};
      ASSERT_EQ(::stat(c.lock.c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
      EXPECT_TRUE(has_open(c.lock)) << c.name;
    }
    EXPECT_FALSE(stdfs::exists(c.lock)) << c.name;
    EXPECT_FALSE(has_open(c.lock)) << c.name;
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"new", "real", "real/settings.json", "settings.json"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// While another process or another thread holds the lock, a take that cannot wait long enough
// fails with the lock's name and keeps nothing open; once it is let go, the next take succeeds.
TEST(EditLock, ATakeThatWaitsTooLongFailsAndHoldsNothing) {
  const stdfs::path dir = fresh_dir();
  const stdfs::path file = dir / "settings.json";
  const stdfs::path lock = dir / "settings.json.lock";
  struct Holder {
    std::string name;
    std::function<std::shared_ptr<void>()> hold;  // holds the lock until the value is dropped
  };
  const std::vector<Holder> holders = {
      {"another process",
       [&]() -> std::shared_ptr<void> {
         auto holder = std::make_shared<FlockHolder>(lock);
         return holder->held() ? holder : nullptr;
       }},
      {"this process",
       [&]() -> std::shared_ptr<void> {
         auto held = lock_for_edit(file);
         return held ? std::make_shared<EditLock>(std::move(*held)) : nullptr;
       }},
  };
  for (const auto& h : holders) {
    std::shared_ptr<void> holding = h.hold();
    ASSERT_TRUE(holding) << h.name;
    for (const milliseconds wait : {milliseconds(0), milliseconds(30)}) {
      std::optional<Result<EditLock>> taken;
      std::thread([&] { taken.emplace(lock_for_edit(file, wait)); }).join();
      ASSERT_FALSE(*taken) << h.name;
      EXPECT_EQ(taken->error().chain(),
                fmt::format("Timed out after {} ms waiting for the lock {}, which another edit holds",
                            wait.count(), lock.string()))
          << h.name;
      taken.reset();
      EXPECT_EQ(has_open(lock), h.name == "this process") << h.name;
    }
    holding.reset();
    EXPECT_TRUE(lock_for_edit(file, milliseconds(0))) << h.name;
  }
}

// A lock file that cannot be made fails with the operating system's reason, as a write there would.
TEST(EditLock, ALockFileThatCannotBeMadeFailsAsAWriteWould) {
  const stdfs::path dir = fresh_dir();
  std::ofstream(dir / "plain") << "";
  const auto taken = lock_for_edit(dir / "plain" / "settings.json");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().chain(), "Not a directory");
}

}  // namespace
}  // namespace libdrov::base::fs
