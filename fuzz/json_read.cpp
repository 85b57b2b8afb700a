// The JSON reader on arbitrary text, both ways of treating repeated keys. Whatever it reads must
// skip as one value and be written back as text that reads as the same value. The cursor's
// positions, which it remembers from one question to the next, are checked against line feeds
// counted as it moves.
#include <cstddef>
#include <cstdint>

#include "base/json/cursor.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "fuzz_input.h"

using namespace libdrov;

namespace {

// Walks a cursor over the text, asking for its position and the one a byte further (in the
// order a reader asks) at every byte, or every few bytes as the text's first byte picks.
void check_positions(std::string_view text) {
  const auto after = [](base::json::Position p, char c) {
    return c == '\n' ? base::json::Position{p.line + 1, 0} : base::json::Position{p.line, p.column + 1};
  };
  const std::size_t stride = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 4;
  base::json::Cursor cursor(text);
  base::json::Position counted;  // where the cursor is
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i % stride == 0) {
      const base::json::Position further = i < text.size() ? after(counted, text[i]) : counted;
      fuzz::require(cursor.peek_position() == further, "the position a byte further counts the line feeds");
      fuzz::require(cursor.position() == counted, "the position counts the line feeds before it");
    }
    if (i < text.size()) counted = after(counted, text[i]);
    cursor.eat();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_positions(text);
  auto strict = base::json::parse(text, {.duplicate_keys = base::json::DuplicateKeys::Fail});
  auto value = base::json::parse(text);
  if (strict) fuzz::require(value && *value == *strict, "a text read strictly reads the same leniently");
  if (!value) return 0;
  // Skipping reads the same grammar (without the depth and range bounds reading adds), so a text
  // that reads is one value that skips, with only white space after it.
  base::json::Cursor skipper(text);
  fuzz::require(skipper.skip_value().has_value() && !skipper.peek_non_ws(), "a text that reads also skips");
  const std::string written = base::json::write(*value);
  auto again = base::json::parse(written);
  fuzz::require(again.has_value(), "written JSON reads back");
  fuzz::require(*again == *value, "written JSON reads back as the same value");
  fuzz::require(base::json::write(*again) == written, "writing is stable");
  (void)base::json::write_pretty(*value);
  return 0;
}
