#include "llm/tools/builtin/bash_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/loopback_server.h"
#include "support/watchdog.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;

// bash reads the file named by BASH_ENV before it parses the command, also under -n; a FIFO there
// holds it: in open() until a writer comes, then in read() until the writer writes or closes.
class BlockingBashEnv {
 public:
  BlockingBashEnv() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("bash_env.") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fifo_ = dir_ / "env.fifo";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    if (const char* saved = std::getenv("BASH_ENV")) saved_ = saved;
    ::setenv("BASH_ENV", fifo_.c_str(), 1);
  }
  ~BlockingBashEnv() {
    if (saved_) {
      ::setenv("BASH_ENV", saved_->c_str(), 1);
    } else {
      ::unsetenv("BASH_ENV");
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& fifo() const { return fifo_; }

 private:
  fs::path dir_;
  fs::path fifo_;
  std::optional<std::string> saved_;
};

TEST(BashSyntaxCheck, DecidesSyntax) {
  const auto fine = bash_syntax_check("echo fine", {});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(*fine, std::nullopt);
  auto broken = bash_syntax_check("if true; then", {});
  ASSERT_TRUE(broken);
  ASSERT_TRUE(*broken);
  EXPECT_NE((*broken)->find("syntax error"), std::string::npos) << **broken;
}

TEST(BashSyntaxCheck, ACheckThatHangsEndsOnStop) {
  BlockingBashEnv env;
  std::stop_source stop;
  test::Gate returned;
  const test::Watchdog watchdog;
  // Once bash has opened the FIFO it waits in read() for as long as this end stays open: the
  // stop comes while it waits, and the end is closed only after the check has returned (or, when
  // the check ignores the stop, once the watchdog gives up, so that the test fails, not hangs).
  std::jthread writer([&] {
    const int fd = ::open(env.fifo().c_str(), O_WRONLY | O_CLOEXEC);
    stop.request_stop();
    (void)returned.wait(watchdog.token());
    if (fd >= 0) ::close(fd);
  });
  const auto checked = bash_syntax_check("echo fine", stop.get_token());
  returned.open();
  EXPECT_EQ(checked, base::fail("bash -n was cancelled"));
}

TEST(BashSyntaxCheck, ACheckThatHangsEndsAtItsDeadline) {
  BlockingBashEnv env;  // nobody opens the FIFO for writing: bash waits in open() for ever
  const test::Watchdog watchdog;
  // Should the check wait past the watchdog, a writer that comes and goes lets bash go on.
  const std::stop_callback release(watchdog.token(), [&] {
    const int fd = ::open(env.fifo().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(bash_syntax_check("echo fine", {}),
            base::fail(fmt::format("bash -n did not finish within {} seconds", kSyntaxCheckLimit.count())));
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
