// YAML text (the first document) into a Node tree with libyaml. Plain scalars are resolved the
// strict way: only `true` and `false` are flags, `~`, `null` and the empty scalar are null, and
// decimal numbers are numbers; quoted scalars, and those tagged `!!str` or `!`, are always text.
// An alias stands for a copy of its anchor's value. Nesting deeper than `kYamlDepthLimit`, or
// aliases that expand to more than 16 nodes per byte of input, fail, so hostile input cannot
// exhaust the stack or memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/record/failure.h"
#include "base/record/tree.h"

namespace libdrov::base::record {

inline constexpr std::size_t kYamlDepthLimit = 128;

Read<Node> parse_yaml(std::string_view text);

// "path: message at line L column C", as serde_yaml prints it.
std::string yaml_failure_text(const Failure& failure);

}  // namespace libdrov::base::record
