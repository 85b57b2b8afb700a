// Logging is set up once per process, so each case runs in a forked child with its own HOME,
// TMPDIR and variables; the parent inspects the files the child left behind.
#include "logging/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/setup.h"

namespace libdrov::logging {
namespace {

namespace fs = std::filesystem;

// Records with this target belong in drovane.log, those with kSdkTarget in drovane-sdk.log.
constexpr std::string_view kConfigTarget = "libdrov::config";

// Runs `body` in a child process and returns its exit status; the child never returns into the
// test runner, so its end does not run the runner's clean-up.
int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This value remains when the body throws, so an escaped exception cannot pass for success.
    int status = 3;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  // -1 means that there is no exit status to report: the fork or the wait failed, or, on the next
  // line, a signal ended the child. Real exit codes run from 0 to 255, so the two cannot be
  // confused.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An absent value removes the variable from the child's environment, which is a different case
// from setting it to an empty string.
struct Vars {
  std::optional<std::string> log_level;
  std::optional<std::string> env;
};

// Removing matters as much as setting, because the child inherits the environment of the test run
// and a level set in the developer's shell would change the results. It is called in the child
// only, so the parent's variables stay as they are.
void apply(const Vars& vars) {
  auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  put("DROVANE_LOG_LEVEL", vars.log_level);
  put("DROVANE_ENV", vars.env);
}

// A missing file gives an empty list, and a missing newline at the end of the file does not show;
// use read_all where that matters.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `path` with the timestamp checked and removed: "LEVEL | message".
std::vector<std::string> records(const fs::path& path) {
  // The second group takes all that follows the level, so a message that itself holds " | " comes
  // back complete.
  static const std::regex kLine(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| (ERROR|WARN|INFO|DEBUG|TRACE) \| (.*)$)");
  std::vector<std::string> out;
  for (const std::string& line : read_lines(path)) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      out.push_back(match[1].str() + " | " + match[2].str());
    } else {
      // A line that does not fit is kept under a prefix, so a torn or foreign line breaks the
      // comparison in the caller instead of vanishing.
      out.push_back("malformed: " + line);
    }
  }
  return out;
}

// Uses lstat so that a symbolic link is judged itself, not its target. The mask removes the file
// type and leaves the permission bits; a path that cannot be read gives 0, which matches none of
// the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Gives each test its own directory tree, named after the suite and the test. The path methods
// only compute names: home and tmp are created here, while the log directories are left for the
// child to create, so their presence or absence is itself a result.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string(info->test_suite_name()) + "." + info->name());
    // Clearing happens at the start, not at the end, so leftovers of an earlier run cannot count
    // as results and the files of a failed test remain for inspection.
    fs::remove_all(root_);
    fs::create_directories(home());
    fs::create_directories(tmp());
  }

  fs::path home() const { return root_ / "home"; }
  fs::path tmp() const { return root_ / "tmp"; }
  // On macOS a user's logs belong under Library/Logs in the home directory.
  fs::path log_dir() const { return home() / "Library/Logs/drovane/logs"; }
  fs::path fallback_dir() const { return tmp() / "drovane/logs"; }

  // Forks a child that points HOME and TMPDIR at this test's directories, applies `vars`, and runs
  // `body`. A body failing its own checks exits non-zero.
  int child(const Vars& vars, const std::function<int()>& body,
            std::optional<fs::path> home_override = {}) const {
    const std::string home_text = (home_override ? *home_override : home()).string();
    const std::string tmp_text = tmp().string();
    // Capturing by reference is fine because run_in_child returns only after the child has ended.
    // All variables are set before the body runs, since set-up reads them.
    return run_in_child([&] {
      ::setenv("HOME", home_text.c_str(), 1);
      ::setenv("TMPDIR", tmp_text.c_str(), 1);
      apply(vars);
      return body();
    });
  }

  fs::path root_;
};

TEST_F(LoggingTest, LinesAreRoutedByTarget) {
  ASSERT_EQ(child({"trace", std::nullopt},
                  [] {
                    // Logging before set-up is allowed and leaves no trace: this message is in
                    // neither list of expected records.
                    log_info(kConfigTarget, "before set-up");
                    init_logging();
                    log_error(kConfigTarget, "failed {} times", 3);
                    log_info(kSdkTarget, "sdk {}", "record");
                    // A target that is neither of the two constants also goes to the main file.
                    log(Level::Warn, "libdrov::llm::tools::mcp::transport", "plain | text");
                    log_debug(kSdkTarget, "sdk debug");
                    // The width of 4 pads the 7 with three blanks, which with the one in the text
                    // makes the four blanks expected below.
                    log_trace(kConfigTarget, "trace {:>4}", 7);
                    return 0;
                  }),
            0);
  EXPECT_EQ(
      records(log_dir() / "drovane.log"),
      (std::vector<std::string>{"ERROR | failed 3 times", "WARN | plain | text", "TRACE | trace    7"}));
  EXPECT_EQ(records(log_dir() / "drovane-sdk.log"),
            (std::vector<std::string>{"INFO | sdk record", "DEBUG | sdk debug"}));
  // The parsed records no longer show line ends, so the final newline is checked on the raw text.
  EXPECT_TRUE(read_all(log_dir() / "drovane.log").ends_with("trace    7\n"));
  // The archive directory exists after set-up although nothing has been rolled yet.
  EXPECT_TRUE(fs::is_directory(log_dir() / "archive"));
}

TEST_F(LoggingTest, LevelComesFromLogLevelThenEnv) {
  struct Row {
    std::string name;
    Vars vars;
    std::vector<std::string> levels;  // levels that reach each file, most severe first
  };
  const std::vector<std::string> up_to_info = {"ERROR", "WARN", "INFO"};
  const std::vector<std::string> up_to_debug = {"ERROR", "WARN", "INFO", "DEBUG"};
  // DROVANE_LOG_LEVEL decides when it holds a known word, after trimming blanks, Unicode ones
  // included, and ignoring case. Otherwise DROVANE_ENV gives debug for "develop" or "development"
  // and info for the rest. "off" is a known word, so it wins over the environment, while "
  // development" is not trimmed and therefore yields info.
  const std::vector<Row> rows = {
      {"nothing set", {}, up_to_info},
      {"warning with blanks", {" Warning\t", std::nullopt}, {"ERROR", "WARN"}},
      {"warn", {"WARN", std::nullopt}, {"ERROR", "WARN"}},
      {"error", {"error", "development"}, {"ERROR"}},
      {"trace", {"Trace", std::nullopt}, {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
      {"unicode blanks", {"\u00a0debug\u3000", std::nullopt}, up_to_debug},
      {"unknown word falls to env", {"verbose", "Development"}, up_to_debug},
      {"not utf-8 falls to env", {"de\xff", "DEVELOP"}, up_to_debug},
      {"blank falls to env", {"  ", "develop"}, up_to_debug},
      {"env is not trimmed", {std::nullopt, " development"}, up_to_info},
      {"other env", {std::nullopt, "production"}, up_to_info},
      {"off beats env", {"off", "development"}, {}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Each row has its own home, because the children would otherwise append to the same files and
    // later rows would see earlier records.
    const fs::path home = root_ / ("home" + std::to_string(i));
    ASSERT_EQ(child(
                  row.vars,
                  [] {
                    init_logging();
                    for (std::string_view target : {kConfigTarget, kSdkTarget}) {
                      log_error(target, "m");
                      log_warn(target, "m");
                      log_info(target, "m");
                      log_debug(target, "m");
                      log_trace(target, "m");
                    }
                    return 0;
                  },
                  home),
              0)
        << row.name;
    std::vector<std::string> expected;
    // The child logs from most to least severe, so the expected levels have to be listed in that
    // order too.
    for (const std::string& level : row.levels) expected.push_back(level + " | m");
    const fs::path dir = home / "Library/Logs/drovane/logs";
    EXPECT_EQ(records(dir / "drovane.log"), expected) << row.name;
    EXPECT_EQ(records(dir / "drovane-sdk.log"), expected) << row.name;
  }
}

TEST_F(LoggingTest, FilesRollIntoAFixedWindowOfFiveArchives) {
  // Each line is 33 bytes: a file holding two lines is at the threshold, not beyond it, so every
  // archive holds exactly three.
  constexpr std::uint64_t kTwoLines = 66;
  ASSERT_EQ(child({},
                  [&] {
                    init_logging_with({.roll_bytes = kTwoLines});
                    // The third line takes a file to 99 bytes, beyond 66, and it rolls. The 22
                    // lines make seven full files and leave m22 in the live one; with five
                    // archives kept, m01 to m06 are gone.
                    for (int n = 1; n <= 22; ++n) {
                      log_info(kConfigTarget, "m{:02}", n);
                      log_info(kSdkTarget, "m{:02}", n);
                    }
                    return 0;
                  }),
            0);
  auto lines = [](std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(fmt::format("INFO | m{:02}", n));
    return out;
  };
  for (const std::string stem : {"drovane", "drovane-sdk"}) {
    EXPECT_EQ(records(log_dir() / (stem + ".log")), lines({22})) << stem;
    for (int archive = 1; archive <= 5; ++archive) {
      // Archive 1 is the newest: it ends at 21, and archive 5 ends at 21 - 12 = 9.
      const int last = 21 - 3 * (archive - 1);
      EXPECT_EQ(records(log_dir() / "archive" / fmt::format("{}.{}.log", stem, archive)),
                lines({last - 2, last - 1, last}))
          << stem << " archive " << archive;
    }
  }
  // Comparing the whole set of names also catches a sixth archive or a stray file left by rolling.
  std::set<std::string> archived;
  for (const auto& entry : fs::directory_iterator(log_dir() / "archive")) {
    archived.insert(entry.path().filename().string());
  }
  EXPECT_EQ(archived,
            (std::set<std::string>{"drovane.1.log", "drovane.2.log", "drovane.3.log", "drovane.4.log",
                                   "drovane.5.log", "drovane-sdk.1.log", "drovane-sdk.2.log",
                                   "drovane-sdk.3.log", "drovane-sdk.4.log", "drovane-sdk.5.log"}));
}

TEST_F(LoggingTest, WritesFromManyThreadsStayWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  ASSERT_EQ(child({},
                  [] {
                    // A line here is 37 bytes, so a file rolls after its 111th line, at 4107
                    // bytes. Each file receives 800 lines and rolls seven times, which loses the
                    // two oldest archives and makes the threads compete during rolls too.
                    init_logging_with({.roll_bytes = 4096});
                    std::vector<std::thread> threads;
                    for (int t = 0; t < kThreads; ++t) {
                      // The thread number is captured by value because the loop goes on changing
                      // its variable while the thread runs.
                      threads.emplace_back([t] {
                        for (int n = 0; n < kEach; ++n)
                          log_info(t % 2 ? kSdkTarget : kConfigTarget, "t{} n{:03}", t, n);
                      });
                    }
                    // The child leaves through _exit, which would cut off threads that are still
                    // writing.
                    for (auto& thread : threads) thread.join();
                    return 0;
                  }),
            0);
  // A multiset keeps duplicates, which the size comparison at the end needs in order to find a
  // record written twice.
  std::multiset<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(log_dir())) {
    if (!entry.is_regular_file()) continue;
    for (const std::string& record : records(entry.path())) seen.insert(record);
  }
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kEach; ++n) expected.insert(fmt::format("INFO | t{} n{:03}", t, n));
  }
  // Only the newest five archives per file survive, so count what remains against what was written.
  for (const std::string& record : seen) EXPECT_EQ(expected.count(record), 1u) << record;
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.size(), std::set<std::string>(seen.begin(), seen.end()).size());
}

TEST_F(LoggingTest, FilesArePrivateWhateverTheUmask) {
  // With a umask of 0 the system removes nothing from the requested mode, so 0600 can only come
  // from the logging code. The change is made in the child and does not reach other tests.
  ASSERT_EQ(child({},
                  [] {
                    ::umask(0);
                    init_logging();
                    log_info(kConfigTarget, "m");
                    return 0;
                  }),
            0);
  EXPECT_EQ(mode_of(log_dir() / "drovane.log"), 0600u);
  EXPECT_EQ(mode_of(log_dir() / "drovane-sdk.log"), 0600u);
}

TEST_F(LoggingTest, WithoutALogDirectoryLogsGoToAPrivateTemporaryDirectory) {
  const fs::path blocked_home = root_ / "home-file";
  // A regular file in place of the home directory makes creating directories below it fail, even
  // for root, whom permission bits would not stop. The temporary stream closes at the end of the
  // statement, so the file is complete before the fork.
  std::ofstream(blocked_home) << "not a directory";
  ASSERT_EQ(child(
                {},
                [] {
                  ::umask(0);
                  init_logging();
                  log_info(kConfigTarget, "main");
                  log_info(kSdkTarget, "sdk");
                  return 0;
                },
                blocked_home),
            0);
  EXPECT_EQ(records(fallback_dir() / "drovane.log"), std::vector<std::string>{"INFO | main"});
  EXPECT_EQ(records(fallback_dir() / "drovane-sdk.log"), std::vector<std::string>{"INFO | sdk"});
  // Both levels of the fallback path must be private, not only the inner one.
  EXPECT_EQ(mode_of(tmp() / "drovane"), 0700u);
  EXPECT_EQ(mode_of(fallback_dir()), 0700u);
  EXPECT_EQ(mode_of(fallback_dir() / "drovane.log"), 0600u);
  EXPECT_TRUE(fs::is_directory(fallback_dir() / "archive"));
}

TEST_F(LoggingTest, ATemporaryDirectoryVariableSetToNothingCountsAsUnset) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, bool>> vars;  // true: this test's directory, false: ""
  };
  // The variables are tried in the order TMPDIR, TMP, TEMP, and an empty one is passed over. If it
  // were taken as a path, the records would miss this test's directory.
  const std::vector<Row> rows = {
      {"TMPDIR empty", {{"TMPDIR", false}, {"TMP", true}}},
      {"TMPDIR and TMP empty", {{"TMPDIR", false}, {"TMP", false}, {"TEMP", true}}},
  };
  const fs::path blocked_home = root_ / "home-file";
  std::ofstream(blocked_home) << "not a directory";
  const std::string tmp_text = tmp().string();
  for (const Row& row : rows) {
    fs::remove_all(tmp());
    fs::create_directories(tmp());
    const int status = child(
        {},
        [&] {
          // Runs after child() has pointed TMPDIR at the test directory, so the empty value here
          // replaces that one.
          for (const auto& [name, ours] : row.vars) ::setenv(name.c_str(), ours ? tmp_text.c_str() : "", 1);
          init_logging();
          log_warn(kConfigTarget, "{}", row.name);
          return 0;
        },
        blocked_home);
    ASSERT_EQ(status, 0) << row.name;
    EXPECT_EQ(records(fallback_dir() / "drovane.log"), std::vector<std::string>{"WARN | " + row.name});
  }
}

TEST_F(LoggingTest, AnOpenFallbackDirectoryOfOursIsTightened) {
  fs::create_directories(fallback_dir());
  // Permissions are set explicitly because the umask would narrow those given at creation. A
  // directory that already belongs to the user is then used and tightened, not refused.
  fs::permissions(tmp() / "drovane", fs::perms::all);
  fs::permissions(fallback_dir(), fs::perms::all);
  const fs::path blocked_home = root_ / "home-file";
  std::ofstream(blocked_home) << "not a directory";
  ASSERT_EQ(child(
                {},
                [] {
                  init_logging();
                  log_info(kConfigTarget, "main");
                  return 0;
                },
                blocked_home),
            0);
  EXPECT_EQ(records(fallback_dir() / "drovane.log"), std::vector<std::string>{"INFO | main"});
  EXPECT_EQ(mode_of(tmp() / "drovane"), 0700u);
  EXPECT_EQ(mode_of(fallback_dir()), 0700u);
}

TEST_F(LoggingTest, AFallbackDirectoryThatIsNotOursIsRefused) {
  struct Row {
    std::string name;
    std::function<void(const fs::path& tmp)> plant;
    bool needs_root;
  };
  // Each row puts an obstacle where the fallback directory would go. The link leads to a usable
  // directory of the same user, so it is the link itself that must cause the refusal. Ownership is
  // tested at both levels, since a proper top directory does not vouch for the one inside.
  const std::vector<Row> rows = {
      {"regular file", [](const fs::path& t) { std::ofstream(t / "drovane") << "x"; }, false},
      {"symbolic link",
       [](const fs::path& t) {
         fs::create_directories(t / "elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / "drovane");
       },
       false},
      {"other user's top directory",
       [](const fs::path& t) {
         fs::create_directories(t / "drovane");
         // Without the change of owner the row would test nothing, so a failure here ends the
         // whole test program.
         if (::chown((t / "drovane").c_str(), 65534, 65534) != 0) std::abort();
       },
       true},
      {"other user's logs directory",
       [](const fs::path& t) {
         fs::create_directories(t / "drovane/logs");
         if (::chown((t / "drovane/logs").c_str(), 65534, 65534) != 0) std::abort();
       },
       true},
  };
  const fs::path blocked_home = root_ / "home-file";
  std::ofstream(blocked_home) << "not a directory";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.needs_root && ::geteuid() != 0) continue;  // only root can hand a directory to another user
    fs::remove_all(tmp());
    fs::create_directories(tmp());
    row.plant(tmp());
    EXPECT_EQ(child(
                  {},
                  [] {
                    init_logging();
                    log_error(kConfigTarget, "m");
                    // With no place to write, logging has to stay off and the calls before this
                    // must do no harm. The 4 tells a logger that is still enabled apart from the 3
                    // of a thrown exception.
                    return log_enabled(Level::Error) ? 4 : 0;
                  },
                  blocked_home),
              0)
        << row.name;
    std::vector<std::string> files;
    // The walk does not follow links, but the link's target lies under the same directory, so a
    // log written through the link would be found as well.
    for (const auto& entry : fs::recursive_directory_iterator(tmp())) {
      if (entry.path().filename().string().ends_with(".log")) files.push_back(entry.path().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{}) << row.name;
  }
}

TEST_F(LoggingTest, ASecondSetUpAfterAFailedOneDoesNothing) {
  const fs::path blocked_home = root_ / "home-file";
  std::ofstream(blocked_home) << "not a directory";
  // With the home blocked as well, neither location is available and the first set-up must fail.
  std::ofstream(tmp() / "drovane") << "in the way of the fallback";
  const std::string good_home = home().string();
  const std::string blocker = (tmp() / "drovane").string();
  ASSERT_EQ(child(
                {},
                [&] {
                  init_logging();
                  // Everything the first attempt lacked is now in place.
                  ::setenv("HOME", good_home.c_str(), 1);
                  ::unlink(blocker.c_str());
                  // The one attempt is used up even though it failed: this call must not switch
                  // logging on.
                  init_logging();
                  log_error(kConfigTarget, "m");
                  return log_enabled(Level::Error) ? 4 : 0;
                },
                blocked_home),
            0);
  // The parent confirms that the second call did not even create directories, in either place.
  EXPECT_FALSE(fs::exists(log_dir()));
  EXPECT_FALSE(fs::exists(fallback_dir()));
}

}  // namespace
}  // namespace libdrov::logging
