/*
 * Checks the format of a log line and the sink that writes such lines to a live file. Once a
 * record takes the live file beyond the roll size, the file moves into the archive as number 1 and
 * the next record starts a new one. The tests drive the sink through an spdlog logger and then
 * read the files' raw text. They run in the test process itself, so a changed time zone has to be
 * put back.
 */
#include "logging/rolling_file_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace libdrov::logging {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, just like an empty one.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs with TZ set to `zone`, restoring the previous zone afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A copy would restore the zone a second time, possibly after another one had been set.
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
  ~ScopedZone() {
    // A variable that was absent before is removed again, since an empty TZ is not the same as
    // none.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(FormatLogLine, LocalTimeLevelAndMessage) {
  // 2026-12-27 11:52:38 UTC.
  const auto time = std::chrono::system_clock::from_time_t(1798372358) + std::chrono::milliseconds(999);
  struct Row {
    const char* zone;
    std::string level;
    std::string message;
    std::string expected;
  };
  // The 999 milliseconds are cut off, not rounded up, so the seconds stay at 38. POSIX zone
  // strings count westward: EST5 is five hours behind UTC, giving 06:52, and JST-9 nine ahead,
  // giving 20:52. Line breaks in a message are kept as they are.
  const std::vector<Row> rows = {
      {"UTC0", "INFO", "hello", "2026-12-27 11:52:38 | INFO | hello\n"},
      {"UTC0", "WARN", "", "2026-12-27 11:52:38 | WARN | \n"},
      {"EST5", "ERROR", "two\nlines", "2026-12-27 06:52:38 | ERROR | two\nlines\n"},
      {"JST-9", "TRACE", "x", "2026-12-27 20:52:38 | TRACE | x\n"},
  };
  for (const Row& row : rows) {
    ScopedZone zone(row.zone);
    EXPECT_EQ(format_log_line(time, row.level, row.message), row.expected) << row.zone;
  }
}

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    file_ = dir_ / "drovane.log";
    archive_ = dir_ / "archive";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  spdlog::logger logger(std::uint64_t roll_bytes) {
    auto sink = RollingFileSink::open({file_, archive_, "drovane", roll_bytes});
    // The fatal ASSERT macros work only in functions that return void, so this one records the
    // failure and goes on.
    EXPECT_TRUE(sink.has_value());
    return spdlog::logger("test", sink ? *sink : nullptr);
  }

  fs::path dir_;
  fs::path file_;
  fs::path archive_;
};

TEST_F(SinkTest, AppendsToAnExistingFileAndCountsItsSize) {
  const std::string old = std::string(40, 'o') + "\n";
  // These 41 bytes already exceed the roll size of 40, yet the first record still joins them,
  // because the size is checked after writing. That record is 33 bytes, so without counting the
  // old content the file would not roll here.
  std::ofstream(file_) << old;
  {
    spdlog::logger log = logger(40);
    log.info("new");
    log.info("next");
  }
  const std::string archived = read_all(archive_ / "drovane.1.log");
  EXPECT_TRUE(archived.starts_with(old)) << archived;
  EXPECT_TRUE(archived.ends_with(" | INFO | new\n")) << archived;
  EXPECT_TRUE(read_all(file_).ends_with(" | INFO | next\n"));
}

TEST_F(SinkTest, ArchiveDirectoryIsCreatedWhenMissing) {
  {
    spdlog::logger log = logger(1);
    log.info("a");
  }
  EXPECT_TRUE(read_all(archive_ / "drovane.1.log").ends_with(" | INFO | a\n"));
  EXPECT_EQ(read_all(file_), "");
}

TEST_F(SinkTest, WhenTheArchiveCannotBeMadeRecordsStayInTheLiveFile) {
  // A file with the archive's name makes creating the directory fail. At a roll size of 1 each
  // record asks for a roll, so the sink has to survive the failure repeatedly without losing a
  // record.
  std::ofstream(archive_) << "a file where the archive directory should be";
  {
    spdlog::logger log = logger(1);
    for (const char* message : {"a", "b", "c"}) log.info(message);
  }
  const std::string live = read_all(file_);
  for (const char* message : {" | INFO | a\n", " | INFO | b\n", " | INFO | c\n"}) {
    EXPECT_NE(live.find(message), std::string::npos) << message;
  }
  EXPECT_EQ(read_all(archive_), "a file where the archive directory should be");
}

// Another process logging to the same file rolls it under this sink, or the user deletes it: the
// sink's next record still lands in the live file, not in an archive or an unlinked file.
TEST_F(SinkTest, RecordsFollowTheLiveFileWhenItIsMovedAway) {
  struct Row {
    std::string name;
    std::function<void()> move_away;
  };
  const std::vector<Row> rows = {
      {"another writer rolls past the whole window",
       [&] {
         spdlog::logger other = logger(1);
         // Each record rolls the file once. The first roll makes the original file archive 1, and
         // one roll more than there are archives pushes it out altogether, so the first sink's
         // open file no longer has a name.
         for (int n = 0; n <= kArchiveCount; ++n) other.info("other {}", n);
       }},
      {"the live file is deleted", [&] { fs::remove(file_); }},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Opened before the file is moved away, so the sink still holds the old file when "after" is
    // logged.
    spdlog::logger log = logger(kRollBytes);
    log.info("before");
    row.move_away();
    log.info("after");
    // The logger is still alive here, so the record must have reached the file by the time the
    // call returned.
    EXPECT_TRUE(read_all(file_).ends_with(" | INFO | after\n")) << row.name << ": " << read_all(file_);
  }
}

TEST_F(SinkTest, OpeningAFileThatCannotBeCreatedFails) {
  // The sink creates a missing archive directory but not the directory of the live file.
  auto sink = RollingFileSink::open({dir_ / "missing" / "drovane.log", archive_, "drovane", kRollBytes});
  ASSERT_FALSE(sink.has_value());
  // The comparison covers the nested cause as well, which carries the system's text for a missing
  // path.
  EXPECT_EQ(sink.error(), base::Error("Failed to open log file: " + (dir_ / "missing/drovane.log").string(),
                                      base::Error("No such file or directory")));
}

}  // namespace
}  // namespace libdrov::logging
