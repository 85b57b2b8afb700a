#include "session/store/damaged_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace libdrov::session::store {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A name is free only when the main file and both side-file names are; a taken name is never
// replaced, and the side files follow the main file to the name it got.
TEST(DamagedDb, MovesAsideUnderTheFirstFreeNameWithItsSideFiles) {
  struct Case {
    const char* name;
    const char* taken;  // a file that already exists beside the damaged one
    const char* expected;
  };
  const Case cases[] = {
      {"nothing taken", nullptr, "session_snapshot.db.corrupt-1000"},
      {"main name taken", "session_snapshot.db.corrupt-1000", "session_snapshot.db.corrupt-1001"},
      {"side name taken", "session_snapshot.db.corrupt-1000-shm", "session_snapshot.db.corrupt-1001"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto dir = std::filesystem::current_path() / "aside" / std::to_string(index++);
    std::filesystem::create_directories(dir);
    const auto path = dir / "session_snapshot.db";
    std::ofstream(path) << "main";
    std::ofstream(dir / "session_snapshot.db-wal") << "wal";
    if (c.taken != nullptr) std::ofstream(dir / c.taken) << "taken";

    auto moved = move_damaged_aside(path, 1000);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().chain();
    EXPECT_EQ(*moved, dir / c.expected) << c.name;
    EXPECT_EQ(file_bytes(*moved), "main") << c.name;
    EXPECT_EQ(file_bytes(moved->string() + "-wal"), "wal") << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "session_snapshot.db-wal")) << c.name;
    if (c.taken != nullptr) {
      EXPECT_EQ(file_bytes(dir / c.taken), "taken") << c.name;
    }
  }
}

TEST(DamagedDb, ASoundFileHasNoDamage) {
  auto db = base::sqlite::Database::open(std::filesystem::current_path() / "sound.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto damage = find_damage(*db);
  ASSERT_TRUE(damage) << damage.error().chain();
  EXPECT_EQ(*damage, std::nullopt);
}

}  // namespace
}  // namespace libdrov::session::store
