#include "base/process/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/process/owned_fd.h"
#include "base/process/pipe_io.h"

namespace libdrov::base::process {
namespace {

using namespace std::chrono_literals;

// Everything `input` gives, written at once so that one read takes it whole, then the input's
// end; the lines read_lines hands over (none for a line above the limit).
std::vector<std::optional<std::string>> lines_of(const std::string& input, std::size_t limit) {
  auto ends = make_pipe();
  EXPECT_TRUE(ends.has_value());
  EXPECT_EQ(write_all(ends->write.get(), input, runtime::Wait::within(30s)).end, IoEnd::Done);
  ends->write.reset();
  std::vector<std::optional<std::string>> seen;
  read_lines(ends->read, {}, limit, [&](std::optional<std::string> line) {
    seen.push_back(std::move(line));
    return true;
  });
  return seen;
}

TEST(ReadLines, LinesBeforeAnOverlongOneAreHandedOver) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::optional<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"lines then one too long", "ok\r\n\nfine\n0123456789\nafter\n", {"ok", "", "fine", std::nullopt}},
      {"one too long at the end, unended", "ok\n0123456789", {"ok", std::nullopt}},
      {"too long at once", "0123456789\nafter\n", {std::nullopt}},
      {"at the limit, and an unended last line", "12345678\nlast", {"12345678", "last"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.input, 8), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::base::process
