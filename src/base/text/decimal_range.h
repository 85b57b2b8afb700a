// Where a decimal float literal lies that a double cannot hold, for readers that turn such a
// literal into an infinity or a zero as from_chars leaves it to them. Pure; any thread.
#pragma once

#include <string_view>

namespace libdrov::base::text {

// Whether a decimal float literal without its sign (digits, one point at most, an exponent with
// digits) that is out of the range of a double lies above it rather than below: its first
// significant digit stands at or above the units place once the exponent is applied.
bool above_double_range(std::string_view body);

}  // namespace libdrov::base::text
