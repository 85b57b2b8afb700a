// The library's version and the user agent every outgoing HTTP request carries.
#pragma once

#include <string>
#include <string_view>

namespace libdrov::base {

inline constexpr std::string_view kVersion = DROVANE_VERSION;

// The operating system and processor names the user agent reports ("macos", "linux"; "aarch64",
// "x86_64").
std::string_view os_name();
std::string_view arch_name();

// "Mozilla/5.0 (os; arch) AppleWebKit/537.36 (KHTML, like Gecko) Drovane/version", followed by a
// blank and `extra` when `extra` is not empty.
std::string user_agent(std::string_view extra = {});

}  // namespace libdrov::base
