// Status codes as text in the form users of the provider APIs already see: "404 Not Found", or
// "599 <unknown status code>" for a code without a registered reason. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace libdrov::base::http {

// The registered reason phrase of `code`, or none.
std::optional<std::string_view> canonical_reason(int code);

// "{code} {reason}", or "{code} <unknown status code>".
std::string status_text(int code);

}  // namespace libdrov::base::http
