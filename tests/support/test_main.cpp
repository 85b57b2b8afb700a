// Every test process runs with its own temporary HOME and workspace, so no test reads or writes
// the real home; both are removed when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class TemporaryHome : public ::testing::Environment {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "workspace");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", root_.c_str(), 1);
    for (const char* name :
         {"DROVANE_CONFIG_FILE", "DROVANE_CONFIG_DIR", "DROVANE_RUNTIME_CONFIG_FILE",
          "DROVANE_RUNTIME_CONFIG_DIR", "DROVANE_MODEL", "DROVANE_LOG_LEVEL", "DROVANE_ENV"}) {
      ::unsetenv(name);
    }
    std::filesystem::current_path(root_ / "workspace");
  }

  ~TemporaryHome() override {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TemporaryHome);
  return RUN_ALL_TESTS();
}
