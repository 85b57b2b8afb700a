/*
 * Checks how a switch picks the model id, what it refuses, and that it does not undo settings
 * saved at the same time. The first two tests call the pure id lookups with tables of names. The
 * other two run the full switch on a live session in the shared manager, with an agent whose
 * provider entries are set by hand. There the agent state held by the test is the one in the
 * session entry, so changes made by a switch are visible to both.
 */
#include "session/model_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/load.h"
#include "llm/agents/agent.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

// Takes the model name before the model id; both are strings, so swapped arguments would still
// compile.
config::RuntimeProviderConfigPartial entry(std::string provider_id, std::string model_name,
                                           std::string model_id) {
  config::RuntimeProviderConfigPartial e;
  e.provider_id = std::move(provider_id);
  e.model_name = std::move(model_name);
  e.model_id = std::move(model_id);
  return e;
}

TEST(ModelSwitch, ModelIdComesFromTheEntryElseTheCatalogue) {
  const std::vector<config::RuntimeProviderConfigPartial> entries = {
      entry("p", "custom-name", "my-id"), entry("p", "custom-name", "second-id"),
      entry("p", "blank-id", " \t"),      entry("q", "custom-name", "other-provider-id"),
      entry("p", "GPT-4o", ""),
  };
  struct Row {
    const char* name;
    const char* provider_id;
    const char* model_name;
    std::string expected;
  };
  // An entry wins if provider and name match exactly and its id is not blank; of the two
  // "custom-name" entries under "p" the first is used. Otherwise the catalogue is asked by name,
  // which turns "GPT-4o" into "gpt-4o" and gives an empty id for a name it does not know.
  const std::vector<Row> rows = {
      {"first matching entry", "p", "custom-name", "my-id"},
      {"provider compared exactly", "q", "custom-name", "other-provider-id"},
      {"blank id falls back to the catalogue, which does not know it", "p", "blank-id", ""},
      {"blank id resolved by the catalogue", "p", "GPT-4o", "gpt-4o"},
      {"no entry, catalogue name", "p", "gpt-4o-mini", "gpt-4o-mini"},
      {"model name compared exactly", "p", "Custom-Name", ""},
      {"no entry, unknown name", "nobody", "mystery", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(switched_model_id(entries, row.provider_id, row.model_name), row.expected) << row.name;
  }
}

TEST(ModelSwitch, DefaultModelIdFallsBackToTheTrimmedLowerName) {
  struct Row {
    const char* model_id;
    const char* model_name;
    std::string expected;
  };
  // A usable id is returned and the name ignored. An id of only spaces counts as blank, so the
  // name is used, trimmed and in lower case.
  const std::vector<Row> rows = {
      {"gpt-4o", " Ignored ", "gpt-4o"},
      {"", "  My-Model\t", "my-model"},
      {"  ", "X", "x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(default_model_id_for(row.model_id, row.model_name), row.expected) << row.model_name;
  }
}

TEST(ModelSwitch, RefusedPairLeavesAgentAndCachedModelAlone) {
  testing::LiveSession live("sess_model_switch_refused");
  auto state = live.with_entry([](SessionEntry& entry) { return entry.agent; });
  state->agent = std::make_shared<llm::agents::Agent>(llm::agents::make_agent(live.id(), "device"));
  // A reference into the live agent, so the checks in the loop see what a switch did to it and not
  // an earlier copy.
  auto& provider = state->agent->provider;
  provider.entries = {entry("p", "m", "id-1"), entry("p", "twice", "a"), entry("p", "twice", "b")};
  provider.provider_id = "p";
  provider.model = "m";
  const CachedModelInfo cached{"http://127.0.0.1:1/v1", "p", "id-1", "m"};
  live.with_entry([&](SessionEntry& e) { e.turn->value.cached_model_info = cached; });

  struct Row {
    const char* provider_id;
    const char* model_name;
    std::string failure;
  };
  // Provider ids are compared with case, so "P" is not found. Two entries for the same pair are
  // refused, whereas the id lookup above takes the first match.
  const std::vector<Row> rows = {
      {"nope", "m", "Provider not found: nope"},
      {"P", "m", "Provider not found: P"},
      {"p", "twice", "Duplicate provider config for p:twice"},
  };
  for (const Row& row : rows) {
    auto switched = switch_session_model(live.id(), state, row.provider_id, row.model_name);
    ASSERT_FALSE(switched.has_value()) << row.failure;
    EXPECT_EQ(switched.error().message, row.failure);
    EXPECT_EQ(provider.provider_id, "p");
    EXPECT_EQ(provider.model, "m");
    EXPECT_EQ(live.with_entry([](SessionEntry& e) { return read_cell(*e.turn).cached_model_info; }), cached);
  }
}

// A switch saves the default the way every setting is saved, so a setting that another call
// saves while the switch runs is kept. Without that, a switch that loaded the settings before
// the last setting and saved them after it brings back the setting before; each round gives it
// that chance, so a lost update fails the test in one round or another.
TEST(ModelSwitch, ASettingSavedWhileASwitchRunsIsKept) {
  testing::LiveSession live("sess_model_switch_meanwhile");
  auto state = live.with_entry([](SessionEntry& entry) { return entry.agent; });
  state->agent = std::make_shared<llm::agents::Agent>(llm::agents::make_agent(live.id(), "device"));
  state->agent->provider.entries = {entry("p", "m", "id-1")};
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // The thread uses the round's locals by reference, so it must be joined before the round ends.
    // It counts failures in an atomic, and the main thread checks the count after the join.
    std::thread switcher([&] {
      while (!done.load()) {
        if (!switch_session_model(live.id(), state, "p", "m")) ++failures;
      }
    });
    std::string last;
    for (int i = 0; i < 20; ++i) {
      // Unique for each write, so a leftover value tells which save was lost: round 3 must end
      // with "lang-3-19", and "lang-3-18" would mean the last one was overwritten.
      last = "lang-" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_TRUE(config::update_runtime_settings([&](config::RuntimeConfig& r) { r.language = last; }));
    }
    done = true;
    // The settings are loaded only after the join, so a switch still in progress has finished its
    // own save and any overwrite shows.
    switcher.join();
    EXPECT_EQ(failures.load(), 0);
    auto config = config::load_app_config();
    ASSERT_TRUE(config) << config.error().chain();
    EXPECT_EQ(config->runtime.language, last) << "round " << round;
  }
}

}  // namespace
}  // namespace libdrov::session
