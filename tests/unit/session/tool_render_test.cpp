/*
 * Checks that render_tool_calls_text turns a filter state into a list of texts and leaves that
 * state empty, for blocks from a fixture table and for plain pending text.
 */
#include "session/tool_render.h"

#include <gtest/gtest.h>

#include "support/fixture_table.h"

namespace libdrov::session {
namespace {

TEST(ToolRenderTest, BlocksRenderAsTheFixtureShows) {
  const auto rows = libdrov::testing::read_table("session/tool_render.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // Pending text is set as well, yet the expected list holds the rendered block alone.
    TextFilterState state{"dropped pending", libdrov::testing::json_cell(row[1]), true};
    EXPECT_EQ(render_tool_calls_text(state), std::vector<std::string>{libdrov::testing::json_cell(row[2])})
        << row[0];
    EXPECT_EQ(state, TextFilterState{}) << row[0];
  }
}

TEST(ToolRenderTest, OrdinaryPendingText) {
  TextFilterState empty;
  EXPECT_TRUE(render_tool_calls_text(empty).empty());
  EXPECT_EQ(empty, TextFilterState{});
  TextFilterState pending{"tail", "", false};
  EXPECT_EQ(render_tool_calls_text(pending), std::vector<std::string>{"tail"});
  EXPECT_EQ(pending, TextFilterState{});
}

}  // namespace
}  // namespace libdrov::session
