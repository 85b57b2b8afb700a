// Reading environment variables the way every module treats them: a variable that is unset, not
// valid UTF-8 or blank after trimming counts as unset. Callable from any thread that does not race
// with setenv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace libdrov::base {

// The value of `name` trimmed of Unicode white space at both ends; none when the variable is unset,
// is not valid UTF-8, or is empty after trimming.
std::optional<std::string> env_var_nonblank(const char* name);

}  // namespace libdrov::base
