// The JSON reader on arbitrary text, both ways of treating repeated keys. Whatever it reads must
// be written back as text that reads as the same value.
#include <cstddef>
#include <cstdint>

#include "base/json/read.h"
#include "base/json/write.h"
#include "fuzz_input.h"

using namespace libdrov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto strict = base::json::parse(text, {.duplicate_keys = base::json::DuplicateKeys::Fail});
  auto value = base::json::parse(text);
  if (strict) fuzz::require(value && *value == *strict, "a text read strictly reads the same leniently");
  if (!value) return 0;
  const std::string written = base::json::write(*value);
  auto again = base::json::parse(written);
  fuzz::require(again.has_value(), "written JSON reads back");
  fuzz::require(*again == *value, "written JSON reads back as the same value");
  fuzz::require(base::json::write(*again) == written, "writing is stable");
  (void)base::json::write_pretty(*value);
  return 0;
}
