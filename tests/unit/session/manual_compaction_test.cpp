#include "session/manual_compaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace libdrov::session {
namespace {

TEST(ManualCompaction, KeepsOnlyWhatSavesTheRequiredTokens) {
  struct Row {
    const char* name;
    std::uint32_t before, after, required;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"one short of the compiled-in reduction", 20239, 10000, 10240, false},
      {"exactly the compiled-in reduction", 20240, 10000, 10240, true},
      {"a growth saves nothing", 100, 20000, 0, true},
      {"a growth is never enough for a positive requirement", 100, 20000, 1, false},
      {"no change saves nothing", 5000, 5000, 1, false},
      {"extremes do not wrap", UINT32_MAX, 0, UINT32_MAX, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(keeps_manual_compaction(row.before, row.after, row.required), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace libdrov::session
