// UTF-8 checks the JSON reader and writer need: strict validation (no overlong forms, no
// surrogates, nothing above U+10FFFF) and lossy repair that replaces each maximal invalid subpart
// with U+FFFD, the way Rust's String::from_utf8_lossy does. Pure functions, never throw.
#pragma once

#include <string>
#include <string_view>

namespace libdrov::base::json {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace libdrov::base::json
