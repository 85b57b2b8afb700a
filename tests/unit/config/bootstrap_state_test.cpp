/*
 * Drives config_bootstrap_state through one table of runtime file contents and session counts. Two
 * environment variables point the configuration at files in a temporary directory, and a callback
 * plays the part of the session listing. Each row checks the returned state and also whether the
 * callback ran at all.
 */
#include "config/bootstrap_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;

// The saved sessions count once the wizard is done: any saved session, or a listing that fails
// (counted as none), decides together with the other three signs.
TEST(BootstrapState, SavedSessionsCountOnlyWhenTheWizardIsDone) {
  const fs::path dir = fs::temp_directory_path() / "bootstrap-state";
  fs::create_directories(dir);
  ::setenv("DROVANE_CONFIG_FILE", (dir / "drovane.json").c_str(), 1);
  ::setenv("DROVANE_RUNTIME_CONFIG_FILE", (dir / "drovane-runtime.json").c_str(), 1);
  struct Case {
    const char* name;
    const char* runtime;  // null: no file
    std::optional<std::size_t> saved;
    bool expect_listing;
    // The second member is the language found in the runtime file, as "de" in the third row.
    BootstrapState expected;
  };
  const std::vector<Case> cases = {
      {"done, one saved session", R"({"is_welcome_wizard_done":true})", 1, true, {false, std::nullopt}},
      {"done, listing fails", R"({"is_welcome_wizard_done":true})", std::nullopt, true, {true, std::nullopt}},
      {"not done, saved sessions", R"({"language":"de"})", 3, true, {true, "de"}},
      {"no runtime file still lists", nullptr, 3, true, {true, std::nullopt}},
      {"unparsable runtime file does not list", "{", 3, false, {true, std::nullopt}},
  };
  for (const Case& c : cases) {
    // The rows share one path, so the previous row's file has to go first, or the row with a null
    // runtime would read it.
    fs::remove(dir / "drovane-runtime.json");
    if (c.runtime != nullptr) testing::write_file(dir / "drovane-runtime.json", c.runtime);
    bool listed = false;
    // The count 3 in the last row must never be fetched: "{" does not parse, and listed has to
    // stay false.
    const BootstrapState state = config_bootstrap_state([&] {
      listed = true;
      return c.saved;
    });
    EXPECT_EQ(state, c.expected) << c.name;
    EXPECT_EQ(listed, c.expect_listing) << c.name;
  }
  ::unsetenv("DROVANE_CONFIG_FILE");
  ::unsetenv("DROVANE_RUNTIME_CONFIG_FILE");
}

}  // namespace
}  // namespace libdrov::config
