/*
 * Compares the JSON log line of a session event with fixture rows, and checks that the line shows
 * the session's tool activity at the time of the call. Each row sets up a live session or leaves
 * it out, then builds the line with a fixed time.
 */
#include "session/event_log.h"

#include <gtest/gtest.h>

#include "base/json/read.h"
#include "support/fixture_table.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

TEST(EventLogTest, LinesMatchTheFixture) {
  const auto rows = libdrov::testing::read_table("session/event_log.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    const std::string& name = row[0];
    const std::string& id = row[1];
    const nlohmann::json setup = nlohmann::json::parse(row[2]);
    std::optional<testing::LiveSession> session;
    // A null setup starts no session, which covers the line for an id that is not live.
    if (!setup.is_null()) {
      session.emplace(id);
      session->with_entry([&](SessionEntry& e) {
        // Fixed times keep the line equal to the fixture text.
        e.created_at = 1700000000;
        e.updated_at = 1700000000;
        TurnState& turn = e.turn->value;
        turn.response_stage = static_cast<ResponseStage>(setup.value("stage", 0));
        if (setup.contains("tool")) turn.tool_operation = static_cast<ToolActivity>(setup["tool"].get<int>());
        for (int i = 0; i < setup.value("confirms", 0); ++i)
          turn.tool_confirm[{"t", std::to_string(i)}] = true;
      });
    }
    auto extra = base::json::parse(row[4]);
    ASSERT_TRUE(extra) << name;
    EXPECT_EQ(session_event_line(id, row[3], *extra, 1234), row[5]) << name;
  }
}

TEST(EventLogTest, ActivityShowsWhileSetAndNullAfter) {
  testing::LiveSession session("log-activity");
  set_tool_operation(session.id(), ToolActivity::Edited);
  const auto during = nlohmann::json::parse(session_event_line(session.id(), "e", {}, 0));
  EXPECT_EQ(during["session"]["tool_operation"], "Edited");
  set_tool_operation(session.id(), std::nullopt);
  const auto after = nlohmann::json::parse(session_event_line(session.id(), "e", {}, 0));
  EXPECT_TRUE(after["session"]["tool_operation"].is_null());
  // Passes by returning: logging an event must work before logging is set up.
  log_session_event(session.id(), "no_logging_set_up");
}

}  // namespace
}  // namespace libdrov::session
