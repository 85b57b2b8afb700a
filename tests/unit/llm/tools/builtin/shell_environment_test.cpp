/*
 * Checks provider_key_variables, which reads NAME=value entries and the configured keys and
 * returns the names to leave out: the fixed table first, then each further name whose value equals
 * a key. Blanks around either side do not count, but a longer value or a very short key is no
 * match.
 */
#include "llm/tools/builtin/shell_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::builtin {
namespace {

// The vectors are compared element by element, so the order here is part of the expected result.
const std::vector<std::string> kTable = {"ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
                                         "OPENROUTER_API_KEY"};

// Names found in the environment follow the table in environment order: B before A stays so.
std::vector<std::string> with_table(std::vector<std::string> more) {
  std::vector<std::string> out = kTable;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TEST(ShellEnvironment, LeavesOutTheTableAndEveryVariableHoldingAKey) {
  const std::string key = "sk-configured-0123456789";
  struct Case {
    std::string name;
    std::vector<std::string> environment;
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the table whatever the environment", {"HOME=/h", "PATH=/bin"}, {}, kTable},
      {"a table variable is named once", {"OPENAI_API_KEY=" + key}, {key}, kTable},
      {"a copy under another name", {"HOME=/h", "MY_KEY=" + key, "PATH=/bin"}, {key}, with_table({"MY_KEY"})},
      {"copies in environment order", {"B=" + key, "A=" + key}, {key}, with_table({"B", "A"})},
      {"blanks around value or key", {"A= " + key + "\n"}, {" " + key}, with_table({"A"})},
      {"a longer value is no copy", {"A=" + key + "x", "B=x" + key}, {key}, kTable},
      {"a short key matches nothing", {"SHLVL=1", "X=secret"}, {"1", "secret"}, kTable},
      {"an empty key matches nothing", {"EMPTY="}, {""}, kTable},
      {"entries without a name", {"=" + key, "NOEQUALS"}, {key}, kTable},
  };
  for (const auto& c : cases) {
    // The views point into c.environment, which outlives the call.
    const std::vector<std::string_view> environment(c.environment.begin(), c.environment.end());
    EXPECT_EQ(provider_key_variables(environment, c.keys), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
