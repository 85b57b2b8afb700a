// One step of UTF-8 decoding with the "maximal subpart" rule: an invalid sequence is the longest
// prefix of a well-formed sequence found at that place (at least one byte). Internal to the
// Unicode helpers; pure functions over any bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace libdrov::base::unicode {

struct Decoded {
  char32_t code_point = 0;  // U+FFFD when !valid
  std::size_t length = 0;   // bytes consumed, at least 1 when the text is not empty
  bool valid = false;
};

// Decodes the character or maximal invalid subpart that starts at `index` (< text.size()).
Decoded decode_at(std::string_view text, std::size_t index);

// Decodes the character or invalid subpart that ends at `end` (0 < end <= text.size()), as a
// forward decoding from the start of the text would have split it.
Decoded decode_before(std::string_view text, std::size_t end);

}  // namespace libdrov::base::unicode
