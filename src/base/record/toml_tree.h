// TOML text into a Node tree (toml++ underneath, its exceptions caught here), and the TOML form
// of a reading failure: "TOML parse error at line L, column C", the source line with a marker
// under the failing place, then the message. Never throws.
#pragma once

#include <string>
#include <string_view>

#include "base/record/failure.h"
#include "base/record/tree.h"

namespace libdrov::base::record {

// Tables keep their entries in document order. A syntax failure keeps toml++'s description.
Read<Node> parse_toml(std::string_view text);

// The layout of the toml crates: a gutter as wide as the line number, the line, and '^' under
// each marked character. A failure without a place is the bare message.
std::string toml_failure_text(std::string_view text, const Failure& failure);

}  // namespace libdrov::base::record
