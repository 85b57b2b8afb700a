// The model picker's choices from a session's provider entries.
#include "session/model_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::session {
namespace {

// Takes the model id before the model name, the same order as the expected ModelOption values.
config::RuntimeProviderConfigPartial entry(std::string provider, std::string model_id, std::string model) {
  config::RuntimeProviderConfigPartial e;
  e.provider_id = std::move(provider);
  e.model_id = std::move(model_id);
  e.model_name = std::move(model);
  return e;
}

TEST(ModelOptions, TrimsSkipsBlanksAndKeepsOrderAndDuplicates) {
  struct Case {
    std::string name;
    std::vector<config::RuntimeProviderConfigPartial> entries;
    std::vector<ModelOption> expected;
  };
  // The no-break, ideographic and em spaces make sure that trimming is not limited to ASCII. Only
  // a blank provider or model name drops an entry: of the four in the skipping case, the last
  // survives because just its model id is empty.
  const std::vector<Case> cases = {
      {"no entries", {}, {}},
      {"white space of every kind is trimmed",
       {entry(" openai\t", "\u00a0gpt-4o\u3000", "\n gpt-4o-2024 ")},
       {{"openai", "gpt-4o", "gpt-4o-2024"}}},
      {"an empty model id is kept", {entry("local", "", "llama")}, {{"local", "", "llama"}}},
      {"a blank provider or model name is skipped",
       {entry(" \u2003", "x", "m"), entry("p", "x", " "), entry("", "", ""), entry("p", "", "m")},
       {{"p", "", "m"}}},
      {"duplicates and order stay",
       {entry("b", "2", "m2"), entry("a", "1", "m1"), entry("b", "2", "m2")},
       {{"b", "2", "m2"}, {"a", "1", "m1"}, {"b", "2", "m2"}}},
  };
  // Compares whole lists, so a lost duplicate or a changed order fails as well as a wrong text.
  for (const auto& c : cases) EXPECT_EQ(model_options(c.entries), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::session
